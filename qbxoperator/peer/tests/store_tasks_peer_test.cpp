// The daemon's store tasks against the operator's real storing peer in one
// process: every packet a task sends is handled by the peer, and the peer's
// answers come back to the task manager parsed from their bytes, as they
// would from the wire.
#include <gtest/gtest.h>

#include "DhtStoreTestKit.h"
#include "JprTestDir.h"
#include "JtvVal_DHT_DATUM.h"
#include "JtvVal_HOST_ID.h"
#include "QopSqliteStore.h"
#include "QopStoringPeer.h"

using namespace dhtstoretest;

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new piftest::Env);

struct PeerRig : StoreRig {
    qbxop::QopStore::Ptr store;
    std::unique_ptr<qbxop::QopStoringPeer> peer;
    std::size_t answered = 0;
    bool loseAnswers = false;  // the peer decides, its answers never arrive

    PeerRig() {
        std::string err;
        store = qbxop::QopSqliteStore::open(jelvan::testsupport::JprTestDir::fresh("peer") + "/store.db", true, err);
        EXPECT_TRUE(store) << err;
        peer = std::make_unique<qbxop::QopStoringPeer>(store, root);
        // The peer runs on the task manager's thread; its answers are posted
        // so that they arrive after the task's own send returned.
        onSend = [this](const JipPacket::ConstPtr& p) {
            for (const JipPacket::Ptr& a : peer->handleInbound(*p, kNowUs)) {
                if (loseAnswers) continue;
                const auto in = received(*a);
                ++answered;
                thread->post([this, in] { router->refTaskMgr()->handleInbJdbPkt(in, me()); });
            }
        };
    }
    static constexpr std::int64_t kNowUs = std::int64_t(1700000000) * 1000000;
};

}  // namespace

TEST(StoreTasksWithPeer, SavedDatumIsLoadedAndRemovedAgain) {
    PeerRig rig;
    const auto me = rig.me();
    rig.publish(JabDhtSaveReq::create(2, me->refHITPtr(), "peer.key", "hello", 5, "", 3600, ""));
    EXPECT_EQ(rig.statusesCopy(), (std::vector<std::pair<int, int>>{{2, 1}}));

    rig.publish(JabDhtLoadReq::create(3, JabDhtReq::HitPtr(), "peer.key"));
    ASSERT_EQ(rig.loads.size(), 1u);
    ASSERT_EQ(rig.loads[0]->refGotums().size(), 1u);
    EXPECT_EQ(rig.loads[0]->refGotums().front()->refValueStr(), "hello");
    EXPECT_EQ(*rig.loads[0]->getPutNoncesPtr(), (JabDhtLoadResp::NonceSet{5}));

    rig.publish(JabDhtDtmLoadReq::create(4, JabDhtReq::HitPtr(), "peer.key"));
    ASSERT_EQ(rig.dtmLoads.size(), 1u);
    EXPECT_EQ(rig.dtmLoads[0]->refSilos().size(), 1u);

    // Removal with the putter's token: the next load finds nothing.
    const auto token = JdbUtils::createRemLicStr(*me, 5, "hello", "peer.key");
    ASSERT_TRUE(token);
    rig.publish(JabDhtSaveReq::create(5, me->refHITPtr(), "peer.key", *token, -1, "", 3600, ""));
    rig.publish(JabDhtLoadReq::create(6, JabDhtReq::HitPtr(), "peer.key"));
    ASSERT_EQ(rig.loads.size(), 2u);
    EXPECT_TRUE(rig.loads[1]->refGotums().empty());
    EXPECT_GT(rig.answered, 0u);
    EXPECT_EQ(rig.run([&] { return rig.router->refTaskMgr()->refTasks().size(); }), 0u);
}

// A save the peer stored whose every acknowledgement was lost (the node
// stopped, its link gone) is answered 9 when the task expires: no final
// answer, its outcome unknown. Saving the same datum again is how the
// machine learns it: the peer answers 1 for what it holds, and the key
// holds the datum once.
TEST(StoreTasksWithPeer, ASaveAnsweredWithoutAFinalStatusIsFoundByItsRetry) {
    PeerRig rig;
    const auto me = rig.me();
    rig.loseAnswers = true;
    rig.publish(JabDhtSaveReq::create(2, me->refHITPtr(), "lost.key", "hello", 5, "", 3600, ""));
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(rig.fire());
    EXPECT_EQ(rig.statusesCopy(), (std::vector<std::pair<int, int>>{{2, 9}}));
    ASSERT_FALSE(rig.sends.empty());
    const auto datum = rig.sends[0]->getParam(JtvTypes::DHT_DATUM);
    const auto hostId = rig.sends[0]->getParam(JtvTypes::HOST_ID);
    ASSERT_TRUE(datum && hostId);
    rig.loseAnswers = false;
    const auto bytes = [](const JtvValueBase& v) { return std::string(reinterpret_cast<const char*>(v.buf()), v.bufLen()); };
    rig.publish(JabDhtDtmSaveReq::create(3, "lost.key", bytes(*datum) + bytes(*hostId)));
    EXPECT_EQ(rig.statusesCopy(), (std::vector<std::pair<int, int>>{{2, 9}, {3, 1}}));
    rig.publish(JabDhtLoadReq::create(4, JabDhtReq::HitPtr(), "lost.key"));
    ASSERT_EQ(rig.loads.size(), 1u);
    EXPECT_EQ(rig.loads[0]->refGotums().size(), 1u) << "stored once";
}

TEST(StoreTasksWithPeer, AnEmptyKeyIsNothingFound) {
    PeerRig rig;
    rig.publish(JabDhtLoadReq::create(7, JabDhtReq::HitPtr(), "no.such.key"));
    ASSERT_EQ(rig.loads.size(), 1u);
    EXPECT_EQ(rig.loads[0]->getStatus(), 22);
}
