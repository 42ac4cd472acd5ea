// Puts and gets through the daemon's DHT command facade against the
// operator's storing peer in one process (the store-task bridge of the peer
// tests between them, SQLite with synchronous FULL underneath), with 1 and
// 32 commands in flight, and the latency of one get (median and 99th
// percentile of 1000). The anchor is the node's own work for one put: sign
// the datum and hand it to QopStoringPeer::save directly, no bus, no facade.
// Only the overlay between daemon and node is missing from this path.
// Run pinned: taskset -c 2,3,4,5 qoppeer_dhtcmd_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "JfsDhtCmd.h"
#include "QopTestKit.h"
#include "tests/QopBusBridge.h"

using namespace jelvan;

namespace {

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

JipMyHostID::ConstPtr benchIdentity() {
    static const JipMyHostID::ConstPtr me = [] {
        JprCrypto::setupOpenSSL();
        return JipMyHostID::createRandom(64, ALG_RSA, 2, "", "bench.peer.dhtcmd.test");
    }();
    return me;
}

struct FacadeEnv {
    FacadeEnv() {
        benchIdentity();  // sets up the crypto library first
        bus = dhtcmdtest::Channel::createSolo("App.Msg.Bus");
        bridge = std::make_unique<qoptest::PeerBridge>(bus, qoptest::freshDir("dhtcmd-bench"));
        JfsDhtCmd::startup(nullptr, bus);
        callbacks = JpsThread::create("bench callbacks");
        statusCb = JdbStatusCB::create(callbacks, [this](int) { done.add(); });
        getCb = JdbGetCB::create(callbacks, [this](const GDatumQs_info::ConstPtr&) { done.add(); });
        // One datum under the key that the gets read.
        JfsDhtCmd::put(benchIdentity()->refHITPtr(), "bench-get", "value", "", 1, "", 3600, statusCb);
        done.waitFor(1);
    }
    dhtcmdtest::Channel::Ptr bus;
    std::unique_ptr<qoptest::PeerBridge> bridge;
    JpsThread::Ptr callbacks;
    std::shared_ptr<JdbStatusCB> statusCb;
    std::shared_ptr<JdbGetCB> getCb;
    Completions done;
};

FacadeEnv& facadeEnv() {
    static FacadeEnv* const e = new FacadeEnv();
    return *e;
}

void BM_PeerSaveDirect(benchmark::State& state) {
    const auto me = benchIdentity();  // sets up the crypto library first
    std::string err;
    const auto store = qbxop::QopSqliteStore::open(qoptest::freshDir("direct-bench") + "/store.db", true, err);
    const auto node = JipMyHostID::createRandom(64, ALG_RSA, 2, "", "node.direct-bench.test");
    qbxop::QopStoringPeer peer(store, node->refHITPtr());
    const std::string hostId = JdcUtils::tlvBytes(*JtvVal_HOST_ID::create(*me));
    for (auto _ : state) {
        const std::int64_t now = qoptest::wallUs();
        const auto d = JtvVal_DHT_DATUM::create(*me, "bench", "v", "", 0, 60, now);
        std::string fp;
        benchmark::DoNotOptimize(peer.save(hostId, JdcUtils::tlvBytes(*d), now, fp));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FacadePut(benchmark::State& state) {
    FacadeEnv& e = facadeEnv();
    const int window = static_cast<int>(state.range(0));
    const JdbHitCPtr hit = benchIdentity()->refHITPtr();
    for (auto _ : state) {
        const std::uint64_t target = e.done.done() + window;
        for (int i = 0; i < window; ++i) JfsDhtCmd::put(hit, "bench", "v", "", 0, "", 60, e.statusCb);
        e.done.waitFor(target);
    }
    state.SetItemsProcessed(state.iterations() * window);
}

void BM_FacadeGet(benchmark::State& state) {
    FacadeEnv& e = facadeEnv();
    const int window = static_cast<int>(state.range(0));
    const JdbHitCPtr zero = JipHIT::srefKeyZeroPtr();
    for (auto _ : state) {
        const std::uint64_t target = e.done.done() + window;
        for (int i = 0; i < window; ++i) JfsDhtCmd::get(zero, "bench-get", e.getCb);
        e.done.waitFor(target);
    }
    state.SetItemsProcessed(state.iterations() * window);
}

// One get at a time, each timed on its own: the median and the 99th
// percentile in microseconds.
void BM_FacadeGetLatency(benchmark::State& state) {
    FacadeEnv& e = facadeEnv();
    const JdbHitCPtr zero = JipHIT::srefKeyZeroPtr();
    std::vector<double> us;
    for (auto _ : state) {
        const std::uint64_t target = e.done.done() + 1;
        const auto t0 = std::chrono::steady_clock::now();
        JfsDhtCmd::get(zero, "bench-get", e.getCb);
        e.done.waitFor(target);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        state.counters["p50_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
}

}  // namespace

BENCHMARK(BM_PeerSaveDirect)->UseRealTime();
BENCHMARK(BM_FacadePut)->Arg(1)->Arg(32)->UseRealTime();
BENCHMARK(BM_FacadeGet)->Arg(1)->Arg(32)->UseRealTime();
BENCHMARK(BM_FacadeGetLatency)->Iterations(1000)->UseRealTime();

BENCHMARK_MAIN();
