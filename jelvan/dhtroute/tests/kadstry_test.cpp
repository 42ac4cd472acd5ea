// The registry: join signals and the packet-interface state, clients,
// roots and replicas, leaf sets with one and two own identities, DC proxies,
// and nomination.
#include <gtest/gtest.h>

#include <thread>

#include "DhtTestSupport.h"
#include "JdhKadstry.h"
#include "JpcException.h"
#include "JprCrypto.h"
#include "JprLogCapture.h"

using namespace jelvan;
using namespace jelvan::dhttest;
using testsupport::JprLogCapture;

namespace {

struct RecordingSignals : JdhSignals {
    std::vector<int> joins;
    std::vector<int> pif;
    int post4DhtSignal(JoinSignalType s) override {
        joins.push_back(s);
        return 0;
    }
    int post2setPifState(int state) override {
        pif.push_back(state);
        return 0;
    }
};

struct RecordingNodeMgr : JdhNodeMgrI {
    std::shared_ptr<JdhDHT> dht;
    void setDHT(const std::shared_ptr<JdhDHT>& d) override { dht = d; }
};

// Own identities are made once: key generation is the slow part.
class Ids : public ::testing::Environment {
public:
    void SetUp() override {
        JprCrypto::setupOpenSSL();
        a = JipMyHostID::createRandom(64, ALG_RSA, 2, "", "kad-a.test");
        b = JipMyHostID::createRandom(64, ALG_RSA, 2, "", "kad-b.test");
        ASSERT_TRUE(a && b);
    }
    // Before the process-wide identity index goes at exit.
    void TearDown() override {
        a.reset();
        b.reset();
    }
    static inline JipMyHostID::ConstPtr a, b;
};
::testing::Environment* const sIds = ::testing::AddGlobalTestEnvironment(new Ids);

// A member HIT (byte 1 0xA1, a peer) or a client HIT (0xC0).
JipHIT::ConstPtr memberHIT(std::mt19937_64& rng, std::uint8_t byte1 = 0xA1) {
    Bytes b;
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    b[0] = 0x80;
    b[1] = byte1;
    return hitOf(b);
}

class KadstryTest : public ::testing::Test {
protected:
    void SetUp() override {
        thread = JpsThread::create("PIF Facade");
        signals = std::make_shared<RecordingSignals>();
        mgr = std::make_shared<RecordingNodeMgr>();
    }
    void TearDown() override {
        mgr.reset();
        thread->join();
    }
    JdhKadstry::Ptr make(std::vector<JipMyHostID::ConstPtr> ids = {Ids::a}) {
        JdhKadstry::Ptr r = JdhKadstry::create(thread, mgr, signals, ids);
        EXPECT_EQ(mgr->dht, r);
        return r;
    }

    std::shared_ptr<JpsThread> thread;
    std::shared_ptr<RecordingSignals> signals;
    std::shared_ptr<RecordingNodeMgr> mgr;
    std::mt19937_64 rng{77};
};

}  // namespace

TEST_F(KadstryTest, WithoutMembersThisHostIsTheRootOfEveryKey) {
    const auto reg = make();
    const JipHIT& own = *Ids::a->refHITPtr();
    for (int i = 0; i < 20; ++i) {
        const auto key = memberHIT(rng, static_cast<std::uint8_t>(rng()));
        EXPECT_EQ(reg->isMERoot4KHIT(*key), Ids::a);
        EXPECT_FALSE(reg->getReplicaHITQs4Datum(*key, own));
        EXPECT_FALSE(reg->getPeerLeafSet(*key, own));
        JipHIT::ConstPtr myHIT;
        EXPECT_FALSE(reg->ref_XClosest_NodePtr(*key, false, myHIT));
        EXPECT_EQ(*myHIT, own);
        EXPECT_EQ(reg->refNominator(*key), Ids::a->refHITPtr());
        EXPECT_EQ(reg->refMyProxyDCHITPtr4Peer(*key), JipHIT::srefNullPtr2Const());
        EXPECT_TRUE(reg->in_XLS_circle(*key));
    }
    EXPECT_FALSE(reg->getMyLeafSet(own));
    EXPECT_EQ(reg->refWorkThreadPtr(), thread);
    EXPECT_TRUE(signals->joins.empty());
}

