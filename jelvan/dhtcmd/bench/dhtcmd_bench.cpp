// Commands per second through the DHT command facade over the in-process
// application bus, answered by the test responder (which only acknowledges:
// no datum is signed or stored), with 1 and 32 commands in flight. The anchor
// is the same request and response over the bare bus without the facade: a
// publisher on the caller's thread and a subscriber thread, the responder
// between them. Run pinned: taskset -c 2,3,4,5 dhtcmd_bench
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "JdbTestResponder.h"
#include "JfsDhtCmd.h"
#include "JprCrypto.h"

using namespace jelvan;
using namespace dhtcmdtest;

namespace {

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

JipMyHostID::ConstPtr benchIdentity() {
    static const JipMyHostID::ConstPtr me = [] {
        JprCrypto::setupOpenSSL();
        return JipMyHostID::createRandom(64, ALG_RSA, 2, "", "bench.dhtcmd.test");
    }();
    return me;
}

// The anchor: a bus of its own, the responder, and a publisher and a
// subscriber without the facade.
struct BareEnv {
    BareEnv() {
        bus = Channel::createSolo("App.Msg.Bus");
        responder = std::make_unique<JdbTestResponder>(bus);
        responder->ackOnly = true;
        thread = JpsThread::create("bench raw bus");
        sub = Channel::createSubber(bus, thread);
        sub->subTopic<JabDhtSaveResp>(jich::SCOPE_GLOBAL, [this](const Channel::MsgPtr&) { done.add(); });
        pub = Channel::createPubber(bus);
    }
    Channel::Ptr bus;
    std::unique_ptr<JdbTestResponder> responder;
    JpsThread::Ptr thread;
    std::shared_ptr<Channel::Subber> sub;
    std::shared_ptr<Channel::Pubber> pub;
    Completions done;
    std::int32_t joid = 2;
};

// The facade on a bus of its own with the responder.
struct FacadeEnv {
    FacadeEnv() {
        bus = Channel::createSolo("App.Msg.Bus");
        responder = std::make_unique<JdbTestResponder>(bus);
        responder->ackOnly = true;
        JfsDhtCmd::startup(nullptr, bus);
        callbacks = JpsThread::create("bench callbacks");
        statusCb = JdbStatusCB::create(callbacks, [this](int) { done.add(); });
        getCb = JdbGetCB::create(callbacks, [this](const GDatumQs_info::ConstPtr&) { done.add(); });
    }
    Channel::Ptr bus;
    std::unique_ptr<JdbTestResponder> responder;
    JpsThread::Ptr callbacks;
    std::shared_ptr<JdbStatusCB> statusCb;
    std::shared_ptr<JdbGetCB> getCb;
    Completions done;
};

BareEnv& bareEnv() {
    static BareEnv* const e = new BareEnv();
    return *e;
}
FacadeEnv& facadeEnv() {
    static FacadeEnv* const e = new FacadeEnv();
    return *e;
}

void BM_BareBusRoundTrip(benchmark::State& state) {
    BareEnv& e = bareEnv();
    const int window = static_cast<int>(state.range(0));
    const JdbHitCPtr hit = benchIdentity()->refHITPtr();
    for (auto _ : state) {
        const std::uint64_t target = e.done.done() + window;
        for (int i = 0; i < window; ++i) {
            e.pub->sendMsg<JabDhtSaveReq>(JabDhtSaveReq::create(e.joid++, hit, "bench", "v", 0, "", 60, ""),
                                          jich::SCOPE_GLOBAL);
        }
        e.done.waitFor(target);
    }
    state.SetItemsProcessed(state.iterations() * window);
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
    const JdbHitCPtr hit = benchIdentity()->refHITPtr();
    for (auto _ : state) {
        const std::uint64_t target = e.done.done() + window;
        for (int i = 0; i < window; ++i) JfsDhtCmd::get(hit, "bench", e.getCb);
        e.done.waitFor(target);
    }
    state.SetItemsProcessed(state.iterations() * window);
}

}  // namespace

BENCHMARK(BM_BareBusRoundTrip)->Arg(1)->Arg(32)->UseRealTime();
BENCHMARK(BM_FacadePut)->Arg(1)->Arg(32)->UseRealTime();
BENCHMARK(BM_FacadeGet)->Arg(1)->Arg(32)->UseRealTime();

BENCHMARK_MAIN();
