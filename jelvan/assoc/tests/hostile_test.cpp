// What peers send that they should not: every case ends in the specified
// status or drop, the process and the other associations carry on.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "AssocTestKit.h"
#include "JhcHmac.h"
#include "JhcPuzzle.h"
#include "JioEndpoint.h"
#include "JprLogCapture.h"
#include "JscConstants.h"
#include "JscParams.h"
#include "JprHostileR1.h"
#include "JtvValues.h"

using namespace assoctest;
using jelvan::testsupport::hostileR1;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::publicOpaqueFold;

namespace {

::testing::Environment* const gHostileEnv = ::testing::AddGlobalTestEnvironment(new Env);

// ---- editing encoded packets ---------------------------------------------------------

struct RawParam {
    std::uint16_t type;
    Bytes bytes;  // the whole parameter with padding
};

std::vector<RawParam> split(const Bytes& pkt) {
    std::vector<RawParam> out;
    std::size_t off = 40;
    while (off + 4 <= pkt.size()) {
        const std::uint16_t type = static_cast<std::uint16_t>(pkt[off] << 8 | pkt[off + 1]);
        const std::uint16_t len = static_cast<std::uint16_t>(pkt[off + 2] << 8 | pkt[off + 3]);
        const std::size_t size = (4u + len + 7u) & ~7u;
        out.push_back({type, Bytes(pkt.begin() + off, pkt.begin() + off + size)});
        off += size;
    }
    return out;
}

Bytes join(const Bytes& pkt, const std::vector<RawParam>& params) {
    Bytes out(pkt.begin(), pkt.begin() + 40);
    for (const auto& p : params) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    out[1] = static_cast<std::uint8_t>(out.size() / 8 - 1);
    return out;
}

RawParam* find(std::vector<RawParam>& ps, std::uint16_t type) {
    for (auto& p : ps) {
        if (p.type == type) return &p;
    }
    return nullptr;
}

Bytes edited(const Bytes& pkt, const std::function<void(std::vector<RawParam>&)>& edit) {
    auto ps = split(pkt);
    edit(ps);
    return join(pkt, ps);
}

Bytes without(const Bytes& pkt, std::uint16_t type) {
    return edited(pkt, [type](std::vector<RawParam>& ps) {
        ps.erase(std::remove_if(ps.begin(), ps.end(), [type](const RawParam& p) { return p.type == type; }), ps.end());
    });
}

RawParam suiteParam(std::uint16_t type, std::vector<std::uint16_t> suites) {
    const bool esp = type == 4095;
    const std::uint16_t len = static_cast<std::uint16_t>(2 * suites.size() + (esp ? 2 : 0));
    Bytes b((4u + len + 7u) & ~7u, 0);
    b[0] = static_cast<std::uint8_t>(type >> 8);
    b[1] = static_cast<std::uint8_t>(type);
    b[3] = static_cast<std::uint8_t>(len);
    std::size_t off = esp ? 6 : 4;
    for (auto s : suites) {
        b[off + 1] = static_cast<std::uint8_t>(s);
        off += 2;
    }
    return {type, b};
}

// A's genuine I2 to B, captured before B sees it.
Bytes genuineI2(Pair& p) {
    FakeLink& a = p.open();
    EXPECT_TRUE(p.sched().runUntil([&]() { return a.state() == JscLinkFSM::FSM_STATE_JstI2Sent; }, 5 * kSec));
    return a.sentOf(JipPacket::pktype_I2).at(0).bytes;
}

}  // namespace

TEST(Hostile, AForgedCloseBeforeAnAssociationIsIgnored) {
    for (std::uint32_t genus : {JscLinkIf::LINK_ORDINARY, JscLinkIf::LINK_STATIC}) {
        SCOPED_TRACE(genus);
        Pair p;
        p.net.frozen.insert(p.B->name);
        FakeLink& a = p.A->link(p.B->me->refHITPtr(), genus);
        // Claims to come from B; signed by someone else.
        const auto close = JipPacket::createBlank(JipPacket::pktype_CLOSE, Env::b->refHITPtr(), Env::a->refHITPtr());
        close->appendParam(JtvVal_ECHO_REQUEST::create(Env::a->refHITPtr()->data(), 16, true));
        const std::uint8_t mac[20] = {1, 2, 3};
        close->appendParam(JtvVal_HMAC::create(mac, 20));
        close->appendParam(JtvVal_HIP_SIGNATURE::create(*close, *Env::server));
        JprLogCapture log;
        p.A->receiveHip(close->toBytes());
        EXPECT_EQ(a.state(), JscLinkFSM::FSM_STATE_JstUnassoc);
        EXPECT_TRUE(log.contains("recv'ed CLOSE while in JstUnassoc; ignore it"));
        a.fsm.postFsmEvent(*JevAppOPEN::create());
        p.A->receiveHip(close->toBytes());
        EXPECT_EQ(a.state(), JscLinkFSM::FSM_STATE_JstI1Sent);
        EXPECT_TRUE(log.contains("recv'ed CLOSE while in JstI1Sent; ignore it"));
        p.sched().runFor(10 * kMs);
        EXPECT_EQ(a.drops, 0);
        ASSERT_TRUE(p.la());
    }
}

