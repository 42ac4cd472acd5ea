// JCMP on a router with its real registry: queries answered by a PONG
// (leaf set, recorded route, nesting along a reply route), errors, own pings
// with their table, and hostile control messages from the wire.
#include <gtest/gtest.h>

#include "JcmConstants.h"
#include "JprLogCapture.h"
#include "JtvTypes.h"
#include "JtvVal_ORIG_HDR.h"
#include "JtvVal_ORIG_RELAYED.h"
#include "JtvVal_PEERS.h"
#include "JtvVal_PING_REQUEST.h"
#include "JtvVal_PING_RESPONSE.h"
#include "JtvVal_RECORD_ROUTE.h"
#include "JtvVal_RELAYED.h"
#include "JtvVal_REPLY_ROUTE.h"
#include "RelayTestKit.h"
#include "detail/JpiText.h"

using namespace piftest;
using jelvan::testsupport::JprLogCapture;

namespace {

::testing::Environment* const kJcmpEnv = ::testing::AddGlobalTestEnvironment(new Env);

JipPacket::Ptr query(const JipHIT::ConstPtr& from, const JipHIT::ConstPtr& to, std::uint16_t id, std::uint8_t flags,
                     std::uint8_t second) {
    const auto q = JipPacket::createBlank(JipPacket::pktype_JCMP_QUERY, from, to);
    q->appendParam(JtvVal_PING_REQUEST::create(id, flags, second, 77));
    return q;
}

JtvVal_RECORD_ROUTE::Ptr routeOf(std::initializer_list<JipHIT::ConstPtr> hits) {
    return std::make_shared<JtvVal_RECORD_ROUTE>(JtvVal_RECORD_ROUTE::HITQList(hits));
}

std::vector<std::string> texts(const std::shared_ptr<std::list<JipHIT::ConstPtr>>& hits) {
    std::vector<std::string> out;
    if (hits) {
        for (const auto& h : *hits) out.push_back(hitText(h));
    }
    return out;
}

const JioAddr::Ptr kQuerierAddr = udpAddr("198.51.100.50", 7100);

// The one packet the rig sent to the querier for q from the wire, as the
// querier parses it; empty when it sent something else.
JipPacket::Ptr onlyAnswer(RelayRig& rig, const JipPacket& q) {
    const std::size_t m = rig.mark();
    rig.fromWire(q, kQuerierAddr);
    const auto sent = rig.packetsSince(m);
    if (sent.size() != 1 || sent[0].first->toString() != kQuerierAddr->toString()) return JipPacket::Ptr();
    return reparsed(*sent[0].second);
}

// The one answer the rig sent for q when q came inside a META sack on the
// link of querier (made an up DC node here), as the querier parses it: the
// answer travels the overlay back, never to a bare address.
JipPacket::Ptr overlayAnswer(RelayRig& rig, const JipHIT::ConstPtr& querier, const JipPacket::ConstPtr& q) {
    rig.upNode(querier, true);
    const std::size_t m = rig.mark();
    rig.fromLink(querier, reparsed(*q), kQuerierAddr);
    const auto sent = rig.metasSince(m);
    if (sent.size() != 1 || sent[0].addr->toString() != rig.addrOf(querier)) return JipPacket::Ptr();
    return reparsed(*sent[0].meta->refHipPktPtr());
}

// The outcomes of own pings, in order.
struct Pings {
    std::vector<JcmPingResult> got;
    JcmPingOp::Callback callback() {
        return [this](const JcmPingResult& r) { got.push_back(r); };
    }
};

}  // namespace

// ---- queries -------------------------------------------------------------------------------

TEST(JcmpQuery, APingGetsOnePongWithItsIdFlagsAndSecondByte) {
    RelayRig rig;
    const auto querier = farHIT(0x60, 1);
    const auto pong = onlyAnswer(rig, *query(querier, rig.myHIT(), 0x1234, 0, 7));
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->getPktType(), JipPacket::pktype_JCMP_QUERY);
    EXPECT_EQ(hitText(pong->refSndrHITPtr()), hitText(rig.myHIT()));
    EXPECT_EQ(hitText(pong->refRcvrHITPtr()), hitText(querier));
    const auto response = pong->getParam(JtvTypes::PING_RESPONSE);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->getPingId(), 0x1234);
    EXPECT_EQ(response->getFlags(), 0);
    EXPECT_EQ(response->getSecondByte(), 7);
    EXPECT_NE(response->getTimeMs(), 77u);  // the answerer's time
    EXPECT_FALSE(pong->getParam(JtvTypes::PEERS));
    EXPECT_FALSE(pong->getParam(JtvTypes::PING_REQUEST));
}

