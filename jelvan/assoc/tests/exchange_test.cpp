// The base exchange between two real machines over the in-memory network:
// real R1 caches, DH, puzzles, HMACs and signatures, real sacks.
#include <gtest/gtest.h>

#include <sstream>

#include "AssocTestKit.h"
#include "JprLogCapture.h"
#include "JtvValues.h"

using namespace assoctest;
using jelvan::testsupport::JprLogCapture;

namespace {

::testing::Environment* const gEnv = ::testing::AddGlobalTestEnvironment(new Env);

std::vector<int> paramTypes(const Bytes& bytes) {
    const auto p = parseBytes(bytes);
    std::vector<int> types;
    if (p) {
        for (const auto& v : p->paramsByType()) types.push_back(v->getTypeId());
    }
    return types;
}

}  // namespace

TEST(BaseExchange, BothSidesEstablishWithSuiteOneAndMatchingKeys) {
    Pair p;
    ASSERT_TRUE(p.establish());
    FakeLink& a = *p.la();
    FakeLink& b = *p.lb();
    EXPECT_EQ(a.fsm.refKeyVaultPtr()->hipSuite(), 1);
    EXPECT_EQ(a.fsm.refKeyVaultPtr()->espSuite(), 1);
    EXPECT_EQ(b.fsm.refKeyVaultPtr()->espSuite(), 1);
    // The SPIs cross: what one side receives on is what the other sends to.
    EXPECT_NE(a.spiIn, 0u);
    EXPECT_EQ(a.spiIn, b.spiOut);
    EXPECT_EQ(b.spiIn, a.spiOut);
    EXPECT_EQ(a.fsm.refKeyVaultPtr()->keymat(), b.fsm.refKeyVaultPtr()->keymat());
    EXPECT_EQ(a.ups, 1);
    EXPECT_EQ(b.ups, 1);
    EXPECT_EQ(a.fsm.refR1GenCounter().counter(), 168u);
    // The peer identities are the real ones.
    EXPECT_EQ(*a.fsm.refPeerHostIDPtr()->refHITPtr(), *Env::b->refHITPtr());
    EXPECT_EQ(*b.fsm.refPeerHostIDPtr()->refHITPtr(), *Env::a->refHITPtr());
    // The exchange went through the router's stateless R1 and one puzzle job.
    EXPECT_EQ(p.B->i1Seen, 1);
    EXPECT_EQ(a.jobs.size(), 1u);
    EXPECT_FALSE(a.fsm.isPuzzlePending());
}

TEST(BaseExchange, EverySuiteBothSidesOfferIsChosen) {
    for (int suite = 1; suite <= 6; ++suite) {
        SCOPED_TRACE("suite " + std::to_string(suite));
        Pair p;
        // B's R1 offers the suite and those above it; A supports only it and 6.
        JipR1CacheSet::SuiteSet offer;
        for (int s = suite; s <= 6; ++s) offer.insert(static_cast<std::uint16_t>(s));
        p.B->host.caches = Env::cachesFor(Env::b, offer, offer);
        p.A->host.hipMask = (1u << suite) | (1u << 6);
        p.A->host.espMask = (1u << suite) | (1u << 6);
        ASSERT_TRUE(p.establish());
        EXPECT_EQ(p.la()->fsm.refKeyVaultPtr()->hipSuite(), suite);
        EXPECT_EQ(p.la()->fsm.refKeyVaultPtr()->espSuite(), suite);
        EXPECT_EQ(p.lb()->fsm.refKeyVaultPtr()->hipSuite(), suite);
        EXPECT_EQ(p.lb()->fsm.refKeyVaultPtr()->espSuite(), suite);
        // An UPDATE in a META sack of that suite gets through and is acknowledged.
        p.la()->fsm.refUpdateMgr().queueUpdate(nullptr, 0);
        EXPECT_TRUE(p.sched().runUntil([&]() { return p.la()->fsm.refUpdateMgr().requestCount() == 0; }, kSec));
        EXPECT_EQ(p.B->badSacks, 0);
    }
}

