/*
 * Keeps freed blocks and byte vectors on lists under one process-wide mutex, going to the heap
 * when a list is empty or full. take hands out a vector in a shared pointer whose deleter puts it
 * back and whose control block comes from poolAlloc, so a released buffer enters the pool twice,
 * once for each. The mutex is not recursive, so take must let go of it before it builds that
 * pointer.
 */
#include "JioBufPool.h"

#include <array>
#include <mutex>
#include <new>

#include "JioXportConstants.h"

namespace jelvan {

namespace {

// Size classes for control blocks and sack objects.
constexpr std::array<std::size_t, 4> kClassBytes = {64, 128, 256, 512};
// Free blocks kept per class.
constexpr std::size_t kMaxFreeBlocks = 4096;

int classOf(std::size_t bytes) {
    for (std::size_t i = 0; i < kClassBytes.size(); ++i) {
        if (bytes <= kClassBytes[i]) return static_cast<int>(i);
    }
    return -1;
}

// The free lists have their full capacity from the start, so giving memory
// back never allocates.
struct Pool {
    Pool() {
        for (auto& b : blocks) b.reserve(kMaxFreeBlocks);
        buffers.reserve(kJioBufPoolMaxFree);
    }
    std::mutex lock;
    std::array<std::vector<void*>, kClassBytes.size()> blocks;
    std::vector<JioBytes*> buffers;
};

// Never destroyed: buffers may come back while statics are torn down.
Pool& pool() {
    static Pool* p = new Pool();
    return *p;
}

struct GiveBack {
    void operator()(JioBytes* b) const noexcept {
        Pool& p = pool();
        {
            std::lock_guard<std::mutex> g(p.lock);
            if (p.buffers.size() < kJioBufPoolMaxFree) {
                p.buffers.push_back(b);
                return;
            }
        }
        delete b;
    }
};

}  // namespace

namespace jio_detail {

void* poolAlloc(std::size_t bytes) {
    const int c = classOf(bytes);
    if (c < 0) return ::operator new(bytes);
    Pool& p = pool();
    {
        std::lock_guard<std::mutex> g(p.lock);
        auto& free = p.blocks[static_cast<std::size_t>(c)];
        if (!free.empty()) {
            void* b = free.back();
            free.pop_back();
            return b;
        }
    }
    // The whole class size, not bytes: a request for 100 gets 128, and the block may later serve
    // any request from 65 to 128.
    return ::operator new(kClassBytes[static_cast<std::size_t>(c)]);
}

// bytes must be the count given to poolAlloc, since it alone picks the list; a block filed under a
// larger class would be overrun by its next user.
void poolFree(void* block, std::size_t bytes) noexcept {
    const int c = classOf(bytes);
    if (c >= 0) {
        Pool& p = pool();
        std::lock_guard<std::mutex> g(p.lock);
        auto& free = p.blocks[static_cast<std::size_t>(c)];
        if (free.size() < kMaxFreeBlocks) {
            free.push_back(block);
            return;
        }
    }
    ::operator delete(block);
}

}  // namespace jio_detail

JioBytesPtr JioBufPool::take(std::size_t size) {
    if (size > kJioMaxMsgBytes) return std::make_shared<JioBytes>(size);
    JioBytes* b = nullptr;
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> g(p.lock);
        if (!p.buffers.empty()) {
            b = p.buffers.back();
            p.buffers.pop_back();
        }
    }
    if (b == nullptr) {
        b = new JioBytes();
        b->reserve(kJioMaxMsgBytes);
    }
    // The capacity reserved at creation covers each size that gets here, so a recycled vector that
    // kept it needs no new memory. Only bytes beyond its last size are zeroed.
    b->resize(size);
    return JioBytesPtr(b, GiveBack(), JioPoolAllocator<JioBytes>());
}

std::size_t JioBufPool::freeBuffers() {
    Pool& p = pool();
    std::lock_guard<std::mutex> g(p.lock);
    return p.buffers.size();
}

}  // namespace jelvan
