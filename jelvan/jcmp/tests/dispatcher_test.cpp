// JcmDispatcher on the fake packet interface: which errors may end an own
// ping, how large an answer to an unverified address may be, hostile
// control messages as bytes, and the own-ping table with stepped time.
#include <gtest/gtest.h>

#include <map>

#include "JcmAnswerLimiter.h"
#include "JcmConstants.h"
#include "JcmTestKit.h"
#include "JprLogCapture.h"
#include "JtvVal_ORIG_HDR.h"
#include "JtvVal_PEERS.h"
#include "JtvVal_PING_RESPONSE.h"
#include "JtvVal_RELAYED.h"
#include "JtvVal_RECORD_ROUTE.h"
#include "JtvVal_REPLY_ROUTE.h"

using namespace jcmtest;
using jelvan::testsupport::JprLogCapture;

namespace {

const JioAddr::Ptr kSpoofed = udpFrom("198.51.100.77", 7100);

// The query of the one own ping the stack sent, as its receiver reads it.
JipPacket::Ptr sentQuery(const Stack& s) {
    if (s.net.routed.size() != 1) return JipPacket::Ptr();
    return received(*s.net.routed[0].packet);
}

// An error about lost from reporter to lost's sender, optionally quoting a ping.
JipPacket::Ptr errorAbout(const JipPacket& lost, const JipHIT::ConstPtr& reporter,
                          const JtvVal_PING_REQUEST::Ptr& quote = JtvVal_PING_REQUEST::Ptr()) {
    const auto e = JipPacket::createBlank(JipPacket::pktype_JCMP_ERROR, reporter, lost.refSndrHITPtr());
    e->appendParam(JtvVal_ORIG_HDR::create(lost));
    if (quote) e->appendParam(quote);
    return e;
}

}  // namespace

// ---- errors about own pings --------------------------------------------------------------------