TEST(BaseExchange, PacketsCarryTheirParameterSets) {
    Pair p;
    ASSERT_TRUE(p.establish());
    const auto i1 = p.la()->sentOf(JipPacket::pktype_I1);
    ASSERT_EQ(i1.size(), 1u);
    EXPECT_TRUE(paramTypes(i1[0].bytes).empty());
    const auto i2 = p.la()->sentOf(JipPacket::pktype_I2);
    ASSERT_EQ(i2.size(), 1u);
    // ESP_INFO, R1_COUNTER, SOLUTION, DIFFIE_HELLMAN, HIP_TRANSFORM, ENCRYPTED,
    // ESP_TRANSFORM, EPOCH_TIME, MY_SRCADDRS, MY_DCPROXY, HMAC, HIP_SIGNATURE
    // (an empty own leaf set adds no PEERS).
    EXPECT_EQ(paramTypes(i2[0].bytes),
              (std::vector<int>{65, 128, 321, 513, 577, 641, 4095, 34500, 34501, 34504, 61505, 61697}));
    const auto r2 = p.lb()->sentOf(JipPacket::pktype_R2);
    ASSERT_EQ(r2.size(), 1u);
    EXPECT_EQ(paramTypes(r2[0].bytes), (std::vector<int>{65, 34500, 34504, 61569, 61697}));
    // The R1 the router answered with.
    bool sawR1 = false;
    for (const auto& d : p.net.log) {
        if (d.type != JipPacket::pktype_R1) continue;
        sawR1 = true;
        EXPECT_EQ(paramTypes(d.bytes), (std::vector<int>{128, 257, 513, 577, 705, 4095, 61633}));
    }
    EXPECT_TRUE(sawR1);
}

TEST(BaseExchange, SeedLinkAsksToJoinAndLeafSetsTravelAsPeers) {
    Pair p;
    FakeLink& a = p.A->link(p.B->me->refHITPtr(), JscLinkIf::LINK_SEED);
    a.myLeafSet->push_back(Env::server->refHITPtr());
    a.fsm.postFsmEvent(*JevAppOPEN::create());
    ASSERT_TRUE(p.sched().runUntil([&]() { return p.sa() == 7 && p.sb() == 7; }, 10 * kSec));
    const auto i2 = parseBytes(a.sentOf(JipPacket::pktype_I2).at(0).bytes);
    ASSERT_TRUE(i2);
    const auto join = i2->getParam(JtvTypes::DHT_JOIN);
    ASSERT_TRUE(join);
    EXPECT_EQ(join->getNumber(), 0xFFFFFFFFu);
    EXPECT_EQ(join->getText(), "RealUserId");
    EXPECT_FALSE(i2->getParam(JtvTypes::PEERS));  // a seed link never sends PEERS
    // The seed side recorded the initiator's protocol version.
    EXPECT_EQ(p.lb()->version, (std::vector<std::uint8_t>{0, 40, 12}));

    // An ordinary link with a leaf set sends it as PEERS of type 1.
    Pair q;
    FakeLink& c = q.A->link(q.B->me->refHITPtr());
    c.myLeafSet->push_back(Env::server->refHITPtr());
    c.fsm.postFsmEvent(*JevAppOPEN::create());
    ASSERT_TRUE(q.sched().runUntil([&]() { return q.sa() == 7 && q.sb() == 7; }, 10 * kSec));
    const auto i2b = parseBytes(c.sentOf(JipPacket::pktype_I2).at(0).bytes);
    const auto peers = i2b->getParam(JtvTypes::PEERS);
    ASSERT_TRUE(peers);
    EXPECT_EQ(peers->getPeerType(), 1);
    EXPECT_EQ(*peers->getHITQListPtr()->front(), *Env::server->refHITPtr());
    EXPECT_FALSE(i2b->getParam(JtvTypes::DHT_JOIN));
}

