#include "JhcRandom.h"

#include <pthread.h>

#include <atomic>
#include <cstring>

#include "crypto/JhcCryptoAdapter.h"

namespace jelvan {

namespace {

std::atomic<JhcRandom::Source> sRandomSource{nullptr};

// OpenSSL's generator costs about as much per call for 16 bytes as for 4 KiB:
// small requests (IVs, puzzle I, R1 secrets) are served from a per-thread
// pool of its bytes. A fork empties every pool, so a child never repeats
// the parent's bytes.
constexpr std::size_t kPoolBytes = 4096;
constexpr std::size_t kPooledMax = 64;
std::atomic<unsigned> sForkGeneration{0};

void onFork() { sForkGeneration.fetch_add(1, std::memory_order_relaxed); }

struct Pool {
    std::uint8_t bytes[kPoolBytes];
    std::size_t avail = 0;
    unsigned generation = 0;
    ~Pool() { jhccrypto::cleanse(bytes, sizeof bytes); }
};

bool fromPool(std::uint8_t* out, std::size_t n) {
    static const int registered = pthread_atfork(nullptr, nullptr, onFork);
    (void)registered;
    thread_local Pool pool;
    const unsigned gen = sForkGeneration.load(std::memory_order_relaxed);
    if (pool.generation != gen) {
        pool.avail = 0;
        pool.generation = gen;
    }
    if (pool.avail < n) {
        if (!jhccrypto::randomBytes(pool.bytes, kPoolBytes)) {
            pool.avail = 0;
            return false;
        }
        pool.avail = kPoolBytes;
    }
    std::uint8_t* from = pool.bytes + pool.avail - n;
    std::memcpy(out, from, n);
    jhccrypto::cleanse(from, n);
    pool.avail -= n;
    return true;
}

}  // namespace

bool JhcRandom::fill(std::uint8_t* out, std::size_t n) {
    const Source s = sRandomSource.load(std::memory_order_acquire);
    if (s) return s(out, n);
    if (n == 0) return true;
    if (out == nullptr) return false;
    return n <= kPooledMax ? fromPool(out, n) : jhccrypto::randomBytes(out, n);
}

JhcRandom::Source JhcRandom::setSource(Source source) {
    return sRandomSource.exchange(source, std::memory_order_acq_rel);
}

}  // namespace jelvan
