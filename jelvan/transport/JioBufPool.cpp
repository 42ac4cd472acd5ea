#include "JioBufPool.h"

#include <array>
#include <mutex>
#include <new>

#include "JioXportConstants.h"

namespace jelvan {

namespace {

// Size classes for control blocks and sack objects.
constexpr std::array<std::size_t, 4> kClassBytes = {64, 128, 256, 512};
constexpr std::size_t kClasses = kClassBytes.size();
// Free blocks kept per class.
constexpr std::size_t kMaxFreeBlocks = 4096;

static_assert(kJioBufPoolThreadMove <= kJioBufPoolThreadMax, "a thread moves at most what it keeps");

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
    std::array<std::vector<void*>, kClasses> blocks;
    std::vector<JioBytes*> buffers;
};

// Never destroyed: buffers may come back while statics are torn down.
Pool& pool() {
    static Pool* p = new Pool();
    return *p;
}

// A fixed stack of free pointers, one per thread and kind.
template <class T>
struct Stack {
    std::array<T*, kJioBufPoolThreadMax> items;
    std::size_t n;
};

// What one thread keeps. Trivially destructible, so that a buffer let go by
// another thread-local's destructor at the thread's end still finds it; the
// guard below hands it to the shared pool first and marks it closed.
struct ThreadCache {
    std::array<Stack<void>, kClasses> blocks;
    Stack<JioBytes> buffers;
    bool registered;
    bool closed;
};
thread_local ThreadCache tCache{};

void closeThreadCache() noexcept;

struct ThreadCacheGuard {
    ~ThreadCacheGuard() { closeThreadCache(); }
};

// The thread's cache, or null once the thread is ending.
ThreadCache* threadCache() {
    ThreadCache& c = tCache;
    if (c.closed) return nullptr;
    if (!c.registered) {
        thread_local ThreadCacheGuard guard;
        (void)guard;
        c.registered = true;
    }
    return &c;
}

// From the shared list to the thread's stack, up to kJioBufPoolThreadMove (lock held).
template <class T>
void refill(std::vector<T*>& shared, Stack<T>& local) {
    while (local.n < kJioBufPoolThreadMove && !shared.empty()) {
        local.items[local.n++] = shared.back();
        shared.pop_back();
    }
}

// From the thread's stack to the shared list, kJioBufPoolThreadMove at most
// (lock held); what the shared list has no room for is handed back in spill.
template <class T>
std::size_t drain(Stack<T>& local, std::vector<T*>& shared, std::size_t maxShared, std::size_t count,
                  std::array<T*, kJioBufPoolThreadMax>& spill) {
    std::size_t spilled = 0;
    for (std::size_t i = 0; i < count && local.n > 0; ++i) {
        T* const p = local.items[--local.n];
        if (shared.size() < maxShared) {
            shared.push_back(p);
        } else {
            spill[spilled++] = p;
        }
    }
    return spilled;
}

void freeBlock(void* p) noexcept { ::operator delete(p); }
void freeBuffer(JioBytes* b) noexcept { delete b; }

void closeThreadCache() noexcept {
    ThreadCache& c = tCache;
    c.closed = true;
    std::array<void*, kJioBufPoolThreadMax> spillBlocks{};
    std::array<JioBytes*, kJioBufPoolThreadMax> spillBufs{};
    std::array<std::size_t, kClasses> blocksSpilled{};
    std::size_t bufsSpilled = 0;
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> g(p.lock);
        bufsSpilled = drain(c.buffers, p.buffers, kJioBufPoolMaxFree, kJioBufPoolThreadMax, spillBufs);
        for (std::size_t k = 0; k < kClasses; ++k) {
            // The spill of one class is freed before the next fills it.
            blocksSpilled[k] = drain(c.blocks[k], p.blocks[k], kMaxFreeBlocks, kJioBufPoolThreadMax, spillBlocks);
            for (std::size_t i = 0; i < blocksSpilled[k]; ++i) freeBlock(spillBlocks[i]);
        }
    }
    for (std::size_t i = 0; i < bufsSpilled; ++i) freeBuffer(spillBufs[i]);
}

