#pragma once
// Bench kit: what the benchmarks of the DHT command client share. The
// putter's identity, a counter
// of completions that the issuing thread waits on, and the loop that keeps a
// window of commands in flight per iteration.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "JdbTypes.h"
#include "JipMyHostID.h"
#include "JpsThread.h"
#include "JprCrypto.h"

namespace dhtcmdtest {

// The putter of every benchmark: a small key, made once; the crypto library
// is set up first.
inline jelvan::JipMyHostID::ConstPtr benchIdentity() {
    static const jelvan::JipMyHostID::ConstPtr me = [] {
        jelvan::JprCrypto::setupOpenSSL();
        return jelvan::JipMyHostID::createRandom(64, jelvan::ALG_RSA, 2, "", "bench.dhtcmd.test");
    }();
    return me;
}

// Counts completions and lets the issuer wait for a number of them.
class Completions {
public:
    void add() {
        std::lock_guard<std::mutex> g(mLock);
        ++mDone;
        mCv.notify_one();
    }
    void waitFor(std::uint64_t n) {
        std::unique_lock<std::mutex> g(mLock);
        mCv.wait(g, [&] { return mDone >= n; });
    }
    std::uint64_t done() {
        std::lock_guard<std::mutex> g(mLock);
        return mDone;
    }

private:
    std::mutex mLock;
    std::condition_variable mCv;
    std::uint64_t mDone = 0;
};

// The callbacks of the facade's commands in a benchmark, on a thread of
// their own: each completion counts.
struct BenchCallbacks {
    Completions done;
    jelvan::JpsThread::Ptr thread = jelvan::JpsThread::create("bench callbacks");
    std::shared_ptr<jelvan::JdbStatusCB> statusCb =
        jelvan::JdbStatusCB::create(thread, [this](int) { done.add(); });
    std::shared_ptr<jelvan::JdbGetCB> getCb =
        jelvan::JdbGetCB::create(thread, [this](const jelvan::GDatumQs_info::ConstPtr&) { done.add(); });
};

// Each iteration issues state.range(0) commands and waits until all of them
// have completed; items processed count the commands.
inline void runWindows(benchmark::State& state, Completions& done, const std::function<void()>& issueOne) {
    const int window = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const std::uint64_t target = done.done() + window;
        for (int i = 0; i < window; ++i) issueOne();
        done.waitFor(target);
    }
    state.SetItemsProcessed(state.iterations() * window);
}

}  // namespace dhtcmdtest
