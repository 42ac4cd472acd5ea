// The UPDATE manager between two established machines: heartbeats and
// their acknowledgements, a frozen peer, DC proxy changes, address
// announcements, the epoch rule and the certificate re-check.
#include <gtest/gtest.h>

#include <algorithm>

#include "AssocTestKit.h"
#include "JprLogCapture.h"
#include "JscConstants.h"
#include "JscParams.h"
#include "JioEndpoint.h"
#include "JipTestKit.h"
#include "JtvValues.h"

using namespace assoctest;
using jelvan::testsupport::JprLogCapture;

namespace {

::testing::Environment* const gUpdateEnv = ::testing::AddGlobalTestEnvironment(new Env);

struct UpdateInfo {
    std::int64_t atUs;
    bool hasSeq;
    std::uint32_t seq;
    std::uint16_t flags;
    std::set<std::uint32_t> acks;
    JipPacket::Ptr pkt;
};

std::vector<UpdateInfo> updatesOf(const FakeLink& l) {
    std::vector<UpdateInfo> out;
    for (const auto& s : l.sentOf(JipPacket::pktype_UPDATE)) {
        EXPECT_TRUE(s.inMeta);
        UpdateInfo u{s.atUs, false, 0, 0, {}, parseBytes(s.bytes)};
        if (const auto seq = u.pkt->getParam(JtvTypes::SEQ)) u.hasSeq = JscParams::readSEQ(*seq, u.seq, u.flags);
        if (const auto ack = u.pkt->getParam(JtvTypes::ACK)) u.acks = *JscParams::getUpdateIdsPtr(*ack);
        out.push_back(u);
    }
    return out;
}

JscLinkFSM::TlvQListPtr dcProxyList(const JipHIT::ConstPtr& hit) {
    auto l = std::make_shared<JscLinkFSM::TlvQList>();
    l->push_back(JscParams::createMY_DCPROXY(hit));
    return l;
}

}  // namespace

TEST(UpdateMgr, HeartbeatsEverySeventeenToNineteenSecondsAcknowledgedWithin200Ms) {
    Pair p;
    ASSERT_TRUE(p.establish());
    p.sched().runFor(120 * kSec);
    ASSERT_EQ(p.sa(), 7);
    ASSERT_EQ(p.sb(), 7);
    // Whichever side's idle timer ends first sends the heartbeat; the
    // other's acknowledgement restarts both idle timers.
    struct Beat {
        UpdateInfo u;
        const FakeLink* from;
    };
    std::vector<Beat> beats;
    for (const FakeLink* l : {p.la(), p.lb()}) {
        for (const auto& u : updatesOf(*l)) {
            if (u.hasSeq) beats.push_back({u, l});
        }
    }
    std::sort(beats.begin(), beats.end(), [](const Beat& x, const Beat& y) { return x.u.atUs < y.u.atUs; });
    ASSERT_GE(beats.size(), 6u);
    for (std::size_t i = 1; i < beats.size(); ++i) {
        const std::int64_t gap = beats[i].u.atUs - beats[i - 1].u.atUs;
        EXPECT_GE(gap, 17001 * kMs) << i;
        EXPECT_LE(gap, 19250 * kMs) << i;  // the idle timer restarts when the ACK arrives
    }
    for (const Beat& beat : beats) {
        const FakeLink& peer = beat.from == p.la() ? *p.lb() : *p.la();
        bool acked = false;
        for (const auto& t : updatesOf(peer)) {
            if (t.acks.count(beat.u.seq) && t.atUs >= beat.u.atUs && t.atUs - beat.u.atUs <= 205 * kMs) acked = true;
        }
        EXPECT_TRUE(acked) << "heartbeat " << beat.u.seq;
    }
    EXPECT_EQ(p.la()->fsm.refUpdateMgr().requestCount(), 0u);
    EXPECT_EQ(p.lb()->fsm.refUpdateMgr().requestCount(), 0u);
}