struct GiveBack {
    void operator()(JioBytes* b) const noexcept {
        if (ThreadCache* c = threadCache()) {
            if (c->buffers.n == kJioBufPoolThreadMax) {
                std::array<JioBytes*, kJioBufPoolThreadMax> spill{};
                std::size_t spilled = 0;
                {
                    Pool& p = pool();
                    std::lock_guard<std::mutex> g(p.lock);
                    spilled = drain(c->buffers, p.buffers, kJioBufPoolMaxFree, kJioBufPoolThreadMove, spill);
                }
                for (std::size_t i = 0; i < spilled; ++i) freeBuffer(spill[i]);
            }
            c->buffers.items[c->buffers.n++] = b;
            return;
        }
        Pool& p = pool();
        {
            std::lock_guard<std::mutex> g(p.lock);
            if (p.buffers.size() < kJioBufPoolMaxFree) {
                p.buffers.push_back(b);
                return;
            }
        }
        freeBuffer(b);
    }
};

}  // namespace

namespace jio_detail {

void* poolAlloc(std::size_t bytes) {
    const int c = classOf(bytes);
    if (c < 0) return ::operator new(bytes);
    const auto k = static_cast<std::size_t>(c);
    Pool& p = pool();
    if (ThreadCache* t = threadCache()) {
        Stack<void>& local = t->blocks[k];
        if (local.n == 0) {
            std::lock_guard<std::mutex> g(p.lock);
            refill(p.blocks[k], local);
        }
        if (local.n > 0) return local.items[--local.n];
    } else {
        std::lock_guard<std::mutex> g(p.lock);
        auto& free = p.blocks[k];
        if (!free.empty()) {
            void* b = free.back();
            free.pop_back();
            return b;
        }
    }
    return ::operator new(kClassBytes[k]);
}

void poolFree(void* block, std::size_t bytes) noexcept {
    const int c = classOf(bytes);
    if (c < 0) {
        ::operator delete(block);
        return;
    }
    const auto k = static_cast<std::size_t>(c);
    Pool& p = pool();
    if (ThreadCache* t = threadCache()) {
        Stack<void>& local = t->blocks[k];
        if (local.n == kJioBufPoolThreadMax) {
            std::array<void*, kJioBufPoolThreadMax> spill{};
            std::size_t spilled = 0;
            {
                std::lock_guard<std::mutex> g(p.lock);
                spilled = drain(local, p.blocks[k], kMaxFreeBlocks, kJioBufPoolThreadMove, spill);
            }
            for (std::size_t i = 0; i < spilled; ++i) freeBlock(spill[i]);
        }
        local.items[local.n++] = block;
        return;
    }
    {
        std::lock_guard<std::mutex> g(p.lock);
        auto& free = p.blocks[k];
        if (free.size() < kMaxFreeBlocks) {
            free.push_back(block);
            return;
        }
    }
    freeBlock(block);
}

}  // namespace jio_detail

JioBytesPtr JioBufPool::take(std::size_t size) {
    if (size > kJioMaxMsgBytes) return std::make_shared<JioBytes>(size);
    JioBytes* b = nullptr;
    Pool& p = pool();
    if (ThreadCache* t = threadCache()) {
        if (t->buffers.n == 0) {
            std::lock_guard<std::mutex> g(p.lock);
            refill(p.buffers, t->buffers);
        }
        if (t->buffers.n > 0) b = t->buffers.items[--t->buffers.n];
    } else {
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
    b->resize(size);
    return JioBytesPtr(b, GiveBack(), JioPoolAllocator<JioBytes>());
}

std::size_t JioBufPool::freeBuffers() {
    std::size_t n = 0;
    if (const ThreadCache* t = threadCache()) n = t->buffers.n;
    Pool& p = pool();
    std::lock_guard<std::mutex> g(p.lock);
    return n + p.buffers.size();
}

}  // namespace jelvan