TEST(BaseExchange, ReSentI1AndI2AreByteIdenticalToTheFirst) {
    // I1: nobody answers.
    Pair p;
    p.net.frozen.insert(p.B->name);
    FakeLink& a = p.open();
    p.sched().runFor(8 * kSec);
    const auto i1s = a.sentOf(JipPacket::pktype_I1);
    ASSERT_EQ(i1s.size(), 5u);
    for (const auto& s : i1s) EXPECT_EQ(s.bytes, i1s[0].bytes);

    // I2: the responder answers I1 (its router) but never sees the I2s.
    Pair q;
    FakeLink& c = q.open();
    ASSERT_TRUE(q.sched().runUntil([&]() { return c.state() == JscLinkFSM::FSM_STATE_JstI2Sent; }, 5 * kSec));
    q.net.frozen.insert(q.B->name);
    q.sched().runFor(16 * kSec);
    const auto i2s = c.sentOf(JipPacket::pktype_I2);
    ASSERT_EQ(i2s.size(), 5u);  // 0, 1, 3, 7, 15 s
    for (const auto& s : i2s) EXPECT_EQ(s.bytes, i2s[0].bytes);
}

TEST(BaseExchange, ReSentCloseIsByteIdenticalAndCloseAckEndsBothSides) {
    Pair p;
    ASSERT_TRUE(p.establish());
    // The peer does not hear the first three CLOSEs.
    p.net.frozen.insert(p.B->name);
    p.la()->fsm.postFsmEvent(*JevAppCLOSE::create());
    EXPECT_EQ(p.sa(), JscLinkFSM::FSM_STATE_JstClosing);
    EXPECT_EQ(p.la()->downs, 1);
    p.sched().runFor(2 * kSec);  // CLOSEs at 0, 0.5, 1.5 s
    p.net.frozen.clear();
    ASSERT_TRUE(p.sched().runUntil([&]() { return p.sa() == JscLinkFSM::FSM_STATE_JstUnassoc; }, 5 * kSec));
    const auto closes = p.la()->sentOf(JipPacket::pktype_CLOSE);
    ASSERT_EQ(closes.size(), 4u);
    for (const auto& s : closes) EXPECT_EQ(s.bytes, closes[0].bytes);
    EXPECT_EQ(p.sb(), JscLinkFSM::FSM_STATE_JstClosed);
    EXPECT_EQ(p.lb()->sentOf(JipPacket::pktype_CLOSE_ACK).size(), 1u);
    // A loose link then goes: A after 1 s of Unassoc, B after 23 s Closed + 1 s.
    EXPECT_TRUE(p.sched().runUntil([&]() { return !p.la() && !p.lb(); }, 30 * kSec));
}

TEST(BaseExchange, ResponderCountsAsUpThreeSecondsAfterItsR2) {
    Pair p;
    FakeLink& a = p.open();
    ASSERT_TRUE(p.sched().runUntil([&]() { return p.sb() == JscLinkFSM::FSM_STATE_JstR2Sent; }, 5 * kSec));
    // The R2 never arrives, and no sack or UPDATE follows it.
    p.net.frozen.insert(p.A->name);
    const std::int64_t r2At = p.lb()->sentOf(JipPacket::pktype_R2).at(0).atUs;
    ASSERT_TRUE(p.sched().runUntil([&]() { return p.sb() == JscLinkFSM::FSM_STATE_JstEstablished; }, 10 * kSec));
    EXPECT_EQ(p.lb()->upAtUs.at(0) - r2At, 3000 * kMs);
    EXPECT_EQ(a.state(), JscLinkFSM::FSM_STATE_JstI2Sent);
}