// Each end arms its idle timer when an acknowledgement goes out or comes
// in, a transit time apart. The next heartbeat must still come from either
// end: over many rounds both send a fair share, on a fast path and a slow one.
TEST(UpdateMgr, EitherEndSendsHeartbeats) {
    for (const std::int64_t latencyUs : {std::int64_t{150}, 40 * kMs}) {
        SCOPED_TRACE("one-way latency " + std::to_string(latencyUs) + " us");
        Pair p;
        p.net.latencyUs = latencyUs;
        ASSERT_TRUE(p.establish());
        p.sched().runFor(40 * 19 * kSec);
        ASSERT_EQ(p.sa(), 7);
        ASSERT_EQ(p.sb(), 7);
        std::size_t beats[2] = {0, 0};
        for (int side = 0; side < 2; ++side) {
            for (const auto& u : updatesOf(side == 0 ? *p.la() : *p.lb())) beats[side] += u.hasSeq ? 1 : 0;
        }
        const std::size_t total = beats[0] + beats[1];
        ASSERT_GE(total, 38u);
        EXPECT_GE(beats[0], total / 3) << "initiator sent " << beats[0] << " of " << total;
        EXPECT_GE(beats[1], total / 3) << "responder sent " << beats[1] << " of " << total;
    }
}

// With the timers divided (as the network tests do), heartbeats and a
// frozen peer's attempts keep their shape, each step divided.
TEST(UpdateMgr, DividedTimersKeepTheHeartbeatsShape) {
    Pair p;
    p.A->host.timerValues = p.B->host.timerValues = JscTimers().dividedBy(5);
    ASSERT_TRUE(p.establish());
    p.sched().runFor(30 * kSec);
    std::vector<std::int64_t> beats;
    for (const FakeLink* l : {p.la(), p.lb()}) {
        for (const auto& u : updatesOf(*l)) {
            if (u.hasSeq) beats.push_back(u.atUs);
        }
    }
    std::sort(beats.begin(), beats.end());
    ASSERT_GE(beats.size(), 6u);
    for (std::size_t i = 1; i < beats.size(); ++i) {
        EXPECT_GE(beats[i] - beats[i - 1], 3401 * kMs) << i;
        EXPECT_LE(beats[i] - beats[i - 1], 3850 * kMs) << i;
    }
    p.net.frozen.insert(p.B->name);
    FakeLink& a = *p.la();
    const std::size_t before = updatesOf(a).size();
    ASSERT_TRUE(p.sched().runUntil([&]() { return a.state() != 7; }, 20 * kSec));
    const auto updates = updatesOf(a);
    ASSERT_GT(updates.size(), before);
    std::size_t at = before;
    while (at < updates.size() && !updates[at].hasSeq) ++at;
    ASSERT_LT(at, updates.size());
    const UpdateInfo& first = updates[at];
    std::vector<std::int64_t> attempts;
    for (std::size_t i = at; i < updates.size(); ++i) {
        if (updates[i].hasSeq && updates[i].seq == first.seq) attempts.push_back((updates[i].atUs - first.atUs) / kMs);
    }
    EXPECT_EQ(attempts, (std::vector<std::int64_t>{0, 100, 300, 700, 1500}));
    EXPECT_EQ(a.downAtUs.at(0) - first.atUs, 3100 * kMs);
}

TEST(UpdateMgr, AFrozenPeerGetsFiveAttemptsThenTheLinkLeavesEstablished) {
    Pair p;
    ASSERT_TRUE(p.establish());
    p.net.frozen.insert(p.B->name);
    FakeLink& a = *p.la();
    ASSERT_TRUE(p.sched().runUntil([&]() { return a.state() != 7; }, 60 * kSec));
    const auto updates = updatesOf(a);
    std::vector<std::int64_t> attempts;
    for (const auto& u : updates) {
        if (u.hasSeq && u.seq == updates.front().seq) attempts.push_back((u.atUs - updates.front().atUs) / kMs);
    }
    EXPECT_EQ(attempts, (std::vector<std::int64_t>{0, 500, 1500, 3500, 7500}));
    EXPECT_EQ(a.downAtUs.at(0) - updates.front().atUs, 15500 * kMs);
    EXPECT_EQ(a.state(), JscLinkFSM::FSM_STATE_JstUnassoc);
    EXPECT_EQ(a.fsm.refUpdateMgr().requestCount(), 0u);
    // A loose link then goes; the sticky kind would start over.
    EXPECT_TRUE(p.sched().runUntil([&]() { return !p.la(); }, 2 * kSec));
}

