#pragma once
// Message buffers and small shared objects of the packet path, recycled
// instead of freed: a received datagram, a sealed sack body, a sack object.
// A buffer handed out is an ordinary shared pointer to a byte vector; when
// its last holder lets go, on whatever thread, the vector and its control
// block go back to the pool (one mutex), so the steady state of the packet
// path makes no heap allocation. The pool lives for the whole process.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace jelvan {

using JioBytes = std::vector<std::uint8_t>;
using JioBytesPtr = std::shared_ptr<JioBytes>;

namespace jio_detail {
// Memory of a size class (up to 512 bytes) from the pool, larger from the heap.
void* poolAlloc(std::size_t bytes);
void poolFree(void* p, std::size_t bytes) noexcept;
}  // namespace jio_detail

// An allocator over the pool's size classes, for std::allocate_shared.
template <class T>
struct JioPoolAllocator {
    using value_type = T;
    JioPoolAllocator() noexcept = default;
    template <class U>
    JioPoolAllocator(const JioPoolAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(jio_detail::poolAlloc(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { jio_detail::poolFree(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const JioPoolAllocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const JioPoolAllocator<U>&) const noexcept {
        return false;
    }
};

class JioBufPool {
public:
    // A buffer of size bytes. Up to the largest message it is a recycled
    // vector whose bytes are left as they were (callers write before they
    // read); larger sizes get a fresh zeroed vector.
    static JioBytesPtr take(std::size_t size);

    // A shared T made in pooled memory.
    template <class T, class... A>
    static std::shared_ptr<T> make(A&&... args) {
        return std::allocate_shared<T>(JioPoolAllocator<T>(), std::forward<A>(args)...);
    }

    // Buffers waiting for reuse (a test and diagnostic figure).
    static std::size_t freeBuffers();
};

}  // namespace jelvan