TEST(BaseExchange, AResentI2GetsAFreshR2) {
    Pair p;
    FakeLink& a = p.open();
    ASSERT_TRUE(p.sched().runUntil([&]() { return p.sb() == JscLinkFSM::FSM_STATE_JstR2Sent; }, 5 * kSec));
    // The first R2 is lost: A repeats its I2 after 1 s, B answers with a new R2.
    p.net.frozen.insert(p.A->name);
    p.sched().runFor(500 * kMs);
    p.net.frozen.clear();
    ASSERT_TRUE(p.sched().runUntil([&]() { return p.sa() == 7; }, 5 * kSec));
    const auto r2s = p.lb()->sentOf(JipPacket::pktype_R2);
    ASSERT_EQ(r2s.size(), 2u);
    EXPECT_EQ(a.sentOf(JipPacket::pktype_I2).size(), 2u);
    // Still one association: the duplicate I2 made no new keys.
    EXPECT_EQ(p.la()->spiOut, p.lb()->spiIn);
}

// Every R2 is lost until the responder has counted itself up (3 s after its
// R2): the initiator's next I2 re-send reaches an established responder,
// which answers it with its R2 again, and the initiator completes.
TEST(BaseExchange, AnI2ResentAfterTheResponderCountedItselfUpStillGetsItsR2) {
    Pair p;
    FakeLink& a = p.open();
    ASSERT_TRUE(p.sched().runUntil([&]() { return a.state() == JscLinkFSM::FSM_STATE_JstI2Sent; }, 5 * kSec));
    p.net.mute.insert(p.B->name);
    ASSERT_TRUE(p.sched().runUntil([&]() { return p.sb() == JscLinkFSM::FSM_STATE_JstEstablished; }, 20 * kSec));
    p.net.mute.clear();
    const std::size_t r2sBefore = p.lb()->sentOf(JipPacket::pktype_R2).size();
    ASSERT_EQ(a.state(), JscLinkFSM::FSM_STATE_JstI2Sent);
    ASSERT_TRUE(p.sched().runUntil([&]() { return p.sa() == JscLinkFSM::FSM_STATE_JstEstablished; }, 60 * kSec));
    // One more I2, one more R2 (the same bytes as the last), one association.
    EXPECT_EQ(p.lb()->sentOf(JipPacket::pktype_R2).size(), r2sBefore + 1);
    EXPECT_EQ(p.lb()->sentOf(JipPacket::pktype_R2).back().bytes, p.lb()->sentOf(JipPacket::pktype_R2).at(r2sBefore - 1).bytes);
    EXPECT_EQ(p.la()->spiOut, p.lb()->spiIn);
    EXPECT_EQ(p.sb(), JscLinkFSM::FSM_STATE_JstEstablished);
}

TEST(BaseExchange, SimultaneousOpenEndsInOneAssociation) {
    Pair p;
    FakeLink& a = p.A->link(p.B->me->refHITPtr());
    FakeLink& b = p.B->link(p.A->me->refHITPtr());
    a.fsm.postFsmEvent(*JevAppOPEN::create());
    b.fsm.postFsmEvent(*JevAppOPEN::create());
    ASSERT_TRUE(p.sched().runUntil([&]() { return p.sa() == 7 && p.sb() == 7; }, 20 * kSec));
    EXPECT_EQ(p.la()->fsm.refKeyVaultPtr()->keymat(), p.lb()->fsm.refKeyVaultPtr()->keymat());
    EXPECT_EQ(p.la()->spiIn, p.lb()->spiOut);
}

namespace {

// Both sides of a pair opened at once, by HIT order (the greater one answers
// crossed I2s); the first packet of a type one side sends can be held back.
struct Crossing {
    explicit Crossing(Pair& pair)
        : p(pair),
          a(pair.A->link(pair.B->me->refHITPtr())),
          b(pair.B->link(pair.A->me->refHITPtr())),
          aGreater(a.fsm.isLocalHITGreater()),
          big(aGreater ? a : b),
          small(aGreater ? b : a),
          bigNode(aGreater ? *pair.A : *pair.B),
          smallNode(aGreater ? *pair.B : *pair.A) {}
    void open() {
        a.fsm.postFsmEvent(*JevAppOPEN::create());
        b.fsm.postFsmEvent(*JevAppOPEN::create());
    }
    // Only that datagram is lost; its bytes land in into.
    void holdFirst(FakeLink& from, Node& node, int type, Bytes& into) {
        from.onSend = [this, &node, type, &into](const JipPacket& pkt) {
            if (pkt.getPktType() != type || !into.empty()) return;
            into = pkt.toBytes();
            p.net.mute.insert(node.name);
            p.sched().after(0, [this, &node]() { p.net.mute.erase(node.name); });
        };
    }
    Pair& p;
    FakeLink& a;
    FakeLink& b;
    const bool aGreater;
    FakeLink& big;
    FakeLink& small;
    Node& bigNode;
    Node& smallNode;
};

}  // namespace