TEST(UpdateMgr, AnUpdateWithSeqIsAnsweredByOneAckAfter200Ms) {
    Pair p;
    ASSERT_TRUE(p.establish());
    FakeLink& a = *p.la();
    FakeLink& b = *p.lb();
    const std::size_t bBefore = updatesOf(b).size();
    a.fsm.refUpdateMgr().queueUpdate(nullptr, 0);
    const std::int64_t sentAt = p.sched().nowUs();
    p.sched().runFor(150 * kMs);
    EXPECT_EQ(updatesOf(b).size(), bBefore);  // the ACK waits for something to ride on
    p.sched().runFor(100 * kMs);
    const auto bu = updatesOf(b);
    ASSERT_EQ(bu.size(), bBefore + 1);
    EXPECT_FALSE(bu.back().hasSeq);
    EXPECT_EQ(bu.back().acks.size(), 1u);
    EXPECT_EQ(bu.back().atUs - sentAt, 201 * kMs);  // 1 ms on the wire, then 200 ms
    EXPECT_EQ(a.fsm.refUpdateMgr().requestCount(), 0u);
}

TEST(UpdateMgr, AtMostThreeRequestsAreInFlight) {
    Pair p;
    ASSERT_TRUE(p.establish());
    p.net.frozen.insert(p.B->name);
    FakeLink& a = *p.la();
    JscUpdateMgr& mgr = a.fsm.refUpdateMgr();
    const std::size_t before = updatesOf(a).size();
    for (int i = 0; i < 4; ++i) mgr.queueUpdate(nullptr, 0);
    EXPECT_EQ(updatesOf(a).size(), before + 3);
    EXPECT_EQ(mgr.requestCount(), 4u);
    // The fourth goes once one of the first three is acknowledged.
    mgr.ackRequests({mgr.refRequests().front()->getUpdateId()});
    EXPECT_EQ(updatesOf(a).size(), before + 4);
}

TEST(UpdateMgr, DcProxyChangeWhenEstablishedGoesOutAtOnce) {
    Pair p;
    ASSERT_TRUE(p.establish());
    const auto proxy = hiptest::hit(0x21);
    p.la()->fsm.handleAddrChange(dcProxyList(proxy));
    const auto ups = updatesOf(*p.la());
    ASSERT_FALSE(ups.empty());
    const auto dcp = ups.back().pkt->getParam(JtvTypes::MY_DCPROXY);
    ASSERT_TRUE(dcp);
    EXPECT_EQ(*JscParams::getProxyHITPtr(*dcp), *proxy);
    EXPECT_TRUE(ups.back().hasSeq);
    p.sched().runFor(300 * kMs);
    ASSERT_TRUE(p.lb()->peerProxy);
    EXPECT_EQ(*p.lb()->peerProxy, *proxy);
    EXPECT_EQ(p.la()->fsm.refUpdateMgr().requestCount(), 0u);
}

TEST(UpdateMgr, DcProxyChangesBeforeEstablishedCoalesceAndGoOutOnce) {
    Pair p;
    FakeLink& a = p.A->link(p.B->me->refHITPtr());
    for (int i = 0; i < 40; ++i) a.fsm.handleAddrChange(dcProxyList(hiptest::hit(static_cast<std::uint8_t>(i))));
    EXPECT_EQ(a.fsm.refUpdateMgr().requestCount(), 1u);
    a.fsm.postFsmEvent(*JevAppOPEN::create());
    ASSERT_TRUE(p.sched().runUntil([&]() { return p.sa() == 7 && p.sb() == 7; }, 10 * kSec));
    p.sched().runFor(300 * kMs);
    const auto ups = updatesOf(a);
    ASSERT_EQ(ups.size(), 1u);
    const auto dcp = ups[0].pkt->getParam(JtvTypes::MY_DCPROXY);
    ASSERT_TRUE(dcp);
    EXPECT_EQ(*JscParams::getProxyHITPtr(*dcp), *hiptest::hit(39));  // the latest
    ASSERT_TRUE(p.lb()->peerProxy);
    EXPECT_EQ(*p.lb()->peerProxy, *hiptest::hit(39));
}

TEST(UpdateMgr, TheRequestQueueIsBounded) {
    Pair p;
    FakeLink& a = p.A->link(p.B->me->refHITPtr());
    JprLogCapture log;
    JscUpdateMgr& mgr = a.fsm.refUpdateMgr();
    for (int i = 0; i < 100; ++i) mgr.addRequest(nullptr, 0);
    EXPECT_EQ(mgr.requestCount(), kUpdateReqQueueMax);
    EXPECT_TRUE(log.contains("UPDATE request queue full"));
}

