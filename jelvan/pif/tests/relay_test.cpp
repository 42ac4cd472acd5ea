// Relaying on a router with its real registry and nodes: packets of this
// host routed hop by hop (REPLY_ROUTE, DC proxies, detours, the relay-once
// rule), META sacks in transit (hops to live, loops, FIRSTHOP_SRCADDR, the
// last-hop flag, RECORD_ROUTE, IC destinations) and unreachable errors.
// What goes out is read from the recording transmit.
#include <gtest/gtest.h>

#include "JprLogCapture.h"
#include "JtvTypes.h"
#include "JtvVal_FIRSTHOP_SRCADDR.h"
#include "JtvVal_LASTHOP_DSTADDR.h"
#include "JtvVal_RELAYED.h"
#include "JtvVal_ORIG_HDR.h"
#include "JtvVal_RECORD_ROUTE.h"
#include "JtvVal_REPLY_ROUTE.h"
#include "RelayTestKit.h"
#include "detail/JpiText.h"

using namespace piftest;
using jelvan::testsupport::JprLogCapture;

namespace {

::testing::Environment* const kRelayEnv = ::testing::AddGlobalTestEnvironment(new Env);

// Gives the HITs of p's REPLY_ROUTE in order. A packet that does not parse and one without the
// parameter both give an empty list, so an expected empty route does not tell the two apart. The
// reparsed packet stays in a local until the loop is done because the parameter reads its buffer.
std::vector<std::string> replyRouteOf(const JipPacket& p) {
    std::vector<std::string> out;
    const auto in = reparsed(p);
    const auto route = in ? in->getParam(JtvTypes::REPLY_ROUTE) : JtvVal_REPLY_ROUTE::Ptr();
    if (route) {
        const auto hits = route->getRpRHitQsPtr();
        for (const auto& h : *hits) out.push_back(hitText(h));
    }
    return out;
}

// The hop count is set before the reparse, so the packet returned has it in its bytes, as one
// received from the wire would. With the default of 35, one forward leaves 34.
JipPacket::Ptr packetOf(JipPacket::PacketType type, const JipHIT::ConstPtr& from, const JipHIT::ConstPtr& to,
                        std::uint16_t hops = 35) {
    const auto p = JipPacket::createBlank(type, from, to);
    p->setHopsToLive(hops);
    return reparsed(*p);
}

}  // namespace

// ---- packets of this host ----------------------------------------------------------------