TEST_F(KadstryTest, TheFirstPeerIsReportedOnce) {
    const auto reg = make();
    const auto first = node(memberHIT(rng));
    const auto second = node(memberHIT(rng));
    JprLogCapture log;
    ASSERT_TRUE(reg->addUpNode(first));
    ASSERT_TRUE(reg->addUpNode(second));
    EXPECT_FALSE(reg->addUpNode(second));  // already up
    EXPECT_EQ(log.count("got peer: "), 1u);
    EXPECT_TRUE(log.contains("got peer: " + to_string(*first->refHITPtr())));
    EXPECT_EQ(signals->pif, std::vector<int>{3});
    // Once every member has gone, the next one is the first again.
    reg->removeDownNode(first);
    reg->removeDownNode(second);
    ASSERT_TRUE(reg->addUpNode(first));
    EXPECT_EQ(log.count("got peer: "), 2u);
    EXPECT_EQ(signals->pif, (std::vector<int>{3, 3}));
}

TEST_F(KadstryTest, JoinSignalsFollowTheMemberCount) {
    const auto reg = make();
    std::vector<JdhPeerNode::Ptr> nodes;
    for (int i = 0; i < 9; ++i) nodes.push_back(node(memberHIT(rng)));
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(reg->addUpNode(nodes[i]));
    EXPECT_TRUE(signals->joins.empty());
    ASSERT_TRUE(reg->addUpNode(nodes[7]));
    EXPECT_EQ(signals->joins, std::vector<int>{0});
    ASSERT_TRUE(reg->addUpNode(nodes[8]));
    EXPECT_EQ(signals->joins, (std::vector<int>{0, 0}));
    EXPECT_GE(JdhKadstry::get_RJI(*reg->ref_XClosest_KTriePtr(*nodes[0]->refHITPtr())), 3);

    EXPECT_EQ(reg->removeDownNode(nodes[8]), 1);  // 8 left: still joined
    EXPECT_EQ(signals->joins, (std::vector<int>{0, 0}));
    EXPECT_EQ(reg->removeDownNode(nodes[7]), 1);  // 7 left: lost
    EXPECT_EQ(signals->joins, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(reg->refDownNodes().size(), 2u);
    // The dying call takes a down node out of the down set.
    EXPECT_EQ(reg->removeDyingNodeFromDHT(nodes[8]), 0);
    EXPECT_EQ(reg->refDownNodes().size(), 1u);
    EXPECT_EQ(signals->joins, (std::vector<int>{0, 0, 1, 1}));
    // A dying member still in the trie is logged and erased.
    JprLogCapture log;
    EXPECT_EQ(reg->removeDyingNodeFromDHT(nodes[0]), 0);
    EXPECT_TRUE(log.contains("all was-UP-and-now-dying Nodes should have already been erased via "
                             "goDOWN/linkDown/removeDownNode()."));
    EXPECT_EQ(reg->ref_XClosest_KTriePtr(*nodes[0]->refHITPtr())->size(), 6u);
    // A member that was never up cannot go down: a broken invariant.
    EXPECT_THROW(reg->removeDownNode(node(memberHIT(rng))), JpcException);
}

TEST_F(KadstryTest, ClientsStayOutOfTheTries) {
    const auto reg = make();
    const auto client = node(memberHIT(rng, 0xC0), false);
    const auto role0 = node(memberHIT(rng, 0x02));
    ASSERT_TRUE(reg->addUpNode(client));
    ASSERT_TRUE(reg->addUpNode(role0));
    EXPECT_FALSE(reg->addUpNode(client));
    EXPECT_TRUE(reg->ref_XClosest_KTriePtr(*client->refHITPtr())->empty());
    EXPECT_TRUE(signals->pif.empty());
    JipHIT::ConstPtr myHIT;
    EXPECT_EQ(reg->ref_XClosest_NodePtr(*client->refHITPtr(), true, myHIT), client);
    EXPECT_FALSE(myHIT);  // answered from the client table
    bool ownMet = false;
    // Not directly connected: the DC search goes to the trie, which is empty.
    EXPECT_FALSE(reg->ref_XClosest_DCNodePtr(*client->refHITPtr(), myHIT, ownMet));
    EXPECT_EQ(reg->ref_XClosest_DCNodePtr(*role0->refHITPtr(), myHIT, ownMet), role0);
    JprLogCapture log;
    EXPECT_EQ(reg->removeDownNode(client), 1);
    EXPECT_EQ(reg->removeDownNode(client), 1);
    EXPECT_TRUE(log.contains("why missing? " + to_string(*client->refHITPtr())));
    EXPECT_EQ(reg->refDownNodes().size(), 1u);
    EXPECT_EQ(reg->removeDyingNodeFromDHT(client), 1);
    EXPECT_TRUE(reg->refDownNodes().empty());
    EXPECT_EQ(reg->refClients().size(), 1u);
}

TEST_F(KadstryTest, RootsReplicasAndLeafSets) {
    const auto reg = make();
    const JipHIT& own = *Ids::a->refHITPtr();
    std::vector<JipHIT::ConstPtr> hits;
    for (int i = 0; i < 40; ++i) {
        const auto h = memberHIT(rng);
        hits.push_back(h);
        ASSERT_TRUE(reg->addUpNode(node(h)));
    }
    // My leaf set: the 7 nearest to the own HIT, nearest first.
    std::vector<JipHIT::ConstPtr> byOwn = hits;
    sortByDistance(byOwn, own);
    const auto mine = reg->getMyLeafSet(own);
    ASSERT_TRUE(mine);
    ASSERT_EQ(mine->size(), 7u);
    EXPECT_TRUE(std::equal(mine->begin(), mine->end(), byOwn.begin(),
                           [](const JipHIT::ConstPtr& x, const JipHIT::ConstPtr& y) { return *x == *y; }));
    // A peer's leaf set counts this host in.
    std::vector<JipHIT::ConstPtr> byPeer = hits;
    byPeer.push_back(Ids::a->refHITPtr());
    sortByDistance(byPeer, *hits[3]);
    const auto peers = reg->getPeerLeafSet(*hits[3], own);
    ASSERT_EQ(peers->size(), 7u);
    EXPECT_TRUE(std::equal(peers->begin(), peers->end(), byPeer.begin(),
                           [](const JipHIT::ConstPtr& x, const JipHIT::ConstPtr& y) { return *x == *y; }));

    // A key next to the own HIT: this host is its root and names 3 replicas.
    Bytes k = own.bytes();
    k[15] ^= 1;
    const auto key = hitOf(k);
    EXPECT_EQ(reg->isMERoot4KHIT(*key), Ids::a);
    const auto replicas = reg->getReplicaHITQs4Datum(*key, own);
    ASSERT_TRUE(replicas);
    EXPECT_EQ(replicas->size(), 3u);
    const auto direct = reg->ref_XClosest_KTriePtr(own)->listNextXClosestElmKeyQsPtr4Rec(*key, 3);
    EXPECT_TRUE(std::equal(replicas->begin(), replicas->end(), direct->begin(),
                           [](const JipHIT::ConstPtr& x, const JipHIT::ConstPtr& y) { return *x == *y; }));
    // A member's own HIT as key: the member is closer, so no root and no replicas.
    EXPECT_FALSE(reg->isMERoot4KHIT(*hits[5]));
    EXPECT_FALSE(reg->getReplicaHITQs4Datum(*hits[5], own));
    JipHIT::ConstPtr myHIT;
    EXPECT_EQ(*reg->ref_XClosest_NodePtr(*hits[5], false, myHIT)->refHITPtr(), *hits[5]);
    EXPECT_EQ(*reg->ref_XClosest_NodePtr(*hits[5], true, myHIT)->refHITPtr(), *hits[5]);
    EXPECT_FALSE(reg->ref_XClosest_NodePtr(*key, false, myHIT));
    EXPECT_EQ(*reg->ref_XClosest_NodePtr(*key, true, myHIT)->refHITPtr(), *byOwn.front());
    // Asked for an own HIT that has no trie: a broken invariant.
    EXPECT_THROW(reg->getMyLeafSet(*hits[0]), JpcException);
}

TEST_F(KadstryTest, TwoOwnIdentitiesEachWithItsTrie) {
    const auto reg = make({Ids::a, Ids::b});
    const JipHIT& a = *Ids::a->refHITPtr();
    const JipHIT& b = *Ids::b->refHITPtr();
    EXPECT_EQ(reg->refTries().size(), 2u);
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(reg->addUpNode(node(memberHIT(rng))));
    EXPECT_EQ(signals->joins.size(), 30u - 7u);
    for (int i = 0; i < 50; ++i) {
        const auto h = memberHIT(rng, static_cast<std::uint8_t>(rng()));
        const bool aCloser = xorKey(a, *h) < xorKey(b, *h);
        EXPECT_EQ(*reg->refXClosestMyHITPtr(*h), aCloser ? a : b);
        JipHIT::ConstPtr myHIT;
        reg->ref_XClosest_NodePtr(*h, false, myHIT);
        EXPECT_EQ(*myHIT, aCloser ? a : b);
    }
    EXPECT_EQ(*reg->refXClosestMyHITPtr(a), a);
    EXPECT_EQ(*reg->refXClosestMyHITPtr(b), b);
    const auto la = reg->getMyLeafSet(a);
    const auto lb = reg->getMyLeafSet(b);
    ASSERT_TRUE(la && lb);
    EXPECT_EQ(*la->front(), *reg->refTries().find(a)->second->listElmKeyQsPtr(1)->front());
    EXPECT_EQ(*lb->front(), *reg->refTries().find(b)->second->listElmKeyQsPtr(1)->front());
}

TEST_F(KadstryTest, DcProxyTowardAPeer) {
    const auto reg = make();
    const auto p = memberHIT(rng);
    Bytes near = p->bytes();
    near[15] ^= 0x01;  // a peer right next to p
    Bytes server = p->bytes();
    server[1] = 0x81;  // p's server form
    server[15] ^= 0x80;
    const auto pNode = std::make_shared<TNode>(p, true);
    const auto nearNode = std::make_shared<TNode>(hitOf(near), true);
    ASSERT_TRUE(reg->addUpNode(pNode));
    // p is the only DC node near p: none other.
    EXPECT_EQ(reg->refMyProxyDCHITPtr4Peer(*p), JipHIT::srefNullPtr2Const());
    ASSERT_TRUE(reg->addUpNode(nearNode));
    EXPECT_EQ(*reg->refMyProxyDCHITPtr4Peer(*p), *nearNode->refHITPtr());
    // A DC server near p's server form comes before a nearer peer.
    const auto serverNode = std::make_shared<TNode>(hitOf(server), true);
    ASSERT_TRUE(reg->addUpNode(serverNode));
    EXPECT_EQ(*reg->refMyProxyDCHITPtr4Peer(*p), *serverNode->refHITPtr());
    // Nodes without a live address never serve.
    serverNode->setDC(false);
    nearNode->setDC(false);
    EXPECT_EQ(reg->refMyProxyDCHITPtr4Peer(*p), JipHIT::srefNullPtr2Const());
}

TEST_F(KadstryTest, NominationFollowsWingAdmission) {
    const auto reg = make();
    const JipHIT& own = *Ids::a->refHITPtr();
    // Fill one far wing (offset 1 of the XM key) past its 8 places.
    const JdhXMKey base = xmAtWing(1);
    for (std::uint64_t i = 1; i <= 8; ++i) {
        const JdhXMKey x{base.hi | (i << 40), i};
        Bytes b = hitAtXM(own, x)->bytes();
        b[1] |= 0x01;  // keep it a member HIT
        ASSERT_TRUE(reg->addUpNode(node(hitOf(b))));
    }
    Bytes nine = hitAtXM(own, JdhXMKey{base.hi | (9ull << 40), 9})->bytes();
    nine[1] |= 0x01;
    EXPECT_EQ(reg->refNominator(*hitOf(nine)), JipHIT::srefNullPtr2Const());
    Bytes other = hitAtXM(own, xmAtWing(70))->bytes();
    other[1] |= 0x01;
    EXPECT_EQ(reg->refNominator(*hitOf(other)), Ids::a->refHITPtr());
}

TEST_F(KadstryTest, DestructionTellsTheJoinFacade) {
    make().reset();
    mgr->dht.reset();
    EXPECT_EQ(signals->joins, std::vector<int>{2});
}


// A peer's node dies while a newer node of the same HIT (the peer linked
// anew) already sits in the tables: the old node's reports, keyed by HIT,
// touch only the old object. For members (tries), clients and the table
// of down nodes.
TEST_F(KadstryTest, ADyingNodeLeavesANewerNodeOfTheSamePeerInPlace) {
    struct Case {
        const char* name;
        std::uint8_t byte1;
        bool newerUp;  // the newer node is up (in a trie or the clients), else down
    } cases[] = {
        {"member, newer up", 0xA1, true},
        {"client, newer up", 0xC0, true},
        {"member, newer down", 0xA1, false},
        {"client, newer down", 0xC0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reg = make();
        const auto hit = memberHIT(rng, c.byte1);
        const auto older = node(hit);
        const auto newer = node(hit);
        ASSERT_TRUE(reg->addUpNode(older));
        EXPECT_EQ(reg->removeDownNode(older), 1);
        ASSERT_TRUE(reg->addUpNode(newer));
        if (!c.newerUp) { EXPECT_EQ(reg->removeDownNode(newer), 1); }
        JprLogCapture log;
        reg->removeDyingNodeFromDHT(older);
        EXPECT_FALSE(log.contains("should have already been erased"));
        JipHIT::ConstPtr myHIT;
        EXPECT_EQ(reg->ref_XClosest_NodePtr(*hit, true, myHIT) == newer, c.newerUp);
        EXPECT_EQ(reg->refDownNodes().size(), c.newerUp ? 0u : 1u);
        if (!c.newerUp) { EXPECT_EQ(reg->refDownNodes().begin()->get(), newer.get()); }
        // The newer node's own end still clears it.
        if (c.newerUp) { reg->removeDownNode(newer); }
        reg->removeDyingNodeFromDHT(newer);
        EXPECT_TRUE(reg->refDownNodes().empty());
        EXPECT_FALSE(reg->ref_XClosest_NodePtr(*hit, true, myHIT) == newer);
    }
}