TEST(Hostile, AForgedCloseToAnEstablishedAssociationIsRefused) {
    Pair p;
    ASSERT_TRUE(p.establish());
    const auto close = JipPacket::createBlank(JipPacket::pktype_CLOSE, Env::b->refHITPtr(), Env::a->refHITPtr());
    close->appendParam(JtvVal_ECHO_REQUEST::create(Env::a->refHITPtr()->data(), 16, true));
    const std::uint8_t mac[20] = {1, 2, 3};
    close->appendParam(JtvVal_HMAC::create(mac, 20));
    close->appendParam(JtvVal_HIP_SIGNATURE::create(*close, *Env::server));
    const auto rx = parseBytes(close->toBytes());
    EXPECT_EQ(p.la()->fsm.handleClose(rx), RCV_BAD_HMAC);
    p.A->receiveHip(close->toBytes());
    EXPECT_EQ(p.sa(), 7);
}

TEST(Hostile, ABareUpdateIsDropped) {
    Pair p;
    ASSERT_TRUE(p.establish());
    const auto update = JipPacket::createBlank(JipPacket::pktype_UPDATE, Env::b->refHITPtr(), Env::a->refHITPtr());
    update->appendParam(JscParams::createSEQ(7, 0));
    const std::uint8_t ack[4] = {0, 0, 0, 0};
    (void)ack;
    update->appendParam(JscParams::createMY_DCPROXY(Env::server->refHITPtr()));
    JprLogCapture log;
    p.A->receiveHip(update->toBytes());
    EXPECT_TRUE(log.contains("drop UPDATE outside this association's META sack"));
    EXPECT_TRUE(p.la()->fsm.refUpdateMgr().refUID2Acks().empty());
    EXPECT_FALSE(p.la()->peerProxy);
    EXPECT_EQ(p.sa(), 7);

    // Nor does one move a responder from R2-SENT to ESTABLISHED.
    Pair q;
    q.open();
    ASSERT_TRUE(q.sched().runUntil([&]() { return q.sb() == JscLinkFSM::FSM_STATE_JstR2Sent; }, 5 * kSec));
    q.net.frozen.insert(q.A->name);
    const auto u2 = JipPacket::createBlank(JipPacket::pktype_UPDATE, Env::a->refHITPtr(), Env::b->refHITPtr());
    u2->appendParam(JscParams::createSEQ(1, 0));
    q.B->receiveHip(u2->toBytes());
    EXPECT_EQ(q.sb(), JscLinkFSM::FSM_STATE_JstR2Sent);
}

TEST(Hostile, AnR1WithKAbove28IsRefusedWithoutASearch) {
    Pair p;
    p.net.frozen.insert(p.B->name);
    FakeLink& a = p.open();
    JprLogCapture log;
    const Bytes r1 = hostileR1(Env::b, Env::a->refHITPtr(), 29, true);
    EXPECT_EQ(a.fsm.processR1(parseBytes(r1)), RCV_PUZZLE_UNSOLVED);
    EXPECT_TRUE(log.contains("puzzle difficulty K=29 above 28 refused"));
    p.A->receiveHip(r1);
    EXPECT_EQ(a.state(), JscLinkFSM::FSM_STATE_JstEFailed);
    EXPECT_TRUE(a.jobs.empty());
}

TEST(Hostile, AnR1WithoutR1CounterIsRefused) {
    Pair p;
    p.net.frozen.insert(p.B->name);
    FakeLink& a = p.open();
    const Bytes r1 = hostileR1(Env::b, Env::a->refHITPtr(), 1, false);
    EXPECT_EQ(a.fsm.processR1(parseBytes(r1)), RCV_MISSING_PARAM);
    p.A->receiveHip(r1);
    EXPECT_EQ(a.state(), JscLinkFSM::FSM_STATE_JstEFailed);
    EXPECT_TRUE(a.jobs.empty());
    // The same R1 with its counter goes on to the puzzle.
    Pair q;
    q.net.frozen.insert(q.B->name);
    FakeLink& c = q.open();
    EXPECT_EQ(c.fsm.processR1(parseBytes(hostileR1(Env::b, Env::a->refHITPtr(), 1, true))), RCV_PUZZLE_PENDING);
}

TEST(Hostile, GarbageAfterAValidHeaderIsDropped) {
    Pair p;
    ASSERT_TRUE(p.establish());
    const Bytes i2 = p.la()->sentOf(JipPacket::pktype_I2).at(0).bytes;
    std::mt19937 rng(7);
    Bytes garbage(i2.begin(), i2.begin() + 40);
    for (int i = 0; i < 200; ++i) garbage.push_back(static_cast<std::uint8_t>(rng()));
    garbage[1] = static_cast<std::uint8_t>(garbage.size() / 8 - 1);
    Bytes trailing = i2;
    trailing.insert(trailing.end(), 24, 0xEE);  // past the header's length
    Bytes truncated(i2.begin(), i2.begin() + i2.size() - 9);
    for (const Bytes& bad : {garbage, trailing, truncated}) p.B->receiveHip(bad);
    EXPECT_GE(p.B->undecodable, 2);
    EXPECT_EQ(p.sb(), 7);
    EXPECT_EQ(p.sa(), 7);
}