TEST(RouteLocal, ReplyRouteOnlyThroughANonTargetHopInsideTheCircle) {
    // The first five rows differ in packet type alone: four types take a reply route and UPDATE
    // does not. The last two keep I1 and change the surroundings, so that each condition that
    // suppresses the route is seen by itself.
    struct Case {
        const char* name;
        JipPacket::PacketType type;
        bool targetIsNode;  // the target's own node is the next hop
        bool farCircle;     // seven members near the own HIT put the target outside the circle
        bool replyRoute;
    } cases[] = {
        {"I1 through a relay", JipPacket::pktype_I1, false, false, true},
        {"I2 through a relay", JipPacket::pktype_I2, false, false, true},
        {"JCMP query through a relay", JipPacket::pktype_JCMP_QUERY, false, false, true},
        {"CLOSE through a relay", JipPacket::pktype_CLOSE, false, false, true},
        {"UPDATE through a relay", JipPacket::pktype_UPDATE, false, false, false},
        {"I1 to the target's own node", JipPacket::pktype_I1, true, false, false},
        {"I1 outside the leaf-set circle", JipPacket::pktype_I1, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RelayRig rig;
        const auto hop = farHIT(0x10, 1), target = farHIT(0x10, 2);
        rig.upNode(hop, true);
        if (c.targetIsNode) rig.upNode(target, true);
        if (c.farCircle) {
            // These members crowd the circle around the own HIT, but the packet still leaves
            // through hop; what changes is that the route is left off.
            for (std::uint8_t x = 1; x <= 7; ++x) rig.upNode(nearHIT(*rig.myHIT(), x), true);
        }
        const auto packet = JipPacket::createBlank(c.type, rig.myHIT(), target);
        // The mark is taken after the nodes are up, so metasSince(m) returns what the routing call
        // sent and nothing from the setup.
        const std::size_t m = rig.mark();
        EXPECT_EQ(rig.run([&] { return rig.relay().routeLocalOutbHIPP(packet); }), 1);
        const auto sent = rig.metasSince(m);
        ASSERT_EQ(sent.size(), 1u);
        // With the target's own node up, it wins over hop, which is up as well. There is then no
        // relay between the two ends, and so no route to record.
        const JipHIT::ConstPtr via = c.targetIsNode ? target : hop;
        EXPECT_EQ(sent[0].addr->toString(), rig.addrOf(via));
        EXPECT_EQ(hitText(sent[0].meta->refSndrHITPtr()), hitText(rig.myHIT()));
        EXPECT_EQ(hitText(sent[0].meta->refRcvrHITPtr()), hitText(via));
        const auto& inner = sent[0].meta->refHipPktPtr();
        // Two layers, two receivers: the META is addressed to the next hop, while the packet
        // inside keeps the final target. Mixing them up would end the journey at the relay.
        EXPECT_EQ(hitText(inner->refRcvrHITPtr()), hitText(target));
        EXPECT_EQ(replyRouteOf(*inner), c.replyRoute ? std::vector<std::string>{hitText(hop)} : std::vector<std::string>{});
        // The caller's packet is never changed: the route goes on a copy.
        EXPECT_FALSE(packet->getParam(JtvTypes::REPLY_ROUTE));
    }
}

TEST(RouteLocal, IcTargetsDetoursAndDeadEnds) {
    // The first row has a DC node up and still expects -4: a DC node at hand does not stand in for
    // the proxy that an IC target failed to announce. The detour in the third row is for an IC
    // next hop, where the target itself is no node here.
    struct Case {
        const char* name;
        bool targetIC, withProxy, hopIC, anyDC;
        int result;
        const char* logged;
        const char* via;  // "proxy", "dc" or "" (nothing sent)
    } cases[] = {
        {"IC target without DC proxy", true, false, false, true, -4, "MUST publish its NON-NULL DC Proxy HIT.", ""},
        {"IC target through its DC proxy", true, true, false, true, 1, "", "proxy"},
        {"IC next hop: detour through the DC node", false, false, true, true, 1, "", "dc"},
        {"IC next hop and no DC node", false, false, true, false, -3, "Packet dropped.  No Qubrix Connection (16)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RelayRig rig;
        const auto target = farHIT(0x50, 9), proxy = farHIT(0x20, 1), hop = farHIT(0x50, 1), dc = farHIT(0x10, 1);
        if (c.anyDC) rig.upNode(dc, true);
        if (c.withProxy) rig.upNode(proxy, true);
        if (c.targetIC) rig.upNode(target, false, c.withProxy ? proxy : JipHIT::ConstPtr());
        if (c.hopIC) rig.upNode(hop, false);
        const auto packet = JipPacket::createBlank(JipPacket::pktype_UPDATE, rig.myHIT(), target);
        JprLogCapture log;
        const std::size_t m = rig.mark();
        EXPECT_EQ(rig.run([&] { return rig.relay().routeLocalOutbHIPP(packet); }), c.result);
        const auto sent = rig.metasSince(m);
        // The log is checked only in rows that name a text; the rows that succeed leave it open.
        if (*c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
        if (!*c.via) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        const auto to = std::string(c.via) == "proxy" ? proxy : dc;
        EXPECT_EQ(sent[0].addr->toString(), rig.addrOf(to));
        EXPECT_EQ(hitText(sent[0].meta->refRcvrHITPtr()), hitText(to));
        // This compares pointers, not contents: an UPDATE takes no reply route, so the caller's
        // own packet object goes into the sack. A type that takes a route would travel as a copy
        // and fail here.
        EXPECT_EQ(sent[0].meta->refHipPktPtr(), packet);
    }
}

TEST(RouteLocal, ThroughADcProxyOnlyOnce) {
    RelayRig rig;
    const auto target = farHIT(0x50, 9), proxy = farHIT(0x20, 1);
    rig.upNode(proxy, true);
    rig.upNode(target, false, proxy);
    const auto packet = JipPacket::createBlank(JipPacket::pktype_I1, rig.myHIT(), target);
    JprLogCapture log;
    EXPECT_EQ(rig.run([&] { return rig.relay().routeLocalOutbHIPP(packet); }), 1);
    // The same packet object is used again on purpose: the first pass through the proxy returned 1
    // and left its trace on the packet, so the second is refused with -1. A packet created anew
    // would start over, as the one for the sack below does.
    EXPECT_EQ(rig.run([&] { return rig.relay().routeLocalOutbHIPP(packet); }), -1);
    EXPECT_TRUE(log.contains("TTL exhausted; message dropped (2," + hitText(rig.myHIT()) + "," + hitText(target) + ",2," +
                             hitText(proxy) + ")"))
        << log.text();
    // A sack the same way: its loop count.
    const auto inner = JipPacket::createBlank(JipPacket::pktype_JDB_LOAD, rig.myHIT(), target);
    const auto sack = JioMeta::create(rig.myHIT(), target, inner, JioLinkIf::ConstPtr(), JioAddr::Ptr(), false);
    EXPECT_EQ(rig.run([&] { return rig.relay().relayLocalOutbMsgViaPeerDCProxy(sack, proxy); }), 1);
    EXPECT_EQ(rig.run([&] { return rig.relay().relayLocalOutbMsgViaPeerDCProxy(sack, proxy); }), -1);
    // The capture has run since before the first half, so the count covers both: one refusal for
    // the packet sent twice and one for the sack sent twice, 1 + 1 = 2.
    EXPECT_EQ(log.count("TTL exhausted; message dropped (2,"), 2u);
}

TEST(RouteLocal, AProxyThatIsThisHostOrTheDestinationIsRefused) {
    RelayRig rig;
    const auto target = farHIT(0x50, 9), stranger = farHIT(0x30, 3);
    rig.upNode(farHIT(0x10, 1), true);
    // The two refused proxies share one log message, which speaks of ME even when the proxy is the
    // destination. The capture is created inside the loop, so the count starts at zero for each of
    // them.
    for (const auto& proxy : {rig.myHIT(), target}) {
        SCOPED_TRACE(hitText(proxy));
        JprLogCapture log;
        const std::size_t m = rig.mark();
        const auto packet = JipPacket::createBlank(JipPacket::pktype_I1, rig.myHIT(), target);
        EXPECT_EQ(rig.run([&] { return rig.relay().relayLocalOutbMsgViaPeerDCProxy(
                                           JioMeta::create(rig.myHIT(), target, packet, JioLinkIf::ConstPtr(),
                                                           JioAddr::Ptr(), false),
                                           proxy); }),
                  -1);
        // The entry that takes a bare packet must refuse as the one for a sack does. Both calls
        // use the same packet, and the count of 2 below shows that the second was refused for the
        // illegal proxy as well, not for an exhausted relay count.
        EXPECT_EQ(rig.run([&] { return rig.relay().relay().impl_relayLocalOutbMsgViaPeerDCProxy(packet, proxy); }),
                  -1);
        EXPECT_EQ(log.count("illegal case: PeerDCPRoxyHIT must not be ME: outbound Msg: [S:" + hitText(rig.myHIT()) +
                            ",R:" + hitText(target)),
                  2u)
            << log.text();
        EXPECT_TRUE(rig.metasSince(m).empty());
    }
    // A META whose inner packet is for the proxy itself is no relay hop.
    const auto forProxy = JipPacket::createBlank(JipPacket::pktype_I1, stranger, target);
    const auto meta = JioMeta::create(stranger, rig.myHIT(), forProxy, JioLinkIf::ConstPtr(), JioAddr::Ptr(), false);
    JprLogCapture log;
    // The next hop passed in is the receiver of the inner packet too, so wrapping it would address
    // both layers to the same host. The result is a null sack, which callers have to expect.
    EXPECT_FALSE(rig.run([&] { return rig.relay().relay().create_META_sack(rig.myHIT(), target, meta); }));
    EXPECT_TRUE(log.contains("DCProxy should never be the final destination"));
}

TEST(RouteLocal, NoNodeAtAllLoopsAnUnreachableErrorBack) {
    RelayRig rig;
    JprLogCapture log;
    // No node was brought up in this rig, so there is no next hop of either kind, neither DC nor
    // IC.
    const auto packet = JipPacket::createBlank(JipPacket::pktype_I2, rig.myHIT(), farHIT(0x10, 1));
    EXPECT_EQ(rig.run([&] { return rig.relay().routeLocalOutbHIPP(packet); }), -1);
    // The error reaches this host one turn later, never the wire.
    drain(rig.thread);
    EXPECT_EQ(rig.sentCount(), 0u);
    // The looped error never shows up in the recording transmit, so an equal one is made directly
    // to look at its contents.
    const auto error = rig.run([&] { return rig.relay().relay().create_JcmpError_pkt(*packet, rig.myHIT()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->getPktType(), JipPacket::pktype_JCMP_ERROR);
    EXPECT_EQ(hitText(error->refRcvrHITPtr()), hitText(rig.myHIT()));
    const auto headerPkt = reparsed(*error);  // the parameter reads its buffer
    const auto header = headerPkt->getParam(JtvTypes::ORIG_HDR);
    ASSERT_TRUE(header);
    // The first 4 bytes of the parameter are its type and length. Bytes 4 to 44 are then 44 - 4 =
    // 40 bytes, the fixed HIP header: 8 bytes of fields and two HITs of 16 bytes.
    EXPECT_EQ(Bytes(header->buf() + 4, header->buf() + 44), Bytes(packet->hdr(), packet->hdr() + 40));
}

TEST(RouteLocal, AnR1ForARelayedI1GoesBackNestedAlongItsReplyRoute) {
    RelayRig rig;
    // Only link and first are nodes here. The I1 arrives over link, but its route names first and
    // second, and the R1 must follow the route and not the link it came by. second and the
    // initiator are unknown to this host, which therefore depends on the nesting to reach them.
    const auto link = farHIT(0x60, 1), first = farHIT(0x10, 1), second = farHIT(0x11, 1),
               initiator = farHIT(0x70, 1);
    rig.upNode(link, true);
    rig.upNode(first, true);
    const auto i1 = JipPacket::createBlank(JipPacket::pktype_I1, initiator, rig.myHIT());
    i1->appendParam(std::make_shared<JtvVal_REPLY_ROUTE>(JtvVal_REPLY_ROUTE::HITQList{first, second}));
    const std::size_t m = rig.mark();
    EXPECT_EQ(rig.fromLink(link, reparsed(*i1), udpAddr("198.51.100.41", 7007)), 1);
    const auto sent = rig.metasSince(m);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].addr->toString(), rig.addrOf(first));
    // The pairs are sender and receiver of the wrappings, outermost first: this host to first,
    // then first to second. What remains after both are taken off is the R1 itself, addressed to
    // the initiator.
    const JipPacket::ConstPtr layer =
        unnested(reparsed(*sent[0].meta->refHipPktPtr()), {{rig.myHIT(), first}, {first, second}});
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->getPktType(), JipPacket::pktype_R1);
    EXPECT_EQ(hitText(layer->refRcvrHITPtr()), hitText(initiator));
    // Relayed, the R1 carries no LASTHOP_DSTADDR: nobody saw the initiator's address.
    EXPECT_FALSE(layer->getParam(JtvTypes::LASTHOP_DSTADDR));
}

TEST(JcmpErrors, NeverAboutR1R2CloseAckOrAnError) {
    RelayRig rig;
    for (int type = 1; type <= 75; ++type) {
        const auto lost = JipPacket::createBlank(static_cast<JipPacket::PacketType>(type), farHIT(1, 1), rig.myHIT());
        // In HIP, 2 is R1, 4 is R2 and 19 is CLOSE_ACK; 68 is the error type of this test's name.
        // The comparison works both ways: these four must give no packet, and the other 75 - 4 =
        // 71 types must give one. Not answering an error with an error keeps two hosts from
        // sending them back and forth.
        const bool none = type == 2 || type == 4 || type == 19 || type == 68;
        EXPECT_EQ(!rig.run([&] { return rig.relay().relay().create_JcmpError_pkt(*lost, rig.myHIT()); }), none)
            << type;
    }
}

// ---- META sacks in transit -------------------------------------------------------------------

TEST(InTransit, HopsToLiveAreLoweredClampedOrExhausted) {
    // 200 leaves as 34, just as 35 does: a count above the limit is cut to 35 before it is
    // lowered. 0 is dropped like 1; lowered without a check, the unsigned 16-bit count would wrap
    // to 65535 and the packet would live on.
    struct Case {
        std::uint16_t in;
        int forwardedWith;  // -1: dropped
    } cases[] = {{1, -1}, {2, 1}, {35, 34}, {0, -1}, {200, 34}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        RelayRig rig;
        const auto from = farHIT(0x60, 1), hop = farHIT(0x10, 1), target = farHIT(0x10, 2);
        rig.upNode(from, true);
        rig.upNode(hop, true);
        const auto packet = packetOf(JipPacket::pktype_UPDATE, from, target, c.in);
        JprLogCapture log;
        const std::size_t m = rig.mark();
        // The return value is 0 for dropped and forwarded packets alike, so the outcome has to be
        // read from what was sent and from the log.
        EXPECT_EQ(rig.fromLink(from, packet, udpAddr("198.51.100.41", 7000)), 0);
        const auto sent = rig.metasSince(m);
        if (c.forwardedWith < 0) {
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(log.contains("Hops-To-Live exhausted for JipPacket [16,S:" + hitText(from)));
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].addr->toString(), rig.addrOf(hop));
        EXPECT_EQ(hitText(sent[0].meta->refSndrHITPtr()), hitText(rig.myHIT()));
        EXPECT_EQ(sent[0].meta->refHipPktPtr()->getHopsToLive(), c.forwardedWith);
        // hop is not the packet's destination, so the last-hop flag stays off although UPDATE is a
        // type that can carry it.
        EXPECT_FALSE(sent[0].meta->isLasthopDstAddrNeeded());
    }
}

TEST(InTransit, ALoopBetweenTwoPeersEndsWithTheHops) {
    RelayRig rig;
    const auto peer = farHIT(0x10, 1), target = farHIT(0x10, 2);
    // The peer is the one node up, so the packet goes out to the host it came in from. Its sender
    // is a third HIT, which keeps this apart from a packet that returns to its own sender.
    rig.upNode(peer, true);
    // The peer sends every packet back unchanged: only this host lowers the count.
    JipPacket::ConstPtr packet = packetOf(JipPacket::pktype_UPDATE, farHIT(0x70, 1), target);
    JprLogCapture log;
    int forwards = 0;
    // The bound of 100 ends the test even if the count never fell; normally the loop breaks in the
    // 35th round, when nothing is sent.
    for (int round = 0; round < 100; ++round) {
        const std::size_t m = rig.mark();
        rig.fromLink(peer, packet, udpAddr("198.51.100.41", 7001));
        const auto sent = rig.metasSince(m);
        if (sent.empty()) break;
        ++forwards;
        packet = sent[0].meta->refHipPktPtr();
    }
    // The packet starts with 35. The first forward leaves 34, the 34th leaves 1, and a packet that
    // arrives with 1 is dropped, so 34 forwards are seen.
    EXPECT_EQ(forwards, 34);
    EXPECT_TRUE(log.contains("Hops-To-Live exhausted"));
}

TEST(InTransit, LastHopFlagOnlyForR1AndUpdateToTheirDestination) {
    struct Case {
        JipPacket::PacketType type;
        bool toDestination;
        bool flag;
    } cases[] = {{JipPacket::pktype_R1, true, true},
                 {JipPacket::pktype_UPDATE, true, true},
                 {JipPacket::pktype_I2, true, false},
                 {JipPacket::pktype_R1, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        RelayRig rig;
        const auto from = farHIT(0x60, 1), hop = farHIT(0x10, 1), target = farHIT(0x10, 2);
        rig.upNode(from, true);
        // Exactly one of the two is up, which decides whether the next hop is the destination. The
        // last row repeats R1 with hop in its place, so the type alone is shown not to be enough
        // for the flag.
        rig.upNode(c.toDestination ? target : hop, true);
        const std::size_t m = rig.mark();
        // Not straight from the packet's sender: no first-hop address to add.
        rig.fromLink(from, packetOf(c.type, farHIT(0x70, 1), target), udpAddr("198.51.100.41", 7002));
        const auto sent = rig.metasSince(m);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].meta->isLasthopDstAddrNeeded(), c.flag);
    }
}