// Both open at once; the greater HIT answers the other's I2, but its own I2
// reaches the other side only after that side took the R2 (a relay can
// reorder them). The other side answers that I2 as well and keeps its keys,
// so the greater side must take them too: both end on one association,
// whether the late R2 finds it still in R2-SENT or counted up already.
TEST(BaseExchange, ACrossedI2ThatArrivesLateLeavesBothOnOneAssociation) {
    for (const std::int64_t lateUs : {std::int64_t(50 * kMs), std::int64_t(5 * kSec)}) {
        SCOPED_TRACE("held back for " + std::to_string(lateUs / kMs) + " ms");
        Pair p;
        Crossing x(p);
        FakeLink& a = x.a;
        FakeLink& b = x.b;
        FakeLink& big = x.big;
        FakeLink& small = x.small;
        Node& bigNode = x.bigNode;
        Bytes held;
        x.holdFirst(big, bigNode, JipPacket::pktype_I2, held);
        x.open();
        ASSERT_TRUE(p.sched().runUntil([&]() { return small.state() == 7; }, 10 * kSec));
        ASSERT_FALSE(held.empty());
        ASSERT_EQ(small.fsm.refKeyVaultPtr()->keymat(), big.fsm.refKeyVaultPtr()->keymat());
        const auto answeredKeys = small.fsm.refKeyVaultPtr()->keymat();
        p.sched().runFor(lateUs);

        x.smallNode.receiveHip(held);
        ASSERT_TRUE(p.sched().runUntil(
            [&]() { return p.sa() == 7 && p.sb() == 7 && !big.fsm.hasCrossedExchange(); }, 10 * kSec))
            << p.sa() << " " << p.sb();
        p.sched().runFor(5 * kSec);
        EXPECT_EQ(p.sa(), 7);
        EXPECT_EQ(p.sb(), 7);
        EXPECT_EQ(small.fsm.refKeyVaultPtr()->keymat(), big.fsm.refKeyVaultPtr()->keymat());
        EXPECT_NE(small.fsm.refKeyVaultPtr()->keymat(), answeredKeys);
        EXPECT_EQ(a.spiIn, b.spiOut);
        EXPECT_EQ(b.spiIn, a.spiOut);
        // A late copy of the I2 the big side answered first is old news now.
        const auto takenKeys = big.fsm.refKeyVaultPtr()->keymat();
        const auto smallI2s = small.sentOf(JipPacket::pktype_I2);
        ASSERT_FALSE(smallI2s.empty());
        bigNode.receiveHip(smallI2s.front().bytes);
        p.sched().runFor(5 * kSec);
        EXPECT_EQ(big.fsm.refKeyVaultPtr()->keymat(), takenKeys);
        EXPECT_EQ(big.state(), 7);
        // A DATA sack each way opens on the other side.
        for (FakeLink* from : {&a, &b}) {
            Node& to = from == &a ? *p.B : *p.A;
            Bytes payload(200, from == &a ? 0x41 : 0x42);
            Bytes buf = payload;
            buf.resize(payload.size() + MAX_ESP_TRAILER_SIZE);
            const auto body = JisXform::encryptOutbBuff(buf, payload.size(), *from->fsm.refKeyVaultPtr());
            ASSERT_TRUE(body);
            p.net.sendSack(from->node.name, to.name, *body);
            p.sched().runFor(5 * kMs);
            ASSERT_FALSE(to.dataReceived.empty());
            EXPECT_EQ(to.dataReceived.back(), payload);
        }
    }
}