TEST(Hostile, AnI1FloodFromRandomHitsLeavesNothingBehind) {
    Pair p;
    std::mt19937 rng(11);
    std::size_t r1s = 0;
    const std::size_t logBefore = p.net.log.size();
    for (int i = 0; i < 2000; ++i) {
        std::uint8_t h[16];
        for (auto& b : h) b = static_cast<std::uint8_t>(rng());
        h[0] = 0x80;
        const auto i1 = JipPacket::createBlank(JipPacket::pktype_I1, JipHIT::create(h), Env::b->refHITPtr());
        p.B->receiveHip(i1->toBytes());
    }
    for (std::size_t i = logBefore; i < p.net.log.size(); ++i) {
        if (p.net.log[i].type == JipPacket::pktype_R1) ++r1s;
    }
    EXPECT_EQ(r1s, 2000u);  // each answered by a copy of the stock R1
    EXPECT_TRUE(p.B->links.empty());
    p.sched().runFor(100 * kMs);
    EXPECT_TRUE(p.B->links.empty());
    // A real peer still gets through.
    ASSERT_TRUE(p.establish());
}

TEST(Hostile, AnUnsolicitedI2FromAnOwnHitMakesNoLink) {
    Pair p;
    // A's genuine I2, readdressed as if B had sent it to itself.
    const Bytes i2 = genuineI2(p);
    Bytes selfI2 = i2;
    std::copy(Env::b->refHITPtr()->data(), Env::b->refHITPtr()->data() + 16, selfI2.begin() + 8);
    Pair q;
    JprLogCapture log;
    q.B->receiveHip(selfI2);
    EXPECT_TRUE(q.B->links.empty());
    EXPECT_TRUE(log.contains("drop unsolicited I2 whose sender HIT"));
}

TEST(Hostile, I2ChecksReturnTheirStatus) {
    Pair p;
    const Bytes i2 = genuineI2(p);
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        int status;
    };
    const std::vector<Case> cases = {
        {"genuine", [&]() { return i2; }, RCV_OK},
        {"addressed to another HIT", [&]() {
             Bytes b = i2;
             std::copy(Env::server->refHITPtr()->data(), Env::server->refHITPtr()->data() + 16, b.begin() + 24);
             return b;
         }, RCV_NOT_FOR_ME},
        {"no DIFFIE_HELLMAN", [&]() { return without(i2, 513); }, RCV_MISSING_PARAM},
        {"DH group 7", [&]() {
             return edited(i2, [](std::vector<RawParam>& ps) { find(ps, 513)->bytes[4] = 7; });
         }, RCV_BAD_DH_GROUP},
        {"no SOLUTION", [&]() { return without(i2, 321); }, RCV_MISSING_PARAM},
        {"SOLUTION of a puzzle never issued (K 4)", [&]() {
             return edited(i2, [](std::vector<RawParam>& ps) { find(ps, 321)->bytes[4] = 4; });
         }, RCV_BAD_SOLUTION},
        {"HIP_TRANSFORM names two suites", [&]() {
             return edited(i2, [](std::vector<RawParam>& ps) { *find(ps, 577) = suiteParam(577, {1, 2}); });
         }, RCV_HIP_SUITE_NOT_EXACT},
        {"ESP_TRANSFORM names two suites", [&]() {
             return edited(i2, [](std::vector<RawParam>& ps) { *find(ps, 4095) = suiteParam(4095, {1, 2}); });
         }, RCV_ESP_SUITE_NOT_EXACT},
        {"ENCRYPTED altered", [&]() {
             return edited(i2, [](std::vector<RawParam>& ps) { find(ps, 641)->bytes[8] ^= 0x01; });
         }, RCV_BAD_ENCRYPTED},
        {"HMAC altered", [&]() {
             return edited(i2, [](std::vector<RawParam>& ps) { find(ps, 61505)->bytes[23] ^= 0x01; });
         }, RCV_BAD_HMAC},
        {"no HMAC", [&]() { return without(i2, 61505); }, RCV_MISSING_PARAM},
        {"signature altered", [&]() {
             return edited(i2, [](std::vector<RawParam>& ps) { find(ps, 61697)->bytes[10] ^= 0x01; });
         }, RCV_BAD_SIGNATURE},
        {"no HIP_SIGNATURE", [&]() { return without(i2, 61697); }, RCV_MISSING_PARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair q;
        FakeLink& b = q.B->link(Env::a->refHITPtr());
        const auto pkt = parseBytes(c.make());
        ASSERT_TRUE(pkt);
        EXPECT_EQ(b.fsm.processI2(pkt), c.status);
        EXPECT_EQ(b.fsm.refKeyVaultPtr() != nullptr, c.status == RCV_OK);  // nothing kept unless accepted
    }
    // An ESP_TRANSFORM sharing no suite with the responder.
    Pair q;
    q.B->host.espMask = 1u << 6;
    FakeLink& b = q.B->link(Env::a->refHITPtr());
    EXPECT_EQ(b.fsm.processI2(parseBytes(i2)), RCV_MISSING_PARAM);
}