TEST(InTransit, AnR1StraightFromItsSenderTakesTheFirstHopAddressOnce) {
    RelayRig rig;
    const auto responder = farHIT(0x60, 1), initiator = farHIT(0x10, 2), other = farHIT(0x61, 1);
    rig.upNode(responder, true);
    rig.upNode(other, true);
    rig.upNode(initiator, true);
    const auto src = udpAddr("198.51.100.42", 7003);
    JprLogCapture log;

    // Straight from its sender, on the sender's own link: the address is added.
    std::size_t m = rig.mark();
    const auto r1 = packetOf(JipPacket::pktype_R1, responder, initiator);
    rig.fromLink(responder, r1, src);
    auto sent = rig.metasSince(m);
    ASSERT_EQ(sent.size(), 1u);
    const auto fhPkt = reparsed(*sent[0].meta->refHipPktPtr());  // the parameter reads its buffer
    const auto fh = fhPkt->getParam(JtvTypes::FIRSTHOP_SRCADDR);
    ASSERT_TRUE(fh);
    EXPECT_EQ(fh->getJioAddr()->toString(), src->toString());

    // The same R1 back from its sender: a loop.
    m = rig.mark();
    // The packet is the one this host has just forwarded, so it already carries FIRSTHOP_SRCADDR.
    // The sack is built by hand to send it in once more over the responder's own link and to see
    // the code returned.
    const auto again =
        JioMeta::create(responder, rig.myHIT(), sent[0].meta->refHipPktPtr(), rig.linkOf(responder), src, false);
    EXPECT_EQ(rig.run([&] { return rig.relay().routeInb2OutbMeta(again); }), -1);
    EXPECT_TRUE(rig.metasSince(m).empty());
    EXPECT_TRUE(log.contains("Loop packet dropped. (" + hitText(responder)));

    // An R1 that names the responder but arrives on another peer's link is
    // judged by that link: no first-hop address, even when the sack claims
    // the responder as its sender.
    m = rig.mark();
    // The last argument is the sender that the sack claims, while the first names the link it
    // really comes in on. The R1 is still forwarded; it just goes without an address that would be
    // the wrong host's.
    rig.fromLink(other, packetOf(JipPacket::pktype_R1, responder, initiator), src, responder);
    sent = rig.metasSince(m);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(reparsed(*sent[0].meta->refHipPktPtr())->getParam(JtvTypes::FIRSTHOP_SRCADDR));
}