// An error may end an own ping only when it can have come from a host that
// saw the query: one that travelled inside the overlay and quotes the
// query's PING_REQUEST under its header. Anything else is a logged drop.
TEST(JcmpErrorAboutPing, OnlyAnErrorFromThePathEndsThePing) {
    const auto firstHop = peer(1), target = peer(2, 0x60), stranger = peer(3, 0x70);
    enum Make { BARE, QUOTE_OTHER_ID, QUOTE_OTHER_TIME, QUOTE_OTHER_FLAGS, QUOTE, BY_RELAY };
    struct Case {
        const char* name;
        Make make;
        JipHIT::ConstPtr reporter;
        bool fromWire;  // a bare packet with a UDP source, else out of a sack
        bool ends;
        const char* logged;
    } cases[] = {
        {"no quote, from the wire", BARE, stranger, true, false, "came outside the overlay"},
        {"no quote, through the overlay", BARE, firstHop, false, false, "does not quote the ping"},
        {"another id", QUOTE_OTHER_ID, firstHop, false, false, "does not quote the ping"},
        {"another send time", QUOTE_OTHER_TIME, firstHop, false, false, "does not quote the ping"},
        {"other flags", QUOTE_OTHER_FLAGS, firstHop, false, false, "does not quote the ping"},
        {"the right quote, from the wire", QUOTE, firstHop, true, false, "came outside the overlay"},
        {"the right quote, through the overlay", QUOTE, stranger, false, true, nullptr},
        {"made by a relay on the way", BY_RELAY, firstHop, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pings pings;
        Stack s;
        s.net.registry.next = node(firstHop, true);
        const int id = s.dispatcher.sendPing(OwnIdentity::hit(), target, JtvVal_PingBase::RESPONDER_XLS, false,
                                             pings.callback());
        ASSERT_GT(id, 0);
        const auto q = sentQuery(s);
        ASSERT_TRUE(q);
        const auto req = q->getParam(JtvTypes::PING_REQUEST);
        ASSERT_TRUE(req);
        JipPacket::Ptr error;
        switch (c.make) {
            case BARE: error = errorAbout(*q, c.reporter); break;
            case QUOTE_OTHER_ID:
                error = errorAbout(*q, c.reporter,
                                   JtvVal_PING_REQUEST::create(static_cast<std::uint16_t>(id + 1), req->getFlags(), 0,
                                                               req->getTimeMs()));
                break;
            case QUOTE_OTHER_TIME:
                error = errorAbout(*q, c.reporter,
                                   JtvVal_PING_REQUEST::create(req->getPingId(), req->getFlags(), 0, req->getTimeMs() + 1));
                break;
            case QUOTE_OTHER_FLAGS:
                error = errorAbout(*q, c.reporter, JtvVal_PING_REQUEST::create(req->getPingId(), 0, 0, req->getTimeMs()));
                break;
            case QUOTE:
                error = errorAbout(*q, c.reporter, JtvVal_PING_REQUEST::create(req->getPingId(), req->getFlags(), 0,
                                                                               req->getTimeMs()));
                break;
            case BY_RELAY: error = s.relay.create_JcmpError_pkt(*q, c.reporter); break;
        }
        ASSERT_TRUE(error);
        const auto in = received(*error, c.fromWire ? kSpoofed : JioAddr::Ptr());
        ASSERT_TRUE(in);
        JprLogCapture log;
        EXPECT_EQ(s.dispatcher.handleInbJcmpError(in), 0);
        if (c.ends) {
            ASSERT_EQ(pings.got.size(), 1u);
            EXPECT_EQ(pings.got[0].status, JcmPingResult::UNREACHABLE);
            EXPECT_EQ(s.pings(), 0u);
        } else {
            EXPECT_TRUE(pings.got.empty());
            EXPECT_EQ(s.pings(), 1u);
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
    }
}

// With no next hop at all the error is this host's own, looped back one
// turn later; it quotes the ping and ends it.
TEST(JcmpErrorAboutPing, TheLoopedBackErrorEndsThePing) {
    Pings pings;
    Stack s;
    s.net.route = [&s](const JipPacket::ConstPtr& p, const JioAddr::Ptr&) { return s.relay.impl_routeLocalOutbHIPP(p); };
    ASSERT_GT(s.dispatcher.sendPing(OwnIdentity::hit(), peer(9), 0, false, pings.callback()), 0);
    EXPECT_TRUE(pings.got.empty());
    ASSERT_EQ(s.net.posted.size(), 1u);
    EXPECT_EQ(s.pump(), 1);
    ASSERT_EQ(pings.got.size(), 1u);
    EXPECT_EQ(pings.got[0].status, JcmPingResult::UNREACHABLE);
    EXPECT_EQ(hitText(pings.got[0].peerHIT), hitText(peer(9)));
}

// ---- answers to queries ------------------------------------------------------------------------

// A query straight from the wire over UDP names a source address nobody
// verified: the answer sent there may exceed the query only by the own HIT a
// recorded route gains and one RELAYED layer, so a ping that records its
// route, or asks to be answered through one relay, gets its PONG; a leaf set
// or a longer reply route is withheld.
TEST(JcmpQueryAnswer, AnUnverifiedUdpSourceGetsAtMostTheRouteBytesMoreThanItSent) {
    const auto querier = peer(5, 0x60);
    JdhHITQList leafSet;
    for (std::uint8_t i = 0; i < 8; ++i) leafSet.push_back(peer(static_cast<std::uint8_t>(0x20 + i)));
    const auto xls = [&] { return query(querier, OwnIdentity::hit(), 7, JtvVal_PingBase::RESPONDER_XLS); };
    // A query with a RECORD_ROUTE of `recorded` HITs and a REPLY_ROUTE of `relays`.
    const auto routed = [&](std::uint8_t recorded, std::uint8_t relays) {
        const auto q = query(querier, OwnIdentity::hit(), 8);
        JtvVal_RECORD_ROUTE::HITQList record;
        for (std::uint8_t i = 0; i < recorded; ++i) record.push_back(peer(static_cast<std::uint8_t>(0x30 + i)));
        if (recorded > 0) q->appendParam(std::make_shared<JtvVal_RECORD_ROUTE>(record));
        JtvVal_REPLY_ROUTE::HITQList reply;
        for (std::uint8_t i = 0; i < relays; ++i) reply.push_back(peer(static_cast<std::uint8_t>(0x40 + i)));
        if (relays > 0) q->appendParam(std::make_shared<JtvVal_REPLY_ROUTE>(reply));
        return q;
    };
    const auto emptyRecord = [&] {
        const auto q = query(querier, OwnIdentity::hit(), 9);
        q->appendParam(JtvVal_RECORD_ROUTE::create());
        return q;
    };
    struct Case {
        const char* name;
        JipPacket::Ptr q;
        JioAddr::Ptr from;
        bool answered;
    } cases[] = {
        {"plain ping over UDP", query(querier, OwnIdentity::hit(), 6), kSpoofed, true},
        {"empty recorded route over UDP", emptyRecord(), kSpoofed, true},
        {"recorded route over UDP", routed(2, 0), kSpoofed, true},
        {"reply route of one relay over UDP", routed(0, 1), kSpoofed, true},
        {"recorded route and one relay over UDP", routed(2, 1), kSpoofed, true},
        {"leaf set asked over UDP", xls(), kSpoofed, false},
        // Each relay nests 48 bytes for the 16 its HIT took in the query.
        {"reply route of two relays over UDP", routed(0, 2), kSpoofed, true},
        {"recorded route and two relays over UDP", routed(2, 2), kSpoofed, false},
        {"reply route of three relays over UDP", routed(0, 3), kSpoofed, false},
        {"leaf set asked over TCP", xls(), tcpFrom("198.51.100.78", 7200), true},
        {"leaf set asked through the overlay", xls(), JioAddr::Ptr(), true},
        {"three relays through the overlay", routed(1, 3), JioAddr::Ptr(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stack s;
        s.net.registry.leafSet = std::make_shared<JdhHITQList>(leafSet);
        const auto in = received(*c.q, c.from);
        ASSERT_TRUE(in);
        JprLogCapture log;
        const int r = s.dispatcher.handleInbJcmpQuery(in);
        EXPECT_EQ(r, c.answered ? 0 : -1);
        for (const auto& sent : s.net.routed) {
            // Measured on the wire: whatever goes to a UDP source fits the query and the bound.
            if (sent.addr && sent.addr->type() == kJioTypeUdp) {
                EXPECT_LE(sent.packet->getPktLen(), in->getPktLen() + kJcmUnverifiedAnswerExtraBytes)
                    << sent.addr->toString();
            }
        }
        ASSERT_EQ(s.net.routed.size(), c.answered ? 1u : 0u);
        if (c.answered) {
            EXPECT_EQ(s.net.routed[0].addr, c.from);
        } else {
            EXPECT_TRUE(log.contains("withheld")) << log.text();
        }
    }
}

// The PONG to an unverified address that recorded a route is the whole
// answer: the route with the answerer appended, nested for the one relay.
TEST(JcmpQueryAnswer, ARecordedRouteOverUdpComesBackWithTheAnswerer) {
    Stack s;
    const auto querier = peer(5, 0x60), a = peer(0x30), b = peer(0x31), relay = peer(0x40);
    const auto q = query(querier, OwnIdentity::hit(), 0x4321);
    q->appendParam(std::make_shared<JtvVal_RECORD_ROUTE>(JtvVal_RECORD_ROUTE::HITQList{a, b}));
    q->appendParam(std::make_shared<JtvVal_REPLY_ROUTE>(JtvVal_REPLY_ROUTE::HITQList{relay}));
    EXPECT_EQ(s.dispatcher.handleInbJcmpQuery(received(*q, kSpoofed)), 0);
    ASSERT_EQ(s.net.routed.size(), 1u);
    EXPECT_EQ(s.net.routed[0].addr, kSpoofed);
    const auto outer = received(*s.net.routed[0].packet);
    ASSERT_TRUE(outer);
    EXPECT_EQ(outer->getPktType(), JipPacket::pktype_META);
    EXPECT_EQ(hitText(outer->refRcvrHITPtr()), hitText(relay));
    const auto relayed = outer->getParam(JtvTypes::RELAYED);
    ASSERT_TRUE(relayed);
    ASSERT_TRUE(relayed->refRelayedBuf());
    const Bytes& inner = *relayed->refRelayedBuf();
    ASSERT_GT(inner.size(), 4u);
    const auto pong = JipPacket::parseIntBuf(std::make_shared<Bytes>(inner.begin() + 4, inner.end()), JioAddr::Ptr(),
                                             nullptr, 0);
    ASSERT_TRUE(pong);
    EXPECT_EQ(hitText(pong->refRcvrHITPtr()), hitText(querier));
    ASSERT_TRUE(pong->getParam(JtvTypes::PING_RESPONSE));
    EXPECT_EQ(pong->getParam(JtvTypes::PING_RESPONSE)->getPingId(), 0x4321);
    const auto route = pong->getParam(JtvTypes::RECORD_ROUTE);
    ASSERT_TRUE(route);
    const auto hits = route->getHITQListPtr();
    ASSERT_TRUE(hits);
    std::vector<std::string> hops;
    for (const auto& h : *hits) hops.push_back(hitText(h));
    EXPECT_EQ(hops, (std::vector<std::string>{hitText(a), hitText(b), hitText(OwnIdentity::hit())}));
}

// A flood of queries from one unverified address is answered at the rate
// limit: the burst at once, then one per interval of the stepped clock
// (the edge stepped exactly); another address keeps its own burst, and over
// TCP or through the overlay nothing is counted.
TEST(JcmpQueryAnswer, AFloodFromOneUnverifiedAddressIsAnsweredAtTheRate) {
    Stack s;
    const auto querier = peer(5, 0x60);
    const auto ask = [&](const JioAddr::Ptr& from, int n) {
        const std::size_t before = s.net.routed.size();
        for (int i = 0; i < n; ++i) {
            s.dispatcher.handleInbJcmpQuery(received(*query(querier, OwnIdentity::hit(), static_cast<std::uint16_t>(i + 1)), from));
        }
        return s.net.routed.size() - before;
    };
    JprLogCapture log;
    EXPECT_EQ(ask(kSpoofed, 100), kJcmUnverifiedAnswerBurst);
    EXPECT_TRUE(log.contains("more answers than the rate")) << log.text();
    // Another port of the same host is the same victim.
    EXPECT_EQ(ask(udpFrom("198.51.100.77", 7101), 5), 0u);
    EXPECT_EQ(ask(udpFrom("198.51.100.79", 7100), 100), kJcmUnverifiedAnswerBurst);
    EXPECT_EQ(ask(tcpFrom("198.51.100.77", 7200), 20), 20u);
    EXPECT_EQ(ask(JioAddr::Ptr(), 20), 20u);
    // One more per interval, and not a microsecond before.
    s.bootUs += kJcmUnverifiedAnswerEveryUs - 1;
    EXPECT_EQ(ask(kSpoofed, 10), 0u);
    s.bootUs += 1;
    EXPECT_EQ(ask(kSpoofed, 10), 1u);
    s.bootUs += 5 * kJcmUnverifiedAnswerEveryUs;
    EXPECT_EQ(ask(kSpoofed, 100), 5u);
    // Quiet for a whole burst's time: the burst again, never more.
    s.bootUs += 100 * kJcmUnverifiedAnswerEveryUs;
    EXPECT_EQ(ask(kSpoofed, 100), kJcmUnverifiedAnswerBurst);
}

// Spoofed pings from more addresses than the table holds, 8,000 a second
// for three seconds of the stepped clock, while a real querier pings once a
// second: it gets every answer, and the flood's sources only their bursts.
TEST(JcmpQueryAnswer, ARealQuerierIsAnsweredThroughAFloodFromManyAddresses) {
    Stack s;
    const auto querier = peer(5, 0x60);
    const auto real = udpFrom("203.0.113.5", 7100);
    constexpr int kSources = 2 * static_cast<int>(kJcmUnverifiedAnswerSlots);
    constexpr std::int64_t kFloodEveryUs = 125;  // 8,000 a second
    constexpr int kSeconds = 3;
    // Never on a socket: the addresses only key the table (198.18.0.0/15).
    const auto spoofed = [](int i) {
        return udpFrom("198.18." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250), 7100);
    };
    std::size_t realAnswers = 0, realAsked = 0;
    std::uint16_t id = 1;
    for (int tick = 0; tick < kSeconds * 8000; ++tick) {
        s.bootUs += kFloodEveryUs;
        s.dispatcher.handleInbJcmpQuery(received(*query(querier, OwnIdentity::hit(), id++), spoofed(tick % kSources)));
        if (tick % 8000 == 4000) {
            const std::size_t before = s.net.routed.size();
            ++realAsked;
            s.dispatcher.handleInbJcmpQuery(received(*query(querier, OwnIdentity::hit(), id++), real));
            if (s.net.routed.size() == before + 1 && s.net.routed.back().addr == real) ++realAnswers;
        }
    }
    EXPECT_EQ(realAsked, static_cast<std::size_t>(kSeconds));
    EXPECT_EQ(realAnswers, realAsked);
    // Each source came back after 2,047 others had made room: every query
    // of the flood found its bucket refilled, none got more than one answer.
    std::map<std::string, int> per;
    for (const auto& r : s.net.routed) ++per[r.addr->toString()];
    for (const auto& [addr, n] : per) EXPECT_LE(n, kSeconds * 8000 / kSources + 1) << addr;
}

// The table: a full one forgets the address seen least recently (not the one
// answered least recently); a newcomer may use only the upper half of the
// common bucket, an address seen before all of it; each bucket refills one
// answer per interval, the edges stepped exactly.
TEST(JcmAnswerLimiter, RoomGoesToTheNewestAndTheCommonBucketKeepsHalfForKnownAddresses) {
    constexpr std::int64_t kT0 = 5000000, kEvery = 1000, kAllEvery = 10;
    const auto ip = [](int k) { return boost::asio::ip::make_address("198.51.100." + std::to_string(k)); };
    {
        SCOPED_TRACE("least recently seen first");
        JcmAnswerLimiter lim({2, kEvery, 3, 1000, kAllEvery});
        for (int k = 1; k <= 3; ++k) EXPECT_TRUE(lim.allow(ip(k), kT0)) << k;
        EXPECT_TRUE(lim.allow(ip(1), kT0));   // 1 seen again: 2 is now the oldest
        EXPECT_TRUE(lim.allow(ip(4), kT0));   // room made by forgetting 2
        EXPECT_EQ(lim.tracked(), 3u);
        EXPECT_FALSE(lim.allow(ip(1), kT0));  // 1 kept its empty bucket
        EXPECT_TRUE(lim.allow(ip(2), kT0));   // 2 forgotten: a full bucket again (3 goes)
        EXPECT_TRUE(lim.allow(ip(3), kT0));   // and 3 the same (4 goes)
        EXPECT_EQ(lim.tracked(), 3u);
        EXPECT_FALSE(lim.allow(ip(1), kT0 + kEvery - 1));
        EXPECT_TRUE(lim.allow(ip(1), kT0 + kEvery));
        EXPECT_TRUE(lim.allow(boost::asio::ip::make_address("2001:db8::1"), kT0 + kEvery));
        EXPECT_EQ(lim.tracked(), 3u);
    }
    {
        SCOPED_TRACE("the common bucket");
        JcmAnswerLimiter lim({1, kEvery, 100, 8, kAllEvery});
        for (int k = 1; k <= 4; ++k) EXPECT_TRUE(lim.allow(ip(k), kT0)) << k;
        EXPECT_FALSE(lim.allow(ip(5), kT0));  // a newcomer: half is used
        // 5 is known now; so are 1 to 4, but their own buckets are empty.
        for (int k = 1; k <= 4; ++k) EXPECT_FALSE(lim.allow(ip(k), kT0)) << k;
        for (int k = 6; k <= 8; ++k) EXPECT_FALSE(lim.allow(ip(k), kT0)) << k;
        for (int k = 5; k <= 8; ++k) EXPECT_TRUE(lim.allow(ip(k), kT0)) << k;  // known now: the lower half
        EXPECT_FALSE(lim.allow(ip(9), kT0));
        EXPECT_FALSE(lim.allow(ip(9), kT0 + kAllEvery - 1));
        EXPECT_TRUE(lim.allow(ip(9), kT0 + kAllEvery));  // one back, for a known address
        EXPECT_FALSE(lim.allow(ip(10), kT0 + 4 * kAllEvery));  // newcomer: 3 of 8 back
        EXPECT_FALSE(lim.allow(ip(11), kT0 + 6 * kAllEvery - 1));
        EXPECT_TRUE(lim.allow(ip(12), kT0 + 6 * kAllEvery));  // 5 back: one leaves half
    }
}

TEST(JcmpQueryAnswer, ThePongCarriesIdFlagsSecondByteTimeLeafSetAndRoute) {
    Stack s;
    const auto querier = peer(5, 0x60), a = peer(0x30), b = peer(0x31);
    s.net.registry.leafSet = std::make_shared<JdhHITQList>(JdhHITQList{a, b});
    s.y2kMs = 123456789;
    const auto q = query(querier, OwnIdentity::hit(), 0x1234, JtvVal_PingBase::RESPONDER_XLS, 7);
    q->appendParam(std::make_shared<JtvVal_RECORD_ROUTE>(JtvVal_RECORD_ROUTE::HITQList{a, b}));
    s.net.fsmResult = 0;
    EXPECT_EQ(s.dispatcher.handleInbJcmpQuery(received(*q)), 0);
    ASSERT_EQ(s.net.routed.size(), 1u);
    const auto pong = received(*s.net.routed[0].packet);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->getPktType(), JipPacket::pktype_JCMP_QUERY);
    EXPECT_EQ(hitText(pong->refSndrHITPtr()), hitText(OwnIdentity::hit()));
    EXPECT_EQ(hitText(pong->refRcvrHITPtr()), hitText(querier));
    const auto resp = pong->getParam(JtvTypes::PING_RESPONSE);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->getPingId(), 0x1234);
    EXPECT_EQ(resp->getFlags(), JtvVal_PingBase::RESPONDER_XLS);
    EXPECT_EQ(resp->getSecondByte(), 7);
    EXPECT_EQ(resp->getTimeMs(), 123456789u);
    const auto peers = pong->getParam(JtvTypes::PEERS);
    ASSERT_TRUE(peers);
    EXPECT_EQ(peers->getPeerType(), kJcmPeersLeafSet);
    EXPECT_EQ(peers->getHITQListPtr()->size(), 2u);
    const auto route = pong->getParam(JtvTypes::RECORD_ROUTE);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->tlvLength(), 52);
    EXPECT_EQ(hitText(route->getHITQListPtr()->back()), hitText(OwnIdentity::hit()));
}