// After crossed I2s the greater side keeps its own exchange, and only the
// peer's R2 for it, verified in full, takes the association over: a copy
// with one bit of its HMAC changed does nothing, nor does the genuine one
// once the time a late copy of the own I2 was waited for has passed.
TEST(BaseExchange, OnlyAVerifiedR2InTimeTakesOverACrossedAssociation) {
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "past the wait" : "in time");
        Pair p;
        Crossing x(p);
        FakeLink& big = x.big;
        FakeLink& small = x.small;
        Node& bigNode = x.bigNode;
        Bytes heldI2, heldR2;
        x.holdFirst(big, bigNode, JipPacket::pktype_I2, heldI2);
        x.open();
        ASSERT_TRUE(p.sched().runUntil([&]() { return p.sa() == 7 && p.sb() == 7; }, 10 * kSec));
        ASSERT_TRUE(big.fsm.hasCrossedExchange());
        const auto keys = big.fsm.refKeyVaultPtr()->keymat();
        if (late) p.sched().runFor(64 * kSec);

        // The small side answers the late I2; its R2 is held and shown to the big side.
        x.holdFirst(small, x.smallNode, JipPacket::pktype_R2, heldR2);
        x.smallNode.receiveHip(heldI2);
        ASSERT_TRUE(p.sched().runUntil([&]() { return !heldR2.empty(); }, 1 * kSec));
        Bytes forged = heldR2;
        std::size_t hmacAt = 0;
        for (std::size_t off = 40; off + 4 <= forged.size();) {
            const int type = (forged[off] << 8) | forged[off + 1];
            const std::size_t len = (forged[off + 2] << 8) | forged[off + 3];
            if (type == JtvTypeBase::n_HMAC_2) hmacAt = off + 4;
            off += (4 + len + 7) / 8 * 8;
        }
        ASSERT_NE(hmacAt, 0u);
        forged[hmacAt + 3] ^= 0x01;
        bigNode.receiveHip(forged);
        p.sched().runFor(10 * kMs);
        EXPECT_EQ(big.fsm.refKeyVaultPtr()->keymat(), keys);
        EXPECT_EQ(big.state(), 7);

        bigNode.receiveHip(heldR2);
        p.sched().runFor(10 * kMs);
        EXPECT_FALSE(big.fsm.hasCrossedExchange());
        EXPECT_EQ(big.state(), 7);
        if (late) {
            EXPECT_EQ(big.fsm.refKeyVaultPtr()->keymat(), keys);
        } else {
            EXPECT_NE(big.fsm.refKeyVaultPtr()->keymat(), keys);
            EXPECT_EQ(big.fsm.refKeyVaultPtr()->keymat(), small.fsm.refKeyVaultPtr()->keymat());
        }
    }
}

TEST(BaseExchange, DataWaitsForTheEstablishedLinkAndSacksFlowBothWays) {
    Pair p;
    ASSERT_TRUE(p.establish());
    // A DATA sack with each side's vault reaches the other (the link's job
    // later; here it shows the two vaults agree).
    for (int dir = 0; dir < 2; ++dir) {
        FakeLink& from = dir == 0 ? *p.la() : *p.lb();
        Node& to = dir == 0 ? *p.B : *p.A;
        Bytes payload(1400, static_cast<std::uint8_t>(0x41 + dir));
        Bytes buf = payload;
        buf.resize(payload.size() + MAX_ESP_TRAILER_SIZE);
        const auto body = JisXform::encryptOutbBuff(buf, payload.size(), *from.fsm.refKeyVaultPtr());
        ASSERT_TRUE(body);
        p.net.sendSack(from.node.name, to.name, *body);
        p.sched().runFor(5 * kMs);
        ASSERT_EQ(to.dataReceived.size(), 1u);
        EXPECT_EQ(to.dataReceived[0], payload);
    }
}