TEST(InTransit, RecordRouteTakesThisHost) {
    RelayRig rig;
    const auto from = farHIT(0x60, 1), target = farHIT(0x10, 2);
    rig.upNode(from, true);
    rig.upNode(target, true);
    const auto q = JipPacket::createBlank(JipPacket::pktype_JCMP_QUERY, from, target);
    // The route starts out empty, so the single HIT found later can only have been added on the
    // way through this host; neither the sender nor the next hop is put in for them.
    q->appendParam(JtvVal_RECORD_ROUTE::create());
    const std::size_t m = rig.mark();
    rig.fromLink(from, reparsed(*q), udpAddr("198.51.100.41", 7004));
    const auto sent = rig.metasSince(m);
    ASSERT_EQ(sent.size(), 1u);
    const auto routePkt = reparsed(*sent[0].meta->refHipPktPtr());  // the parameter reads its buffer
    const auto route = routePkt->getParam(JtvTypes::RECORD_ROUTE);
    ASSERT_TRUE(route);
    const auto hits = route->getHITQListPtr();
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ(hitText(hits->front()), hitText(rig.myHIT()));
}

TEST(InTransit, IcDestinationGoesThroughItsProxyOrIsDropped) {
    for (const bool withProxy : {true, false}) {
        SCOPED_TRACE(withProxy);
        RelayRig rig;
        const auto from = farHIT(0x60, 1), proxy = farHIT(0x20, 1), target = farHIT(0x10, 2);
        rig.upNode(from, true);
        rig.upNode(proxy, true);
        rig.upNode(target, false, withProxy ? proxy : JipHIT::ConstPtr());
        JprLogCapture log;
        const std::size_t m = rig.mark();
        // The sack is handed to the routing call itself because its codes, 1 and -5, are what
        // tells the two cases apart. It needs the link of its sender, so that node must be up
        // first.
        const auto meta = JioMeta::create(from, rig.myHIT(), packetOf(JipPacket::pktype_UPDATE, from, target),
                                          rig.linkOf(from), udpAddr("198.51.100.41", 7005), false);
        const int r = rig.run([&] { return rig.relay().routeInb2OutbMeta(meta); });
        const auto sent = rig.metasSince(m);
        if (!withProxy) {
            // For a packet of this host, the same missing proxy gives -4; in transit it is -5, and
            // the log speaks of a Node instead of a HIT.
            EXPECT_EQ(r, -5);
            EXPECT_TRUE(log.contains("IC Node " + hitText(target) + " MUST publish its NON-NULL DC Proxy Node."));
            EXPECT_TRUE(sent.empty());
            continue;
        }
        EXPECT_EQ(r, 1);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].addr->toString(), rig.addrOf(proxy));
        EXPECT_EQ(hitText(sent[0].meta->refRcvrHITPtr()), hitText(proxy));
        // The proxy is the receiver of the outer layer alone. The inner packet still names the IC
        // target, which is how the proxy knows where to pass it on.
        EXPECT_EQ(hitText(sent[0].meta->refHipPktPtr()->refRcvrHITPtr()), hitText(target));
    }
}