TEST(JcmpQuery, LeafSetOnRequestOrNoPongWithoutOne) {
    RelayRig rig;
    const auto querier = farHIT(0x60, 1);
    JprLogCapture log;
    std::size_t m = rig.mark();
    rig.fromWire(*query(querier, rig.myHIT(), 1, JtvVal_PingBase::RESPONDER_XLS, 0), kQuerierAddr);
    EXPECT_TRUE(rig.packetsSince(m).empty());
    EXPECT_TRUE(log.contains("unable to find My Leaf Set."));

    rig.upNode(farHIT(0x10, 1), true);
    rig.upNode(farHIT(0x11, 1), true);
    const auto pong = overlayAnswer(rig, querier, query(querier, rig.myHIT(), 2, JtvVal_PingBase::RESPONDER_XLS, 0));
    ASSERT_TRUE(pong);
    const auto peers = pong->getParam(JtvTypes::PEERS);
    ASSERT_TRUE(peers);
    EXPECT_EQ(peers->getPeerType(), 1);
    const auto leafSet = rig.run([&] { return rig.router->refDHT()->getMyLeafSet(*rig.myHIT()); });
    EXPECT_EQ(texts(peers->getHITQListPtr()), texts(leafSet));
    EXPECT_EQ(peers->getHITQListPtr()->size(), 3u);
}

TEST(JcmpQuery, RecordedRouteGainsTheAnswerer) {
    RelayRig rig;
    const auto querier = farHIT(0x60, 1), a = farHIT(0x61, 1), b = farHIT(0x62, 1);
    const auto q = query(querier, rig.myHIT(), 3, 0, 0);
    q->appendParam(routeOf({a, b}));
    const auto pong = overlayAnswer(rig, querier, q);
    ASSERT_TRUE(pong);
    const auto route = pong->getParam(JtvTypes::RECORD_ROUTE);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->tlvLength(), 52);
    EXPECT_EQ(texts(route->getHITQListPtr()), (std::vector<std::string>{hitText(a), hitText(b), hitText(rig.myHIT())}));
}

TEST(JcmpQuery, AReplyRouteNestsThePongOneLayerPerRelay) {
    RelayRig rig;
    const auto querier = farHIT(0x60, 1), a = farHIT(0x61, 1), b = farHIT(0x62, 1);
    const auto q = query(querier, rig.myHIT(), 4, 0, 0);
    q->appendParam(std::make_shared<JtvVal_REPLY_ROUTE>(JtvVal_REPLY_ROUTE::HITQList{a, b}));
    const JipPacket::ConstPtr layer = unnested(overlayAnswer(rig, querier, q), {{rig.myHIT(), a}, {a, b}});
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->getPktType(), JipPacket::pktype_JCMP_QUERY);
    EXPECT_EQ(hitText(layer->refRcvrHITPtr()), hitText(querier));
    EXPECT_EQ(layer->getParam(JtvTypes::PING_RESPONSE)->getPingId(), 4);
}

