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
#include <vector>

#include "JdbBenchKit.h"
#include "JfsDhtCmd.h"
#include "JprBenchMain.h"
#include "QopTestKit.h"
#include "tests/QopBusBridge.h"

using namespace jelvan;
using dhtcmdtest::benchIdentity;
using dhtcmdtest::runWindows;

namespace {

struct FacadeEnv {
    FacadeEnv() {
        benchIdentity();  // sets up the crypto library first
        bus = dhtcmdtest::Channel::createSolo("App.Msg.Bus");
        bridge = std::make_unique<qoptest::PeerBridge>(bus, qoptest::freshDir("dhtcmd-bench"));
        JfsDhtCmd::startup(nullptr, bus);
        // One datum under the key that the gets read.
        JfsDhtCmd::put(benchIdentity()->refHITPtr(), "bench-get", "value", "", 1, "", 3600, cbs.statusCb);
        cbs.done.waitFor(1);
    }
    dhtcmdtest::Channel::Ptr bus;
    std::unique_ptr<qoptest::PeerBridge> bridge;
    dhtcmdtest::BenchCallbacks cbs;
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
    const JdbHitCPtr hit = benchIdentity()->refHITPtr();
    runWindows(state, e.cbs.done, [&] { JfsDhtCmd::put(hit, "bench", "v", "", 0, "", 60, e.cbs.statusCb); });
}

void BM_FacadeGet(benchmark::State& state) {
    FacadeEnv& e = facadeEnv();
    const JdbHitCPtr zero = JipHIT::srefKeyZeroPtr();
    runWindows(state, e.cbs.done, [&] { JfsDhtCmd::get(zero, "bench-get", e.cbs.getCb); });
}

// One get at a time, each timed on its own: the median and the 99th
// percentile in microseconds.
void BM_FacadeGetLatency(benchmark::State& state) {
    FacadeEnv& e = facadeEnv();
    const JdbHitCPtr zero = JipHIT::srefKeyZeroPtr();
    std::vector<double> us;
    for (auto _ : state) {
        const std::uint64_t target = e.cbs.done.done() + 1;
        const auto t0 = std::chrono::steady_clock::now();
        JfsDhtCmd::get(zero, "bench-get", e.cbs.getCb);
        e.cbs.done.waitFor(target);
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

JPR_BENCHMARK_MAIN()