TEST(InTransit, NobodyCloserSendsTheSenderAnUnreachableError) {
    RelayRig rig;
    const auto sender = farHIT(0x60, 1);
    rig.upNode(sender, true);
    // This host is XOR-closest to a HIT next to its own.
    const auto target = nearHIT(*rig.myHIT(), 0x40);
    // UPDATE is the one type here that is answered. The other four are those for which no error is
    // made at all, so they must vanish without anything being sent.
    for (const auto type : {JipPacket::pktype_UPDATE, JipPacket::pktype_R1, JipPacket::pktype_R2,
                            JipPacket::pktype_CLOSE_ACK, JipPacket::pktype_JCMP_ERROR}) {
        SCOPED_TRACE(static_cast<int>(type));
        const auto lost = packetOf(type, sender, target);
        const std::size_t m = rig.mark();
        EXPECT_EQ(rig.fromLink(sender, lost, udpAddr("198.51.100.41", 7006)), 0);
        const auto sent = rig.metasSince(m);
        if (type != JipPacket::pktype_UPDATE) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        // The sender is the only node up, yet the packet itself is not passed on to it, since this
        // host is closer to the target. Only the error goes there.
        EXPECT_EQ(sent[0].addr->toString(), rig.addrOf(sender));
        const auto error = reparsed(*sent[0].meta->refHipPktPtr());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->getPktType(), JipPacket::pktype_JCMP_ERROR);
        EXPECT_EQ(hitText(error->refSndrHITPtr()), hitText(rig.myHIT()));
        EXPECT_EQ(hitText(error->refRcvrHITPtr()), hitText(sender));
        const auto header = error->getParam(JtvTypes::ORIG_HDR);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->getOrigPktType(), JipPacket::pktype_UPDATE);
        // The original header carries the HIT that could not be reached, so the sender can match
        // the error to the destination it was trying.
        EXPECT_EQ(hitText(header->getOrigRcvrHITPtr()), hitText(target));
    }
}