TEST(UpdateMgr, AddressesAreAnnouncedAfterSixteenIdsAndTheAskedPeerAnswers) {
    Pair p;
    p.A->host.myAddrs.push_back(JioUdpEndpoint::create(4001, boost::asio::ip::make_address_v4("198.51.100.1")));
    p.B->host.myAddrs.push_back(JioUdpEndpoint::create(4002, boost::asio::ip::make_address_v4("198.51.100.2")));
    ASSERT_TRUE(p.establish());
    FakeLink& a = *p.la();
    JscUpdateMgr& mgr = a.fsm.refUpdateMgr();
    // Sixteen acknowledged requests, then an idle timeout.
    for (int i = 0; i < 16; ++i) {
        mgr.queueUpdate(nullptr, 0);
        ASSERT_TRUE(p.sched().runUntil([&]() { return mgr.requestCount() == 0; }, kSec));
    }
    EXPECT_EQ(mgr.getNextUpdateId(), 16u);
    EXPECT_EQ(mgr.getAddrRefreshMark(), 16u);
    // The idle timer ends (through the link's timer, with its current number).
    const std::size_t before = updatesOf(a).size();
    a.timer.onExpiry(JEvTimeout::create(17543, 0, a.timer.currentEventId()));
    ASSERT_EQ(updatesOf(a).size(), before + 1);
    const UpdateInfo ann = updatesOf(a).back();
    EXPECT_TRUE(ann.pkt->getParam(JtvTypes::MY_SRCADDRS));
    EXPECT_EQ(ann.flags & kSeqFlagAskAddrs, kSeqFlagAskAddrs);
    EXPECT_EQ(mgr.getAddrRefreshMark(), 34u);
    // B answers at its next timeout with its own addresses.
    FakeLink& b = *p.lb();
    const std::size_t bBefore = updatesOf(b).size();
    ASSERT_TRUE(p.sched().runUntil([&]() {
        for (std::size_t i = bBefore; i < updatesOf(b).size(); ++i) {
            if (updatesOf(b)[i].pkt->getParam(JtvTypes::MY_SRCADDRS)) return true;
        }
        return false;
    }, 25 * kSec));
}