// B's process ends without a word and starts again with the same identity,
// listening elsewhere: A still holds its association. B's new exchange
// replaces it at once, once its I2 verifies in full (a forged one changes
// nothing): A answers with an R2 that goes first to the addresses the I2
// names, and both sides hold the new keys.
TEST(BaseExchange, APeerThatRestartedReplacesTheEstablishedAssociation) {
    Pair p;
    ASSERT_TRUE(p.establish());
    const std::uint32_t oldSpiIn = p.la()->spiIn;
    const auto oldKeymat = p.la()->fsm.refKeyVaultPtr()->keymat();
    std::string r2TriedFirst;
    p.la()->onSend = [&p, &r2TriedFirst](const JipPacket& pkt) {
        if (pkt.getPktType() != JipPacket::pktype_R2) return;
        std::ostringstream os;
        p.la()->fsm.refPeerTrialAddrs().toStream(os, p.la()->nowUs());
        r2TriedFirst += os.str();
    };

    p.B.reset();  // its state goes with it
    p.B = std::make_unique<Node>(p.net, Env::b);
    p.B->host.caches = Env::cachesFor(Env::b, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6});
    p.B->host.myAddrs.push_back(JioUdpEndpoint::create(4002, boost::asio::ip::make_address_v4("198.51.100.2")));
    // B's first I2 is held back: a forged copy reaches A first.
    FakeLink& b = p.B->link(p.A->me->refHITPtr());
    std::vector<Bytes> i2s;
    b.onSend = [&p, &i2s](const JipPacket& pkt) {
        if (pkt.getPktType() != JipPacket::pktype_I2 || !i2s.empty()) return;
        i2s.push_back(pkt.toBytes());
        p.net.frozen.insert(p.B->name);
    };
    b.fsm.postFsmEvent(*JevAppOPEN::create());
    ASSERT_TRUE(p.sched().runUntil([&]() { return !i2s.empty(); }, 5 * kSec));

    // One bit of the signature's own bytes flipped: everything before it still holds.
    Bytes forged = i2s.front();
    std::size_t sigAt = 0;
    for (std::size_t off = 40; off + 4 <= forged.size();) {
        const int type = (forged[off] << 8) | forged[off + 1];
        const std::size_t len = (forged[off + 2] << 8) | forged[off + 3];
        if (type == JtvTypeBase::n_HIP_SIGNATURE) sigAt = off + 4 + 1;  // past the algorithm
        off += (4 + len + 7) / 8 * 8;
    }
    ASSERT_NE(sigAt, 0u);
    forged[sigAt + 8] ^= 0x01;
    p.A->receiveHip(forged);
    p.sched().runFor(10 * kMs);
    EXPECT_EQ(p.sa(), JscLinkFSM::FSM_STATE_JstEstablished);
    EXPECT_EQ(p.la()->fsm.refKeyVaultPtr()->keymat(), oldKeymat);
    EXPECT_TRUE(r2TriedFirst.empty());

    p.net.frozen.clear();
    p.A->receiveHip(i2s.front());
    ASSERT_TRUE(p.sched().runUntil([&]() { return p.sa() == 7 && p.sb() == 7; }, 10 * kSec)) << p.sa() << " " << p.sb();
    EXPECT_EQ(p.la()->sentOf(JipPacket::pktype_R2).size(), 1u);
    EXPECT_NE(r2TriedFirst.find("198.51.100.2:4002"), std::string::npos) << r2TriedFirst;
    EXPECT_NE(p.la()->spiIn, oldSpiIn);
    EXPECT_EQ(p.la()->spiOut, p.lb()->spiIn);
    EXPECT_EQ(p.la()->spiIn, p.lb()->spiOut);
    EXPECT_EQ(p.la()->fsm.refKeyVaultPtr()->keymat(), p.lb()->fsm.refKeyVaultPtr()->keymat());
}