TEST(JcmpQuery, AnAnswerThatCannotBeBuiltIsNotSent) {
    const auto querier = farHIT(0x60, 1);
    // 124 relays: the nested PONG would pass 2048 bytes.
    JtvVal_REPLY_ROUTE::HITQList longRoute;
    for (int i = 0; i < 124; ++i) longRoute.push_back(farHIT(0x70, static_cast<std::uint8_t>(i)));
    // A recorded route that fills the query: one HIT more does not fit a PONG.
    JtvVal_RECORD_ROUTE::HITQList fullRoute(124, farHIT(0x71, 1));
    struct Case {
        const char* name;
        JtvValueBase::Ptr extra;
        const char* logged;
    } cases[] = {
        {"REPLY_ROUTE of 124 HITs", std::make_shared<JtvVal_REPLY_ROUTE>(longRoute),
         "unable to create relayed PONG based on REPLY_ROUTE."},
        {"RECORD_ROUTE at the limit", std::make_shared<JtvVal_RECORD_ROUTE>(fullRoute),
         "unable to create RECORD_ROUTE object for PONG."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RelayRig rig;
        const auto q = query(querier, rig.myHIT(), 5, 0, 0);
        ASSERT_TRUE(q->appendParam(c.extra));
        JprLogCapture log;
        const std::size_t m = rig.mark();
        rig.fromWire(*q, kQuerierAddr);
        EXPECT_TRUE(rig.packetsSince(m).empty());
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        EXPECT_EQ(rig.run([&] { return rig.relay().handleInbJcmpQuery(reparsed(*q)); }), -1);
    }
}

// Control messages of every short and odd length, from the wire: each is
// refused before anything reads past it, and nothing goes out.
TEST(JcmpQuery, HostileParameterLengthsAreDroppedWithTheirLine) {
    RelayRig rig;
    const auto querier = farHIT(0x60, 1);
    struct Case {
        std::uint16_t param;
        std::uint8_t type;
        std::uint16_t len;
        bool answered;
    };
    std::vector<Case> cases;
    for (std::uint16_t len = 0; len < 16; ++len) cases.push_back({64504, 67, len, len >= 12});
    for (std::uint16_t len = 0; len < 40; ++len) {
        cases.push_back({64599, 67, len, false});  // RECORD_ROUTE beside no ping: nothing to answer
        cases.push_back({64590, 67, len, false});
    }
    for (std::uint16_t len = 0; len < 44; ++len) cases.push_back({64506, 68, len, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.param) + " length " + std::to_string(c.len));
        // Type, length, then len value bytes and zero padding to 8.
        const Bytes value(c.len, 0x40);  // flags 0x40: no leaf set asked for
        Bytes p(40, 0);
        const auto full = JipPacket::createBlank(static_cast<JipPacket::PacketType>(c.type), querier, rig.myHIT());
        const Bytes head = full->toBytes();
        std::copy(head.begin(), head.begin() + 40, p.begin());
        Bytes tlv((4 + value.size() + 7) / 8 * 8, 0);
        tlv[0] = static_cast<std::uint8_t>(c.param >> 8);
        tlv[1] = static_cast<std::uint8_t>(c.param);
        tlv[2] = static_cast<std::uint8_t>(c.len >> 8);
        tlv[3] = static_cast<std::uint8_t>(c.len);
        std::copy(value.begin(), value.end(), tlv.begin() + 4);
        p.insert(p.end(), tlv.begin(), tlv.end());
        p[1] = static_cast<std::uint8_t>(p.size() / 8 - 1);
        Bytes msg(4, 0);
        msg.insert(msg.end(), p.begin(), p.end());
        auto buf = std::make_shared<Bytes>(msg);
        JprLogCapture log;
        const std::size_t m = rig.mark();
        rig.run([&] {
            rig.router->handleInbMsg(buf, buf->size(), kQuerierAddr);
            return 0;
        });
        const bool consistent = c.param == 64504 ? c.len >= 12
                                : c.param == 64506 ? c.len >= 40
                                                   : c.len >= 4 && (c.len - 4) % 16 == 0;
        EXPECT_EQ(log.contains("malformed inbound packet"), !consistent) << log.text();
        EXPECT_EQ(rig.packetsSince(m).size(), c.answered ? 1u : 0u);
        if (c.param == 64506 && consistent) {
            // An error quoting a header of 0x40 bytes: about type 64, nothing to do.
            EXPECT_FALSE(log.contains("without ORIG_HDR"));
        }
    }
}

// ---- errors ------------------------------------------------------------------------------

TEST(JcmpError, MissingHeaderAndErrorsAboutErrorsAreDropped) {
    RelayRig rig;
    const auto reporter = farHIT(0x60, 1);
    JprLogCapture log;
    rig.fromWire(*JipPacket::createBlank(JipPacket::pktype_JCMP_ERROR, reporter, rig.myHIT()), kQuerierAddr);
    EXPECT_TRUE(log.contains("recv'ed JCMP_ERROR msg without ORIG_HDR TLV (" + hitText(reporter) + " -> " +
                             hitText(rig.myHIT()) + ")."));
    const auto aboutError = JipPacket::createBlank(JipPacket::pktype_JCMP_ERROR, reporter, rig.myHIT());
    aboutError->appendParam(
        JtvVal_ORIG_HDR::create(*JipPacket::createBlank(JipPacket::pktype_JCMP_ERROR, rig.myHIT(), reporter)));
    rig.fromWire(*aboutError, kQuerierAddr);
    EXPECT_TRUE(log.contains("JCMP_ERROR should never be the response msg to another JCMP_ERROR."));
    // About relayed data whose first word is a DATA SPI: reported only.
    const auto lost = JipPacket::createBlank(JipPacket::pktype_META, rig.myHIT(), reporter);
    lost->appendParam(JtvVal_RELAYED::create(Bytes{0, 0, 0x12, 0x34, 1, 2, 3, 4}));
    const auto aboutData = rig.run([&] { return rig.relay().relay().create_JcmpError_pkt(*lost, reporter); });
    ASSERT_TRUE(aboutData);
    ASSERT_TRUE(aboutData->getParam(JtvTypes::ORIG_RELAYED));
    rig.fromWire(*aboutData, kQuerierAddr);
    EXPECT_TRUE(log.contains("TODO: get KeyVaultObj from Link/Node/NodeMgr::refKeyVaultPtr"));
    EXPECT_EQ(rig.sentCount(), 0u);
}

