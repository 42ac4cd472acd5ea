// The registry's join signals, as the router and the stack builder wire
// them, reaching the real join facade (its own program: the configuration it needs resets the
// own-identity index).
#include <gtest/gtest.h>

#include <thread>

#include "DhtTestSupport.h"
#include "JdhKadstry.h"
#include "JfsJOIN.h"
#include "JprManualClock.h"
#include "JprTestConfig.h"
#include "JprWaitFor.h"
#include "detail/JpiDhtSignals.h"

using namespace jelvan;
using namespace jelvan::dhttest;

namespace {

// mgr lives until the test's end, longer than the registry, so the pointer kept here is a
// reference that the test must give up by hand before it can see the registry end.
struct RecordingNodeMgr : JdhNodeMgrI {
    std::shared_ptr<JdhDHT> dht;
    void setDHT(const std::shared_ptr<JdhDHT>& d) override { dht = d; }
};

// The prefix 80A1 is the one the configured seed's HIT has; the other bytes come from the
// generator. Its fixed seed 5 gives the same members in the same order on each run.
JipHIT::ConstPtr memberHIT(std::mt19937_64& rng) {
    Bytes b;
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    b[0] = 0x80;
    b[1] = 0xA1;
    return hitOf(b);
}

// Both answers are a constant 0 and no link is made, so the state changes below need no seed to
// respond.
struct NullLinker : JdjSeedLinker {
    int post2linkSeed(const JipHIT::ConstPtr&, const JipHIT::ConstPtr&, const std::list<JioAddr::Ptr>&) override {
        return 0;
    }
    int isSeedLinked(const JipHIT::ConstPtr&, const JipHIT::ConstPtr&) override { return 0; }
};
}  // namespace

TEST(KadstryJoin, JoinSignalsReachTheJoinFacade) {
    const auto thread = JpsThread::create("PIF Facade");
    const auto mgr = std::make_shared<RecordingNodeMgr>();
    std::mt19937_64 rng(5);
    ASSERT_EQ(testsupport::initTestConfig("<seed-list>" +
                                          testsupport::seedXml("80A15EED000000000000000000000099", "198.51.100.9",
                                                               443, "udp") +
                                          "</seed-list>"),
              0);
    JfsJOIN::Deps deps;
    deps.linker = std::make_shared<NullLinker>();
    // A null list comes back at once, so this lookup asks no name server.
    deps.seedOptions.lookup = [](const JnsRecordBase&) { return JnsRecordBase::QListPtr(); };
    deps.clock = testsupport::ManualClock::create();  // never stepped: the join timer never runs out
    ASSERT_EQ(JfsJOIN::startup(std::shared_ptr<JpsThread>(), deps), 0);
    const auto waitState = [](JoinStateType s) {
        return jelvan::testsupport::waitFor([s] { return JfsJOIN::getCurrState() == s; }, std::chrono::seconds(10));
    };
    ASSERT_TRUE(waitState(JOIN_FIXED));
    {
        // post4DhtSignal is the wire under test: what the registry signals goes straight to the
        // facade. getMyHostID needs the configuration loaded above.
        auto reg = JdhKadstry::create(thread, mgr, std::make_shared<JpiDhtSignals>([](int) { return 0; }, &JfsJOIN::post4DhtSignal), {JprConfig::getMyHostID()});
        std::vector<JdhPeerNode::Ptr> nodes;
        for (int i = 0; i < 8; ++i) {
            nodes.push_back(node(memberHIT(rng)));
            ASSERT_TRUE(reg->addUpNode(nodes.back()));
        }
        EXPECT_TRUE(waitState(JOIN_JOINED));
        // Eight members are up before this; taking one away leaves seven, and the joined state is
        // expected to fall back.
        reg->removeDownNode(nodes[0]);
        EXPECT_TRUE(waitState(JOIN_FIXED));  // lost: over again, through to the fixed seed
        // reg goes at the closing brace, but mgr does not: a pointer left in it would hold on to
        // the object and JOIN_ENDED could fail to come.
        mgr->dht.reset();
    }
    EXPECT_TRUE(waitState(JOIN_ENDED));  // the registry's end
    EXPECT_EQ(JfsJOIN::shutdown(true), 0);
    JprConfig::cleanup();
    thread->join();
}
