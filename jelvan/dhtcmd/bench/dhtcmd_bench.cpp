// Commands per second through the DHT command facade over the in-process
// application bus, answered by the test responder (which only acknowledges:
// no datum is signed or stored), with 1 and 32 commands in flight. The anchor
// is the same request and response over the bare bus without the facade: a
// publisher on the caller's thread and a subscriber thread, the responder
// between them. Run pinned: taskset -c 2,3,4,5 dhtcmd_bench
#include <benchmark/benchmark.h>

#include "JdbBenchKit.h"
#include "JdbTestResponder.h"
#include "JfsDhtCmd.h"
#include "JprBenchMain.h"
#include "JprCrypto.h"

using namespace jelvan;
using namespace dhtcmdtest;

namespace {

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
    }
    Channel::Ptr bus;
    std::unique_ptr<JdbTestResponder> responder;
    BenchCallbacks cbs;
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
    const JdbHitCPtr hit = benchIdentity()->refHITPtr();
    runWindows(state, e.done, [&] {
        e.pub->sendMsg<JabDhtSaveReq>(JabDhtSaveReq::create(e.joid++, hit, "bench", "v", 0, "", 60, ""),
                                      jich::SCOPE_GLOBAL);
    });
}

void BM_FacadePut(benchmark::State& state) {
    FacadeEnv& e = facadeEnv();
    const JdbHitCPtr hit = benchIdentity()->refHITPtr();
    runWindows(state, e.cbs.done, [&] { JfsDhtCmd::put(hit, "bench", "v", "", 0, "", 60, e.cbs.statusCb); });
}

void BM_FacadeGet(benchmark::State& state) {
    FacadeEnv& e = facadeEnv();
    const JdbHitCPtr hit = benchIdentity()->refHITPtr();
    runWindows(state, e.cbs.done, [&] { JfsDhtCmd::get(hit, "bench", e.cbs.getCb); });
}

}  // namespace

BENCHMARK(BM_BareBusRoundTrip)->Arg(1)->Arg(32)->UseRealTime();
BENCHMARK(BM_FacadePut)->Arg(1)->Arg(32)->UseRealTime();
BENCHMARK(BM_FacadeGet)->Arg(1)->Arg(32)->UseRealTime();

JPR_BENCHMARK_MAIN()