// ---- own pings ----------------------------------------------------------------------------

TEST(OwnPing, PongWithItsIdEndsThePingOthersLeaveIt) {
    Pings pings;
    RelayRig rig;
    const auto peer = farHIT(0x10, 1), relayHop = farHIT(0x60, 1);
    rig.upNode(peer, true);
    const std::size_t m = rig.mark();
    const int id = rig.run([&] { return rig.relay().sendPing(rig.myHIT(), peer, 0, true, pings.callback()); });
    ASSERT_GT(id, 0);
    const auto sent = rig.metasSince(m);
    ASSERT_EQ(sent.size(), 1u);
    const auto requestPkt = reparsed(*sent[0].meta->refHipPktPtr());  // the parameter reads its buffer
    const auto request = requestPkt->getParam(JtvTypes::PING_REQUEST);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->getPingId(), id);

    // An answer with another id: the ping goes on.
    auto answer = [&](std::uint16_t pingId) {
        const auto q = query(rig.myHIT(), peer, pingId, 0, 0);
        const auto pong = JipPacket::createBlank(JipPacket::pktype_JCMP_QUERY, peer, rig.myHIT());
        pong->appendParam(JtvVal_PING_RESPONSE::create(*reparsed(*q)->getParam(JtvTypes::PING_REQUEST), 9));
        pong->appendParam(routeOf({relayHop, peer}));
        rig.fromWire(*pong, udpAddr("198.51.100.51", 7101));
    };
    answer(static_cast<std::uint16_t>(id + 1));
    EXPECT_TRUE(pings.got.empty());
    EXPECT_EQ(rig.run([&] { return rig.relay().dispatcher().refPingOps().size(); }), 1u);
    answer(static_cast<std::uint16_t>(id));
    ASSERT_EQ(pings.got.size(), 1u);
    EXPECT_EQ(pings.got[0].status, JcmPingResult::PONG);
    EXPECT_EQ(pings.got[0].pingId, id);
    EXPECT_GE(pings.got[0].rttUs, 0);
    EXPECT_EQ(texts(pings.got[0].route), (std::vector<std::string>{hitText(relayHop), hitText(peer)}));
    EXPECT_EQ(rig.run([&] { return rig.relay().dispatcher().refPingOps().size(); }), 0u);
}

TEST(OwnPing, UnknownHitIsUnreachableAndOnlyAnErrorFromThePathSaysSo) {
    Pings pings;
    RelayRig rig;
    const auto nobody = farHIT(0x33, 3);
    EXPECT_GT(rig.run([&] { return rig.relay().sendPing(rig.myHIT(), nobody, 0, false, pings.callback()); }), 0);
    drain(rig.thread);
    ASSERT_EQ(pings.got.size(), 1u);
    EXPECT_EQ(pings.got[0].status, JcmPingResult::UNREACHABLE);
    EXPECT_EQ(hitText(pings.got[0].peerHIT), hitText(nobody));
    EXPECT_EQ(rig.sentCount(), 0u);

    // Now through the first hop, which reports the query back.
    const auto peer = farHIT(0x10, 1);
    rig.upNode(peer, true);
    const std::size_t m = rig.mark();
    EXPECT_GT(rig.run([&] { return rig.relay().sendPing(rig.myHIT(), nobody, 0, false, pings.callback()); }), 0);
    const auto sent = rig.metasSince(m);
    ASSERT_EQ(sent.size(), 1u);
    const auto lost = reparsed(*sent[0].meta->refHipPktPtr());
    // Forged: an error from the wire, or one that only names the pair.
    const auto forged = JipPacket::createBlank(JipPacket::pktype_JCMP_ERROR, peer, rig.myHIT());
    forged->appendParam(JtvVal_ORIG_HDR::create(*lost));
    JprLogCapture log;
    rig.fromWire(*rig.run([&] { return rig.relay().relay().create_JcmpError_pkt(*lost, peer); }),
                 udpAddr("198.51.100.51", 7102));
    rig.fromLink(peer, reparsed(*forged), udpAddr("198.51.100.40", 6001));
    EXPECT_EQ(pings.got.size(), 1u);
    EXPECT_EQ(log.count("ignored"), 2u) << log.text();
    // The first hop's own error, inside its association, ends the ping.
    rig.fromLink(peer, reparsed(*rig.run([&] { return rig.relay().relay().create_JcmpError_pkt(*lost, peer); })),
                 udpAddr("198.51.100.40", 6001));
    ASSERT_EQ(pings.got.size(), 2u);
    EXPECT_EQ(pings.got[1].status, JcmPingResult::UNREACHABLE);
}