// ---- hostile control messages as bytes -------------------------------------------------------------

// Each message goes through the codec as it arrives from a sack; what parses
// reaches the dispatcher. The outcome: refused by the codec, or the
// dispatcher's result, its log line and how many answers went out.
TEST(JcmpHostileInput, QueriesAndErrorsFromBytes) {
    const auto from = peer(5, 0x60), me = OwnIdentity::hit();
    const auto ping = pingValue(1, 0, 0, 77);
    const auto xlsPing = pingValue(2, JtvVal_PingBase::RESPONDER_XLS, 0, 77);
    Bytes longPing = ping;
    longPing.insert(longPing.end(), {1, 2, 3});
    std::list<JipHIT::ConstPtr> many;
    for (int i = 0; i < 124; ++i) many.push_back(peer(static_cast<std::uint8_t>(i), 0x70));
    const Bytes header = JipPacket::createBlank(JipPacket::pktype_JCMP_QUERY, me, from)->toBytes();
    const Bytes quotedHeader(header.begin(), header.begin() + 40);
    Bytes quotedError = quotedHeader;
    quotedError[2] = JipPacket::pktype_JCMP_ERROR;
    Bytes quotedMeta = quotedHeader;
    quotedMeta[2] = JipPacket::pktype_META;
    constexpr std::uint16_t kPing = 64504, kRecord = 64599, kReply = 64590, kOrigHdr = 64506, kOrigRelayed = 64507;
    constexpr int kRefused = 99;
    struct Case {
        const char* name;
        std::uint8_t type;
        std::vector<RawParam> params;
        int result;  // kRefused: the codec refuses it
        const char* logged;
        std::size_t answers;
    } cases[] = {
        {"PING_REQUEST truncated to 11 bytes", 67, {{kPing, Bytes(ping.begin(), ping.begin() + 11)}}, kRefused, nullptr, 0},
        {"PING_REQUEST length past the end", 67, {{kPing, ping, 200}}, kRefused, nullptr, 0},
        {"PING_REQUEST repeated", 67, {{kPing, ping}, {kPing, ping}}, kRefused, nullptr, 0},
        {"RECORD_ROUTE of half a HIT", 67, {{kPing, ping}, {kRecord, Bytes(12, 0)}}, kRefused, nullptr, 0},
        {"PING_REQUEST of 15 bytes", 67, {{kPing, longPing}}, 0, nullptr, 1},
        {"no PING_REQUEST", 67, {{kRecord, routeValue({from})}}, 0, nullptr, 0},
        {"leaf set asked, none known", 67, {{kPing, xlsPing}}, -1, "unable to find My Leaf Set.", 0},
        {"REPLY_ROUTE of no HIT", 67, {{kPing, ping}, {kReply, routeValue({})}}, 0, nullptr, 1},
        {"REPLY_ROUTE of 124 HITs", 67, {{kPing, ping}, {kReply, routeValue(many)}}, -1,
         "unable to create relayed PONG based on REPLY_ROUTE.", 0},
        {"RECORD_ROUTE of 124 HITs", 67, {{kPing, ping}, {kRecord, routeValue(many)}}, -1,
         "unable to create RECORD_ROUTE object for PONG.", 0},
        {"error without ORIG_HDR", 68, {}, 0, "recv'ed JCMP_ERROR msg without ORIG_HDR TLV", 0},
        {"ORIG_HDR of 39 bytes", 68, {{kOrigHdr, Bytes(quotedHeader.begin(), quotedHeader.end() - 1)}}, kRefused,
         nullptr, 0},
        {"ORIG_HDR repeated", 68, {{kOrigHdr, quotedHeader}, {kOrigHdr, quotedHeader}}, kRefused, nullptr, 0},
        {"error about an error", 68, {{kOrigHdr, quotedError}}, 0,
         "JCMP_ERROR should never be the response msg to another JCMP_ERROR.", 0},
        {"error about relayed data", 68, {{kOrigHdr, quotedMeta}, {kOrigRelayed, Bytes{0, 0, 0x12, 0x34, 9}}}, 0,
         "TODO: get KeyVaultObj from Link/Node/NodeMgr::refKeyVaultPtr", 0},
        {"ORIG_RELAYED of 3 bytes", 68, {{kOrigHdr, quotedMeta}, {kOrigRelayed, Bytes{0, 0, 1}}}, 0, nullptr, 0},
        {"error about a query nobody sent", 68, {{kOrigHdr, quotedHeader}}, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stack s;
        const auto bytes = std::make_shared<Bytes>(rawPacket(c.type, from, me, c.params));
        const auto in = JipPacket::parseIntBuf(bytes, JioAddr::Ptr(), nullptr, 0);
        if (c.result == kRefused) {
            EXPECT_FALSE(in);
            continue;
        }
        ASSERT_TRUE(in);
        JprLogCapture log;
        const int r = c.type == 67 ? s.dispatcher.handleInbJcmpQuery(in) : s.dispatcher.handleInbJcmpError(in);
        EXPECT_EQ(r, c.result);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
        EXPECT_EQ(s.net.routed.size(), c.answers);
        EXPECT_TRUE(s.net.posted.empty());
        EXPECT_TRUE(s.net.xmits.empty());
    }
}

// ---- the own-ping table ---------------------------------------------------------------------------

TEST(OwnPingTable, BoundedOnePerPairAndTimedOutByTheClock) {
    Pings pings;
    auto s = std::make_unique<Stack>();
    s->net.registry.next = node(peer(1), true);
    const auto target = [](std::size_t i) {
        std::uint8_t b[16] = {0x40, 0xA1, 0x50, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
        return JipHIT::create(b);
    };
    const std::int64_t t0 = s->bootUs;
    const std::int64_t timeoutUs = static_cast<std::int64_t>(kJcmPingTimeoutMs) * 1000;
    ASSERT_GT(s->dispatcher.sendPing(OwnIdentity::hit(), target(0), 0, false, pings.callback()), 0);
    // The pair is one key whatever HIT objects name it.
    EXPECT_EQ(s->dispatcher.sendPing(OwnIdentity::hit(), target(0), 0, false, pings.callback()), -2);
    s->bootUs = t0 + 1000;
    for (std::size_t i = 1; i < kJcmMaxPingOps; ++i) {
        ASSERT_GT(s->dispatcher.sendPing(OwnIdentity::hit(), target(i), 0, false, pings.callback()), 0) << i;
    }
    EXPECT_EQ(s->pings(), kJcmMaxPingOps);
    JprLogCapture log;
    EXPECT_EQ(s->dispatcher.sendPing(OwnIdentity::hit(), target(kJcmMaxPingOps), 0, false, pings.callback()), -1);
    EXPECT_TRUE(log.contains("pings outstanding"));
    EXPECT_EQ(s->dispatcher.nextDeadlineUs(), t0 + timeoutUs);

    // The edge, stepped: one microsecond early nothing is due.
    EXPECT_EQ(s->dispatcher.expirePings(t0 + timeoutUs - 1), 0u);
    EXPECT_TRUE(pings.got.empty());
    // A full table first lets the due ping go, then takes the new one.
    s->bootUs = t0 + timeoutUs;
    EXPECT_GT(s->dispatcher.sendPing(OwnIdentity::hit(), target(kJcmMaxPingOps), 0, false, pings.callback()), 0);
    ASSERT_EQ(pings.got.size(), 1u);
    EXPECT_EQ(pings.got[0].status, JcmPingResult::TIMED_OUT);
    EXPECT_EQ(hitText(pings.got[0].peerHIT), hitText(target(0)));
    EXPECT_EQ(s->dispatcher.nextDeadlineUs(), t0 + 1000 + timeoutUs);

    EXPECT_EQ(s->dispatcher.expirePings(t0 + 1000 + timeoutUs), kJcmMaxPingOps - 1);
    EXPECT_EQ(s->pings(), 1u);
    EXPECT_EQ(pings.got.size(), kJcmMaxPingOps);
    for (const auto& r : pings.got) EXPECT_EQ(r.status, JcmPingResult::TIMED_OUT);
    // The last one ends when the dispatcher does: every ping ends once.
    s.reset();
    ASSERT_EQ(pings.got.size(), kJcmMaxPingOps + 1);
    EXPECT_EQ(pings.got.back().status, JcmPingResult::CANCELLED);
}

TEST(OwnPingTable, PongWithItsIdEndsThePingWithTheSteppedRoundTrip) {
    Pings pings;
    Stack s;
    const auto target = peer(7, 0x60), hop = peer(1);
    s.net.registry.next = node(hop, true);
    const int id = s.dispatcher.sendPing(OwnIdentity::hit(), target, 0, true, pings.callback());
    ASSERT_GT(id, 0);
    const auto q = sentQuery(s);
    ASSERT_TRUE(q);
    EXPECT_TRUE(q->getParam(JtvTypes::RECORD_ROUTE));
    const auto answer = [&](std::uint16_t pingId) {
        const auto pong = JipPacket::createBlank(JipPacket::pktype_JCMP_QUERY, target, OwnIdentity::hit());
        pong->appendParam(JtvVal_PING_RESPONSE::create(*received(*query(OwnIdentity::hit(), target, pingId))
                                                            ->getParam(JtvTypes::PING_REQUEST),
                                                       9));
        pong->appendParam(std::make_shared<JtvVal_RECORD_ROUTE>(JtvVal_RECORD_ROUTE::HITQList{hop, target}));
        return s.dispatcher.handleInbJcmpQuery(received(*pong));
    };
    s.bootUs += 2500;
    EXPECT_EQ(answer(static_cast<std::uint16_t>(id + 1)), 0);
    EXPECT_TRUE(pings.got.empty());
    EXPECT_EQ(answer(static_cast<std::uint16_t>(id)), 0);
    ASSERT_EQ(pings.got.size(), 1u);
    EXPECT_EQ(pings.got[0].status, JcmPingResult::PONG);
    EXPECT_EQ(pings.got[0].pingId, id);
    EXPECT_EQ(pings.got[0].rttUs, 2500);
    ASSERT_TRUE(pings.got[0].route);
    EXPECT_EQ(pings.got[0].route->size(), 2u);
    EXPECT_EQ(s.pings(), 0u);
}

TEST(OwnPingTable, APingThatCannotGoOutEndsAtOnce) {
    Pings pings;
    Stack s;
    // Below -1 nothing went out and no error will come back.
    s.net.route = [](const JipPacket::ConstPtr&, const JioAddr::Ptr&) { return -3; };
    EXPECT_GT(s.dispatcher.sendPing(OwnIdentity::hit(), peer(8), 0, false, pings.callback()), 0);
    ASSERT_EQ(pings.got.size(), 1u);
    EXPECT_EQ(pings.got[0].status, JcmPingResult::NOT_SENT);
    EXPECT_EQ(s.pings(), 0u);
    EXPECT_EQ(s.dispatcher.nextDeadlineUs(), 0);
    EXPECT_EQ(s.dispatcher.sendPing(JipHIT::ConstPtr(), peer(8), 0, false, pings.callback()), -3);
    EXPECT_EQ(pings.got.size(), 1u);
}