namespace {

// A SOLUTION (as on the wire) whose J solves `bits` bits of its I for A and
// B, and not `notBits` when that is more.
void resolve(Bytes& sol, unsigned bits, unsigned notBits) {
    for (;;) {
        JhcPuzzle::Search search(sol.data() + 8, *Env::a->refHITPtr(), *Env::b->refHITPtr(), bits);
        while (!search.step(1u << 16)) {
        }
        if (notBits > bits && JhcPuzzle::check(sol.data() + 8, *Env::a->refHITPtr(), *Env::b->refHITPtr(),
                                               search.j(), notBits)) {
            continue;
        }
        std::copy(search.j(), search.j() + 8, sol.begin() + 16);
        return;
    }
}

}  // namespace

// An I2 answers only the puzzle B issued where it comes from, for A and at
// the K it names: any other is refused for its puzzle (15) before the budget
// of full checks is asked and before any Diffie-Hellman. The one B issued is
// taken from that address under another port (a NAT's new mapping) too,
// and at the harder K B offers under load.
TEST(Hostile, AnI2AnswersOnlyThePuzzleIssuedWhereItComesFrom) {
    const auto there = JioUdpEndpoint::create(4242, boost::asio::ip::make_address_v4("198.51.100.77"));
    const auto natted = JioUdpEndpoint::create(61000, boost::asio::ip::make_address_v4("198.51.100.77"));
    const auto elsewhere = JioUdpEndpoint::create(4242, boost::asio::ip::make_address_v4("198.51.100.78"));
    const auto all = JipR1CacheSet::SuiteSet{1, 2, 3, 4, 5, 6};
    const auto caches = Ids::cachesFor(Env::b, all, all, {16});
    using Edit = std::function<void(Bytes& solution)>;
    struct Case {
        const char* name;
        std::uint8_t offerK;
        Edit edit;  // of the SOLUTION parameter's bytes
        JioAddr::Ptr from;
        int status;
    };
    const Edit none = [](Bytes&) {};
    const std::vector<Case> cases = {
        {"from where its R1 went", 0, none, there, RCV_OK},
        {"from there under another port", 0, none, natted, RCV_OK},
        {"from another address", 0, none, elsewhere, RCV_BAD_SOLUTION},
        {"through the overlay", 0, none, JioAddr::Ptr(), RCV_BAD_SOLUTION},
        {"I and opaque made up from its R1's", 0,
         [](Bytes& sol) {
             const JipHIT& a = *Env::a->refHITPtr();
             const JipHIT& b = *Env::b->refHITPtr();
             const std::uint16_t opaque = static_cast<std::uint16_t>(sol[6] | sol[7] << 8);
             const std::uint16_t secret =
                 static_cast<std::uint16_t>(opaque ^ publicOpaqueFold(a, b, sol.data() + 8));
             for (int i = 8; i < 16; ++i) sol[i] ^= 0x5A;
             const std::uint16_t made =
                 static_cast<std::uint16_t>(publicOpaqueFold(a, b, sol.data() + 8) ^ secret);
             sol[6] = static_cast<std::uint8_t>(made);
             sol[7] = static_cast<std::uint8_t>(made >> 8);
             resolve(sol, sol[4], 0);
         },
         there, RCV_BAD_SOLUTION},
        {"the harder K as issued", 16, none, there, RCV_OK},
        {"the harder puzzle claimed at K 5", 16,
         [](Bytes& sol) {
             sol[4] = 5;
             resolve(sol, 5, 0);
         },
         there, RCV_BAD_SOLUTION},
        {"the harder puzzle solved for 5 bits", 16, [](Bytes& sol) { resolve(sol, 5, 16); }, there,
         RCV_BAD_SOLUTION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        p.B->host.caches = caches;
        p.B->i1From = there;
        p.B->offerK = c.offerK;
        Bytes i2 = genuineI2(p);
        auto params = split(i2);
        ASSERT_TRUE(find(params, 321));
        EXPECT_EQ(find(params, 321)->bytes[4], c.offerK ? c.offerK : 5);  // the K A was offered and solved
        i2 = edited(i2, [&c](std::vector<RawParam>& ps) { c.edit(find(ps, 321)->bytes); });
        Pair q;
        q.B->host.caches = caches;
        FakeLink& b = q.B->link(Env::a->refHITPtr());
        JprLogCapture log;
        EXPECT_EQ(b.fsm.processI2(JipPacket::parseIntBuf(std::make_shared<Bytes>(i2), c.from, nullptr, 0)), c.status);
        const bool refused = c.status == RCV_BAD_SOLUTION;
        EXPECT_EQ(q.B->host.refusedPuzzles, refused ? 1 : 0);
        EXPECT_EQ(q.B->host.budgetAsked, refused ? 0 : 1);
        EXPECT_EQ(log.contains("is not one we issued there"), refused) << log.text();
    }
}

// Only the I2 that starts an exchange teaches where the peer is. A copy of
// it from another address, while the R2 is out or once the association is
// up, proves nothing about its sender and teaches nothing.
TEST(Hostile, OnlyTheFirstI2OfAnExchangeTeachesAnAddress) {
    const auto from = JioUdpEndpoint::create(4242, boost::asio::ip::make_address_v4("198.51.100.77"));
    const auto i2From = [&from](const Bytes& bytes) {
        return JipPacket::parseIntBuf(std::make_shared<Bytes>(bytes), from, nullptr, 0);
    };
    const auto knows = [](FakeLink& l) {
        std::ostringstream os;
        l.peerAddrs.toStream(os, l.nowUs());
        return os.str().find("198.51.100.77:4242") != std::string::npos;
    };
    struct Case {
        const char* name;
        int state;  // the responder's state when the I2 comes (JstUnassoc: no link yet)
        bool learns;
    };
    const Case cases[] = {
        {"the first I2", JscLinkFSM::FSM_STATE_JstUnassoc, true},
        {"a copy while the R2 is out", JscLinkFSM::FSM_STATE_JstR2Sent, false},
        {"a copy once established", JscLinkFSM::FSM_STATE_JstEstablished, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        const bool fresh = c.state == JscLinkFSM::FSM_STATE_JstUnassoc;
        // The I2 comes from where the I1 came from: its puzzle was issued there.
        if (fresh) p.B->i1From = from;
        const Bytes i2 = genuineI2(p);
        if (!fresh) {
            ASSERT_TRUE(p.sched().runUntil([&]() { return p.sb() == c.state; }, 5 * kSec));
        }
        FakeLink& b = fresh ? p.B->link(Env::a->refHITPtr()) : *p.lb();
        b.fsm.postFsmEvent(JscEventFactory::createRecvEvent(i2From(i2)));
        EXPECT_EQ(knows(b), c.learns);
        EXPECT_EQ(b.state(), fresh ? JscLinkFSM::FSM_STATE_JstR2Sent : c.state);
    }
}

// The same for the R2: the one that completes the exchange teaches its
// source; a copy once the association is up does not.
TEST(Hostile, OnlyTheR2ThatEndsTheExchangeTeachesAnAddress) {
    const auto from = JioUdpEndpoint::create(4242, boost::asio::ip::make_address_v4("198.51.100.78"));
    for (const bool established : {false, true}) {
        SCOPED_TRACE(established ? "a copy once established" : "the R2 that ends the exchange");
        Pair p;
        p.open();
        // The responder has answered; its R2 is still on its way.
        ASSERT_TRUE(p.sched().runUntil([&]() { return p.sb() == JscLinkFSM::FSM_STATE_JstR2Sent; }, 5 * kSec));
        const Bytes r2 = p.lb()->sentOf(JipPacket::pktype_R2).at(0).bytes;
        if (established) {
            ASSERT_TRUE(p.sched().runUntil([&]() { return p.sa() == JscLinkFSM::FSM_STATE_JstEstablished; }, kSec));
        }
        FakeLink& a = *p.la();
        a.fsm.postFsmEvent(JscEventFactory::createRecvEvent(
            JipPacket::parseIntBuf(std::make_shared<Bytes>(r2), from, nullptr, 0)));
        EXPECT_EQ(a.state(), JscLinkFSM::FSM_STATE_JstEstablished);
        std::ostringstream os;
        a.peerAddrs.toStream(os, a.nowUs());
        EXPECT_EQ(os.str().find("198.51.100.78:4242") != std::string::npos, !established) << os.str();
    }
}

// Once established, a byte-exact copy of the accepted I2 gets the R2 that
// answered it again, to the address the copy came from and nowhere else, at
// most once a second (the edge stepped exactly), and the association keeps
// its addresses. An I2 under the same keys that is not that copy gets none.
TEST(Hostile, ACopyOfTheAcceptedI2OnceEstablishedGetsItsR2OnceASecond) {
    const auto from = JioUdpEndpoint::create(4242, boost::asio::ip::make_address_v4("198.51.100.77"));
    const auto other = JioUdpEndpoint::create(4243, boost::asio::ip::make_address_v4("198.51.100.79"));
    const auto i2From = [](const Bytes& bytes, const JioAddr::Ptr& addr) {
        return JipPacket::parseIntBuf(std::make_shared<Bytes>(bytes), addr, nullptr, 0);
    };
    Pair p;
    const Bytes i2 = genuineI2(p);
    ASSERT_TRUE(p.sched().runUntil([&]() { return p.sa() == 7 && p.sb() == 7; }, 10 * kSec));
    FakeLink& b = *p.lb();
    const Bytes r2 = b.sentOf(JipPacket::pktype_R2).back().bytes;
    const std::uint32_t spiIn = b.spiIn;
    // Another I2 of A under the same keys (a later EPOCH_TIME): not the copy.
    p.sched().runFor(10 * kMs);
    const JipPacket::Ptr rebuilt = p.la()->fsm.buildPacket(JipPacket::pktype_I2);
    ASSERT_TRUE(rebuilt);
    ASSERT_NE(rebuilt->toBytes(), i2);
    const auto knows = [&b](const JioAddr::Ptr& a) {
        std::ostringstream os;
        b.peerAddrs.toStream(os, b.nowUs());
        b.fsm.refPeerTrialAddrs().toStream(os, b.nowUs());
        return os.str().find(a->toString()) != std::string::npos;
    };

    struct Step {
        const char* name;
        std::int64_t afterUs;  // stepped before the packet comes
        Bytes bytes;
        JioAddr::Ptr addr;
        const char* answeredTo;  // "" the peer's own way, nullptr no R2
    } const steps[] = {
        {"the copy from another address", 0, i2, from, "from"},
        {"a second copy at once", 0, i2, from, nullptr},
        {"a copy from a third address within the second", kSec - 1, i2, other, nullptr},
        {"a copy a second after the answer", 1, i2, other, "other"},
        {"another I2 under the same keys", 2 * kSec, rebuilt->toBytes(), from, nullptr},
        {"a copy that came without an address", 0, i2, JioAddr::Ptr(), ""},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        p.sched().runFor(st.afterUs);
        const std::size_t before = b.sent.size();
        JprLogCapture log(JLL_DEBUG);
        b.fsm.postFsmEvent(JscEventFactory::createRecvEvent(i2From(st.bytes, st.addr)));
        EXPECT_TRUE(log.contains("duplicated msg received")) << log.text();
        const std::vector<SentPkt> now(b.sent.begin() + static_cast<std::ptrdiff_t>(before), b.sent.end());
        if (!st.answeredTo) {
            EXPECT_TRUE(now.empty());
        } else {
            ASSERT_EQ(now.size(), 1u);
            EXPECT_EQ(now[0].type, JipPacket::pktype_R2);
            EXPECT_EQ(now[0].bytes, r2);  // the same R2
            const std::string to = std::string(st.answeredTo) == "from"    ? from->toString()
                                   : std::string(st.answeredTo) == "other" ? other->toString()
                                                                           : std::string();
            EXPECT_EQ(now[0].to, to);
        }
        EXPECT_EQ(b.state(), JscLinkFSM::FSM_STATE_JstEstablished);
        EXPECT_EQ(b.spiIn, spiIn);
        EXPECT_FALSE(knows(from));
        EXPECT_FALSE(knows(other));
    }
    EXPECT_EQ(p.sa(), 7);
}

// Once established, an I2 whose puzzle solution or Diffie-Hellman value was
// changed on the way is refused, and never in silence: a line through the
// drop log says so, and nothing is sent or changed.
TEST(Hostile, AChangedI2OnceEstablishedIsDroppedWithALine) {
    Pair p;
    const Bytes i2 = genuineI2(p);
    ASSERT_TRUE(p.sched().runUntil([&]() { return p.sa() == 7 && p.sb() == 7; }, 10 * kSec));
    FakeLink& b = *p.lb();
    const std::uint32_t spiIn = b.spiIn;
    const auto flipped = [&i2](std::uint16_t type, std::size_t at) {
        return edited(i2, [type, at](std::vector<RawParam>& ps) {
            RawParam* param = find(ps, type);
            ASSERT_TRUE(param);
            ASSERT_LT(at, param->bytes.size());
            param->bytes[at] ^= 0x5a;
        });
    };
    struct Case {
        const char* name;
        Bytes bytes;
    } const cases[] = {
        {"the solution's J changed", flipped(321, 4 + 12 + 3)},
        {"the Diffie-Hellman public value changed", flipped(513, 4 + 3 + 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = b.sent.size();
        JprLogCapture log(JLL_NOTICE);
        b.fsm.postFsmEvent(JscEventFactory::createRecvEvent(
            JipPacket::parseIntBuf(std::make_shared<Bytes>(c.bytes), JioAddr::Ptr(), nullptr, 0)));
        EXPECT_TRUE(log.contains("illegal I2 received")) << log.text();
        EXPECT_EQ(b.sent.size(), before);
        EXPECT_EQ(b.state(), JscLinkFSM::FSM_STATE_JstEstablished);
        EXPECT_EQ(b.spiIn, spiIn);
    }
    EXPECT_EQ(p.sa(), 7);
}

// While the R2 is out, an I2 under the same keys that is not the first one
// (A rebuilt it) gets a fresh R2, as the state table says; once established
// it is that I2 whose copies get the R2 again.
TEST(Hostile, TheI2LastAnsweredInR2SentIsTheOneWhoseCopiesAreAnswered) {
    Pair p;
    const Bytes first = genuineI2(p);
    ASSERT_TRUE(p.sched().runUntil([&]() { return p.sb() == JscLinkFSM::FSM_STATE_JstR2Sent; }, 5 * kSec));
    p.sched().runFor(10 * kMs);
    const Bytes rebuilt = p.la()->fsm.buildPacket(JipPacket::pktype_I2)->toBytes();
    ASSERT_NE(rebuilt, first);
    FakeLink& b = *p.lb();
    b.fsm.postFsmEvent(JscEventFactory::createRecvEvent(parseBytes(rebuilt)));
    ASSERT_EQ(b.sentOf(JipPacket::pktype_R2).size(), 2u);
    ASSERT_TRUE(p.sched().runUntil([&]() { return p.sb() == JscLinkFSM::FSM_STATE_JstEstablished; }, 5 * kSec));
    const Bytes lastR2 = b.sentOf(JipPacket::pktype_R2).back().bytes;
    b.fsm.postFsmEvent(JscEventFactory::createRecvEvent(parseBytes(first)));
    EXPECT_EQ(b.sentOf(JipPacket::pktype_R2).size(), 2u);
    b.fsm.postFsmEvent(JscEventFactory::createRecvEvent(parseBytes(rebuilt)));
    ASSERT_EQ(b.sentOf(JipPacket::pktype_R2).size(), 3u);
    EXPECT_EQ(b.sentOf(JipPacket::pktype_R2).back().bytes, lastR2);
}

// Copies of an I2 the responder answered are known by their bytes before
// any public-key work (the certificate service stands for it: it is asked
// after the Diffie-Hellman value and the decryption, before HMAC and
// signature). While the R2 is out, a copy gets a fresh R2 at most once per
// kR2SentCopyAnswerEveryUs since the last one (the edge stepped exactly);
// once established, the kept R2 at most once a second; an I2 of that
// exchange that is no copy changes nothing and costs nothing either.
TEST(Hostile, CopiesOfAnAnsweredI2CostNoPublicKeyWork) {
    CertPair p;
    const Bytes i2 = genuineI2(p);
    ASSERT_TRUE(p.sched().runUntil([&]() { return p.sb() == JscLinkFSM::FSM_STATE_JstR2Sent; }, 5 * kSec));
    FakeLink& b = *p.lb();
    const int examined = p.B->host.cert.examined;
    ASSERT_GE(examined, 1);
    const auto r2s = [&b]() { return b.sentOf(JipPacket::pktype_R2).size(); };
    const auto copies = [&b](const Bytes& bytes, int n) {
        for (int i = 0; i < n; ++i) b.fsm.postFsmEvent(JscEventFactory::createRecvEvent(parseBytes(bytes)));
    };
    const std::int64_t r2At = b.sentOf(JipPacket::pktype_R2).back().atUs;
    struct Step {
        const char* name;
        std::int64_t atUs;  // since the R2, or 0 for now
        int copies;
        std::size_t r2sAfter;
        int state;
    } const steps[] = {
        {"a stream of copies while the R2 is out", 0, 200, 1, JscLinkFSM::FSM_STATE_JstR2Sent},
        {"a copy just before the interval has passed", kR2SentCopyAnswerEveryUs - 1, 1, 1,
         JscLinkFSM::FSM_STATE_JstR2Sent},
        {"a copy once it has passed: a fresh R2", kR2SentCopyAnswerEveryUs, 5, 2, JscLinkFSM::FSM_STATE_JstR2Sent},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        if (st.atUs) p.sched().runFor(r2At + st.atUs - p.sched().nowUs());
        copies(i2, st.copies);
        EXPECT_EQ(r2s(), st.r2sAfter);
        EXPECT_EQ(b.state(), st.state);
        EXPECT_EQ(p.B->host.cert.examined, examined);
    }
    ASSERT_TRUE(p.sched().runUntil([&]() { return p.sb() == JscLinkFSM::FSM_STATE_JstEstablished; }, 5 * kSec));
    const std::uint32_t spiIn = b.spiIn;
    copies(i2, 200);
    EXPECT_EQ(r2s(), 3u);  // the kept R2, once
    EXPECT_EQ(p.B->host.cert.examined, examined);

    // I2s of the same exchange that are no copy: A's I2 rebuilt (a later
    // EPOCH_TIME), and one altered on the way. They can change nothing and
    // cost no public-key work either; neither gets an R2.
    const Bytes rebuilt = p.la()->fsm.buildPacket(JipPacket::pktype_I2)->toBytes();
    ASSERT_NE(rebuilt, i2);
    copies(rebuilt, 50);
    copies(edited(i2, [](std::vector<RawParam>& ps) { find(ps, 61505)->bytes[23] ^= 0x01; }), 50);
    EXPECT_EQ(p.B->host.cert.examined, examined);
    EXPECT_EQ(r2s(), 3u);
    EXPECT_EQ(b.state(), JscLinkFSM::FSM_STATE_JstEstablished);
    EXPECT_EQ(b.spiIn, spiIn);
    EXPECT_EQ(p.sa(), JscLinkFSM::FSM_STATE_JstEstablished);
}

TEST(Hostile, AnI2WithoutMyDcProxyEndsOnlyThatLink) {
    Pair p;
    const Bytes i2 = genuineI2(p);
    // HMAC and signature are made again, so only MY_DCPROXY is missing.
    const auto bare = parseBytes(without(without(without(i2, 34504), 61505), 61697));
    ASSERT_TRUE(bare);
    const auto rebuilt = JipPacket::createBlank(JipPacket::pktype_I2, Env::a->refHITPtr(), Env::b->refHITPtr());
    bare->setInbTLVs2OutbExtReady();
    for (const auto& v : bare->paramsByType()) rebuilt->appendParam(v);
    rebuilt->appendParam(JhcHmac::createHMAC(*rebuilt, *p.la()->fsm.refKeyVaultPtr()));
    rebuilt->appendParam(JtvVal_HIP_SIGNATURE::create(*rebuilt, *Env::a));
    Pair q;
    JprLogCapture log;
    q.B->receiveHip(rebuilt->toBytes());
    EXPECT_TRUE(log.contains("processI2: MY_DCPROXY TLV missing."));
    EXPECT_TRUE(log.contains("JpcException thrown ["));
    q.sched().runFor(10 * kMs);
    EXPECT_TRUE(q.B->links.empty());
}

TEST(Hostile, AnExceptionInAReactionEndsThatLinkOnly) {
    struct Case {
        const char* name;
        std::function<void(const JipPacket&)> thrower;
        const char* line;
    };
    const Case cases[] = {
        {"JpcException", [](const JipPacket& pkt) {
             if (pkt.getPktType() == JipPacket::pktype_I2) throw JpcException("link.cpp", 12, "send failed");
         }, "JpcException thrown [L:"},
        {"std::exception", [](const JipPacket& pkt) {
             if (pkt.getPktType() == JipPacket::pktype_I2) throw std::runtime_error("boom");
         }, "exception is thrown in State Machine [L:"},
        {"anything else", [](const JipPacket& pkt) {
             if (pkt.getPktType() == JipPacket::pktype_I2) throw 42;
         }, "'unknown exception'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        JprLogCapture log;
        FakeLink& a = p.A->link(p.B->me->refHITPtr());
        a.onSend = c.thrower;
        a.fsm.postFsmEvent(*JevAppOPEN::create());
        ASSERT_TRUE(p.sched().runUntil([&]() { return !p.la(); }, 5 * kSec));
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        // The process and the other side carry on.
        Pair q;
        EXPECT_TRUE(q.establish());
    }
}

TEST(Hostile, AnExceptionInAnUpdateTimerEndsThatLinkOnly) {
    Pair p;
    ASSERT_TRUE(p.establish());
    FakeLink& a = *p.la();
    p.net.frozen.insert(p.B->name);
    a.fsm.refUpdateMgr().queueUpdate(nullptr, 0);
    // The second attempt runs from the request's own timer and throws.
    a.onSend = [](const JipPacket&) { throw JpcException("link.cpp", 7, "no sack"); };
    JprLogCapture log;
    ASSERT_TRUE(p.sched().runUntil([&]() { return !p.la(); }, 2 * kSec));
    EXPECT_TRUE(log.contains("JpcException thrown [L:"));
}

TEST(Hostile, APuzzleIsSolvedOffTheThreadAndALostJobIsReplaced) {
    Pair p;
    FakeLink& a = p.A->link(p.B->me->refHITPtr(), JscLinkIf::LINK_STATIC);
    a.puzzleDelayUs = -1;  // the worker never answers
    a.fsm.postFsmEvent(*JevAppOPEN::create());
    p.sched().runFor(100 * kMs);
    EXPECT_EQ(a.jobs.size(), 1u);
    EXPECT_TRUE(a.fsm.isPuzzlePending());
    EXPECT_EQ(a.state(), JscLinkFSM::FSM_STATE_JstI1Sent);
    // R1s to the re-sent I1s (0.5, 1.5, 3.5, 7.5 s) wait while the job is young...
    p.sched().runFor(8 * kSec);
    EXPECT_EQ(a.jobs.size(), 1u);
    EXPECT_EQ(a.state(), JscLinkFSM::FSM_STATE_JstI1Sent);
    // ...the R1 to the I1 at 15.5 s starts a new one, which is answered.
    a.puzzleDelayUs = 2 * kMs;
    ASSERT_TRUE(p.sched().runUntil([&]() { return p.sa() == 7; }, 12 * kSec));
    EXPECT_EQ(a.jobs.size(), 2u);
}

TEST(Hostile, APuzzleJobThatCannotBeQueuedFailsTheExchange) {
    Pair p;
    FakeLink& a = p.A->link(p.B->me->refHITPtr());
    a.refusePuzzleJobs = true;
    a.fsm.postFsmEvent(*JevAppOPEN::create());
    ASSERT_TRUE(p.sched().runUntil([&]() { return a.state() == JscLinkFSM::FSM_STATE_JstEFailed; }, kSec));
}