// A query from the wire over UDP names a source nobody verified: the answer
// sent there is at most the answerer's HIT and one RELAYED layer larger than
// the query (measured as the bytes sent), so a ping that records its route
// gets its PONG with the route, and a leaf set of more HITs than that is
// withheld; over TCP, or inside an association, the whole answer goes.
TEST(JcmpQuery, AnUnverifiedSourceIsNotAnAmplifier) {
    RelayRig rig;
    for (std::uint8_t i = 0; i < 6; ++i) rig.upNode(farHIT(static_cast<std::uint8_t>(0x10 + i), 1), true);
    const auto leafSet = rig.run([&] { return rig.router->refDHT()->getMyLeafSet(*rig.myHIT()); });
    ASSERT_TRUE(leafSet);
    ASSERT_GT(8 + 16 * leafSet->size(), kJcmUnverifiedAnswerExtraBytes) << "a leaf set that fits the bound";
    const auto querier = farHIT(0x60, 1);
    const auto xls = query(querier, rig.myHIT(), 2, JtvVal_PingBase::RESPONDER_XLS, 0);
    const std::size_t queryBytes = 4 + xls->toBytes().size();
    const auto bytesSent = [&](std::size_t m) {
        std::size_t n = 0;
        for (const auto& p : rig.packetsSince(m)) n += 4 + p.second->toBytes().size();
        return n;
    };
    JprLogCapture log;
    std::size_t m = rig.mark();
    rig.fromWire(*xls, kQuerierAddr);
    EXPECT_TRUE(rig.packetsSince(m).empty());
    EXPECT_TRUE(log.contains("withheld")) << log.text();
    // A plain ping is no larger answered: it is.
    m = rig.mark();
    rig.fromWire(*query(querier, rig.myHIT(), 3, 0, 0), kQuerierAddr);
    EXPECT_EQ(rig.packetsSince(m).size(), 1u);
    EXPECT_LE(bytesSent(m), 4 + query(querier, rig.myHIT(), 3, 0, 0)->toBytes().size());
    // A recorded route comes back with this host in it, a HIT larger.
    const auto recorded = query(querier, rig.myHIT(), 4, 0, 0);
    recorded->appendParam(routeOf({farHIT(0x61, 1), farHIT(0x62, 1)}));
    m = rig.mark();
    const auto pong = onlyAnswer(rig, *recorded);
    ASSERT_TRUE(pong);
    EXPECT_LE(bytesSent(m), 4 + recorded->toBytes().size() + kJcmUnverifiedAnswerExtraBytes);
    const auto route = pong->getParam(JtvTypes::RECORD_ROUTE);
    ASSERT_TRUE(route);
    EXPECT_EQ(texts(route->getHITQListPtr()),
              (std::vector<std::string>{hitText(farHIT(0x61, 1)), hitText(farHIT(0x62, 1)), hitText(rig.myHIT())}));
    EXPECT_EQ(pong->getParam(JtvTypes::PING_RESPONSE)->getPingId(), 4);
    // Over TCP the handshake verified the address.
    m = rig.mark();
    rig.fromWire(*xls, JioTcpEndpoint::create(7101, boost::asio::ip::make_address_v4("198.51.100.50")));
    EXPECT_GT(bytesSent(m), queryBytes);
    ASSERT_TRUE(overlayAnswer(rig, querier, xls));
}