TEST(UpdateMgr, EpochIsAdoptedOnlyFromConfiguredAuthoritiesAndByAtMostOneDay) {
    struct Case {
        const char* name;
        bool authority;
        std::int64_t peerAheadUs;
        bool adopted;
    };
    const Case cases[] = {
        {"not named in the configuration", false, 60 * kSec, false},
        {"a configured seed, one minute", true, 60 * kSec, true},
        {"a configured seed, first step of 400 days", true, 400LL * 86400 * kSec, true},
        {"a configured seed, first step of six years", true, 6LL * 365 * 86400 * kSec, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p(Env::a, Env::server);
        JprLogCapture log;
        if (c.authority) p.A->host.authorities.insert(to_string(*Env::server->refHITPtr()));
        p.B->host.epochOffsetUs = c.peerAheadUs;
        ASSERT_TRUE(p.establish());
        if (c.adopted) {
            // The first step (R2) takes A to B's clock, within the wire's delay.
            EXPECT_NEAR(static_cast<double>(p.A->host.epochOffsetUs), static_cast<double>(c.peerAheadUs), 5000.0);
        } else {
            EXPECT_EQ(p.A->host.epochOffsetUs, 0);
            EXPECT_TRUE(log.contains("EPOCH_TIME of")) << log.text();
        }
    }
}

TEST(UpdateMgr, AfterTheFirstEpochStepLaterStepsAreBoundedToOneDay) {
    Pair p(Env::a, Env::server);
    p.A->host.authorities.insert(to_string(*Env::server->refHITPtr()));
    p.B->host.epochOffsetUs = 400LL * 86400 * kSec;
    ASSERT_TRUE(p.establish());
    const std::int64_t synced = p.A->host.epochOffsetUs;
    EXPECT_GT(synced, 399LL * 86400 * kSec);
    // The seed's clock jumps by two days, then drifts by 20 s.
    JprLogCapture log;
    p.B->host.epochOffsetUs += 2LL * 86400 * kSec;
    p.lb()->fsm.refUpdateMgr().queueUpdate(nullptr, 0);
    p.sched().runFor(10 * kMs);
    EXPECT_EQ(p.A->host.epochOffsetUs, synced);
    EXPECT_TRUE(log.contains("is more than 86400000000 us"));
    p.B->host.epochOffsetUs -= 2LL * 86400 * kSec - 20 * kSec;
    p.lb()->fsm.refUpdateMgr().queueUpdate(nullptr, 0);
    p.sched().runFor(10 * kMs);
    EXPECT_NEAR(static_cast<double>(p.A->host.epochOffsetUs - synced), 20.0 * kSec, 5000.0);
}

TEST(UpdateMgr, ServerRoleInAHitAloneDoesNotMoveTheEpoch) {
    Pair p(Env::a, Env::server);  // B's HIT says "server"; the configuration does not
    p.B->host.epochOffsetUs = 3600 * kSec;
    ASSERT_TRUE(p.establish());
    p.sched().runFor(40 * kSec);  // heartbeats carry EPOCH_TIME too
    EXPECT_EQ(p.A->host.epochOffsetUs, 0);
    EXPECT_TRUE(p.A->host.epochSteps.empty());
}

namespace {

constexpr std::int64_t kDay = 86400LL * kSec;

JscCertIf::DatumsPtr datums(std::initializer_list<JtvVal_DHT_DATUM::ConstPtr> list) {
    return std::make_shared<JscCertIf::Datums>(list);
}

}  // namespace

TEST(UpdateMgr, CertificatesAreExaminedInTheBaseExchange) {
    CertPair p;
    ASSERT_TRUE(p.establish());
    // B's certificate (Env::cb) was made for ten days.
    EXPECT_EQ(p.la()->fsm.getPeerCertExpiry(), Env::certCtimeUs + 10 * kDay);
    EXPECT_EQ(p.lb()->fsm.getPeerCertExpiry(), Env::certCtimeUs + 10 * kDay);
    EXPECT_GE(p.A->host.cert.examined, 1);
}

TEST(UpdateMgr, AnInvalidOrMissingCertificateFailsTheExchange) {
    CertPair p;
    p.B->host.cert.examine = [](const JtvVal_DHT_DATUM&) -> std::int64_t { return -2; };
    JprLogCapture log;
    p.open();
    p.sched().runFor(5 * kSec);
    EXPECT_NE(p.sa(), 7);
    EXPECT_TRUE(log.contains("processI2: Bad JCert-Datum found"));
    // The certificate service not running gives the same refusal.
    CertPair q;
    q.B->host.certService = false;
    q.open();
    q.sched().runFor(5 * kSec);
    EXPECT_NE(q.sa(), 7);
}

TEST(UpdateMgr, AHostWithoutANetworkIdentityRefusesWithoutFailing) {
    // B (Env::a) holds no certificate and so no network identity: it cannot
    // name the signer of A's certificate. The check answers "no signer" and
    // the I2 is refused as bad (37); nothing throws on the machine's thread.
    Pair p(Env::ca, Env::a);
    for (Node* n : {p.A.get(), p.B.get()}) {
        n->host.certCheck = true;
        n->host.certService = true;
    }
    JprLogCapture log;
    p.open();
    p.sched().runFor(5 * kSec);
    EXPECT_NE(p.sa(), 7);
    EXPECT_GE(p.B->host.cert.withoutSigner, 1);
    EXPECT_TRUE(log.contains("processI2: Bad JCert-Datum found"));
    EXPECT_FALSE(log.contains("No Network-ID available"));
}

// A's own certificate comes only after its exchange started (a host whose
// certificate reached the DHT late): B refuses the I2 without one, and the
// next re-send carries it, well before the I2's re-sends give up.
TEST(UpdateMgr, AnI2ResentAfterTheOwnCertificateCameCarriesIt) {
    CertPair p;
    // The identity is the program's: it gets its certificate back whatever happens here.
    struct Restore {
        JipMyHostID::DatumConstPtr datum = Env::ca->getMyJCertDtmTLVPtr();
        std::uint64_t expiry = Env::ca->getJCertExpTimeInUS2Epoch();
        ~Restore() { Env::ca->setMyJCert(Env::server, datum, expiry); }
    } restore;
    Env::ca->setMyJCert(Env::server, nullptr, 0);
    JprLogCapture log;
    FakeLink& a = p.open();
    ASSERT_TRUE(p.sched().runUntil([&]() { return a.state() == JscLinkFSM::FSM_STATE_JstI2Sent; }, 5 * kSec));
    p.sched().runFor(100 * kMs);
    EXPECT_TRUE(log.contains("processI2: No JCert-Datum found"));
    EXPECT_NE(p.sb(), JscLinkFSM::FSM_STATE_JstR2Sent);
    const Bytes first = a.sentOf(JipPacket::pktype_I2).at(0).bytes;

    Env::ca->setMyJCert(Env::server, restore.datum, restore.expiry);
    // The I2 goes again at 1, 3, 7, 15, 31 s and gives up at 63 s.
    ASSERT_TRUE(p.sched().runUntil([&]() { return p.sa() == 7 && p.sb() == 7; }, 5 * kSec)) << p.sa() << " " << p.sb();
    const auto i2s = a.sentOf(JipPacket::pktype_I2);
    ASSERT_EQ(i2s.size(), 2u);
    EXPECT_NE(i2s[1].bytes, first);
    EXPECT_TRUE(parseBytes(i2s[1].bytes)->getParam(JtvTypes::DHT_DATUM));
    EXPECT_EQ(p.la()->fsm.refKeyVaultPtr()->keymat(), p.lb()->fsm.refKeyVaultPtr()->keymat());
}

TEST(UpdateMgr, RecheckWithinFifteenDaysAdoptsOnlyAnExaminedRenewal) {
    CertPair p;
    ASSERT_TRUE(p.establish());
    const std::int64_t now = p.sched().nowUs();
    const std::string key = "JCT-" + to_string(*Env::cb->refHITPtr());
    const auto forged = JtvVal_DHT_DATUM::create(*Env::server, key, "cert", "", 99, 100 * 86400, now);
    const auto renewed = JtvVal_DHT_DATUM::create(*Env::server, key, "cert", "", 4, 30 * 86400, now);
    const auto future = JtvVal_DHT_DATUM::create(*Env::server, key, "cert", "", 7, 100 * 86400, now + 31 * kDay);
    p.A->host.cert.fetchResult = [&](const JipHIT::ConstPtr&) { return datums({forged, renewed, future}); };
    JprLogCapture log;
    p.bSendsUpdate();
    EXPECT_EQ(p.A->host.cert.fetches, 1);
    EXPECT_TRUE(p.la()->fsm.refUpdateMgr().isCertCheckRunning());
    p.sched().runFor(100 * kMs);
    EXPECT_FALSE(p.la()->fsm.refUpdateMgr().isCertCheckRunning());
    EXPECT_EQ(p.la()->fsm.getPeerCertExpiry(), now + 30 * kDay);
    EXPECT_TRUE(log.contains("skip JCertDatum too far in the future"));
    EXPECT_TRUE(log.contains("refused by the certificate service"));
    // Thirty days left: no new look-up.
    p.bSendsUpdate();
    EXPECT_EQ(p.A->host.cert.fetches, 1);
}

TEST(UpdateMgr, WithoutACertificateServiceTheOldExpiryStays) {
    CertPair p;
    ASSERT_TRUE(p.establish());
    p.A->host.certService = false;
    JprLogCapture log;
    const std::int64_t before = p.la()->fsm.getPeerCertExpiry();
    p.bSendsUpdate();
    EXPECT_EQ(p.la()->fsm.getPeerCertExpiry(), before);
    EXPECT_TRUE(log.contains("no certificate service"));
    EXPECT_EQ(p.sa(), 7);
}

TEST(UpdateMgr, AnExpiredPeerCertificateClosesTheAssociation) {
    CertPair p;
    ASSERT_TRUE(p.establish());
    p.la()->fsm.setPeerCertExpiry(p.A->host.epochNowUs() - kSec);
    JprLogCapture log;
    p.bSendsUpdate();
    // A closed the association (CLOSE, B's CLOSE_ACK) within the wire's delays.
    EXPECT_EQ(p.la()->sentOf(JipPacket::pktype_CLOSE).size(), 1u);
    EXPECT_EQ(p.sa(), JscLinkFSM::FSM_STATE_JstUnassoc);
    EXPECT_EQ(p.sb(), JscLinkFSM::FSM_STATE_JstClosed);
    EXPECT_TRUE(log.contains("Peer JCert is expired"));
}