TEST(OwnPing, TableIsBoundedOnePerPairAndEveryPingEndsOnce) {
    Pings pings;
    {
        RelayRig rig;
        const auto peer = farHIT(0x10, 1);
        rig.upNode(peer, true);
        EXPECT_GT(rig.run([&] { return rig.relay().sendPing(rig.myHIT(), peer, 0, false, pings.callback()); }), 0);
        EXPECT_EQ(rig.run([&] { return rig.relay().sendPing(rig.myHIT(), peer, 0, false, pings.callback()); }), -2);
        // Fill the table with pings to peers nobody answers for.
        int refused = 0;
        rig.run([&] {
            for (std::size_t i = 0; i < kJcmMaxPingOps + 5; ++i) {
                std::uint8_t b[16] = {0x40, 0xA1, 0x10, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
                b[15] = 0x99;
                if (rig.relay().sendPing(rig.myHIT(), JipHIT::create(b), 0, false, pings.callback()) == -1) ++refused;
            }
            return 0;
        });
        EXPECT_EQ(refused, 6);
        EXPECT_EQ(rig.run([&] { return rig.relay().dispatcher().refPingOps().size(); }), kJcmMaxPingOps);
        // The time-out timer ends them all.
        rig.run([&] {
            rig.relay().dispatcher().expirePings(static_cast<std::int64_t>(jprBootUs()) + kJcmPingTimeoutMs * 1000);
            return 0;
        });
        EXPECT_EQ(pings.got.size(), kJcmMaxPingOps);
        for (const auto& r : pings.got) EXPECT_EQ(r.status, JcmPingResult::TIMED_OUT);
        EXPECT_GT(rig.run([&] { return rig.relay().sendPing(rig.myHIT(), peer, 0, false, pings.callback()); }), 0);
    }
    // The one left outstanding was cancelled when the router ended.
    ASSERT_EQ(pings.got.size(), kJcmMaxPingOps + 1);
    EXPECT_EQ(pings.got.back().status, JcmPingResult::CANCELLED);
}

TEST(OwnPing, ATimerWaitsForTheOldestPingsTimeOut) {
    // Outlives the rig: the ping still outstanding is cancelled when the router ends.
    Pings pings;
    RelayRig rig;
    const auto peer = farHIT(0x10, 1);
    rig.upNode(peer, true);
    // The relay's timer is the first the router made.
    const auto timers = rig.host->clock->timers();
    ASSERT_FALSE(timers.empty());
    const auto timer = timers.at(0);
    EXPECT_FALSE(timer->isArmed());
    EXPECT_GT(rig.run([&] { return rig.relay().sendPing(rig.myHIT(), peer, 0, false, pings.callback()); }), 0);
    ASSERT_TRUE(timer->isArmed());
    EXPECT_GE(timer->getWaitMs(), kJcmPingTimeoutMs - 100);
    EXPECT_LE(timer->getWaitMs(), kJcmPingTimeoutMs);
    // Fired early, it finds nothing due yet and waits again.
    EXPECT_TRUE(rig.run([&] { return rig.host->clock->fire(timer); }));
    EXPECT_TRUE(timer->isArmed());
    EXPECT_TRUE(pings.got.empty());
}

// ---- replies along a reply route -------------------------------------------------------------

TEST(ReplyRoute, R2CloseAndCloseAckGoNestedOthersTheNormalWay) {
    RelayRig rig;
    const auto hop = farHIT(0x10, 1), peer = farHIT(0x60, 1);
    rig.upNode(hop, true);
    const auto route = std::make_shared<std::list<JipHIT::ConstPtr>>(std::list<JipHIT::ConstPtr>{hop});
    for (const auto type : {JipPacket::pktype_R2, JipPacket::pktype_CLOSE, JipPacket::pktype_CLOSE_ACK}) {
        SCOPED_TRACE(static_cast<int>(type));
        const std::size_t m = rig.mark();
        const auto packet = JipPacket::createBlank(type, rig.myHIT(), peer);
        EXPECT_TRUE(rig.run([&] { return rig.relay().sendPerReplyRoute(route, packet); }));
        const auto sent = rig.metasSince(m);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].addr->toString(), rig.addrOf(hop));
        const auto& outer = sent[0].meta->refHipPktPtr();
        EXPECT_EQ(outer->getPktType(), JipPacket::pktype_META);
        EXPECT_EQ(hitText(outer->refRcvrHITPtr()), hitText(hop));
    }
    JprLogCapture log;
    EXPECT_FALSE(rig.run([&] {
        return rig.relay().sendPerReplyRoute(route, JipPacket::createBlank(JipPacket::pktype_UPDATE, rig.myHIT(), peer));
    }));
    EXPECT_TRUE(log.contains("unexpected usage of REPLY_ROUTE: pktype: 16"));
}
