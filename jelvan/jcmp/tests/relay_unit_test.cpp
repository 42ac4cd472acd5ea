// JcmRelay on the fake packet interface with a registry whose answers the
// test sets: META sacks in transit (hops to live, loops, IC destinations,
// DC detours), relaying through a DC proxy at most once, relayed content and
// the error packets it builds. Inputs are what a peer can send; each row
// asserts the result, the log line and what went out.
#include <gtest/gtest.h>

#include "JcmTestKit.h"
#include "JioMeta.h"
#include "JprLogCapture.h"
#include "JtvVal_FIRSTHOP_SRCADDR.h"
#include "JtvVal_ORIG_HDR.h"
#include "JtvVal_ORIG_RELAYED.h"
#include "JtvVal_PEERS.h"
#include "JtvVal_RELAYED.h"

using namespace jcmtest;
using jelvan::testsupport::JprLogCapture;

namespace {

// The UDP source each META sack built by metaFrom arrives from; FIRSTHOP_SRCADDR below names a
// different address, so the two cannot be confused.
const JioAddr::Ptr kFromA = udpFrom("198.51.100.41", 7006);

// A META sack that arrived from sender at kFromA, carrying packet as received.
JioMeta::ConstPtr metaFrom(const JipHIT::ConstPtr& sender, const JipPacket& packet) {
    // The sack is addressed to this host while the packet inside names its own receiver, which is
    // what makes it a packet in transit. The packet is read through received here, so its fields
    // and parameters must be set before this call.
    return JioMeta::create(sender, OwnIdentity::hit(), received(packet), JioLinkIf::ConstPtr(), kFromA, false);
}

}  // namespace

// Forwarding takes one off the count and sends at most 34, whatever the peer wrote: 2 goes out as
// 1, 35 as 34, and 200 or 0xFFFF also as 34. A count of 0 or 1 leaves nothing to forward with, so
// the packet is dropped with -1.
TEST(RelayInTransit, HopsToLiveBoundEveryForwarding) {
    const auto a = peer(1), target = peer(2, 0x60);
    struct Case {
        std::uint16_t hops;
        int result;
        std::uint16_t forwardedWith;  // when forwarded
    } cases[] = {{0, -1, 0}, {1, -1, 0}, {2, 1, 1}, {35, 1, 34}, {200, 1, 34}, {0xFFFF, 1, 34}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hops);
        Stack s;
        // The next hop is the target itself and a DC node, so no detour or proxy rule applies and
        // the hop count alone decides each row.
        s.net.registry.next = node(target, true);
        const auto p = JipPacket::createBlank(JipPacket::pktype_UPDATE, a, target);
        p->setHopsToLive(c.hops);
        const auto meta = metaFrom(a, *p);
        ASSERT_TRUE(meta);
        JprLogCapture log;
        EXPECT_EQ(s.relay.impl_routeInb2OutbMeta(meta), c.result);
        if (c.result < 0) {
            EXPECT_TRUE(log.contains("Hops-To-Live exhausted for JipPacket [16,")) << log.text();
            // The result and the log line could both be right while a sack still left, so the
            // transmit list is checked as well.
            EXPECT_TRUE(s.net.xmits.empty());
            continue;
        }
        ASSERT_EQ(s.net.xmits.size(), 1u);
        // The fake keeps sacks by their base type; the cast gives null for one that is not a META
        // sack, and the assertion below stops before it is used.
        const auto out = std::dynamic_pointer_cast<const JioMeta>(s.net.xmits[0].sack);
        ASSERT_TRUE(out);
        EXPECT_EQ(hitText(out->refRcvrHITPtr()), hitText(target));
        EXPECT_EQ(out->refHipPktPtr()->getHopsToLive(), c.forwardedWith);
    }
}

// The registry's two answers and the packet choose the branch. The results tell the refusals
// apart: -5 for an IC destination without a proxy, -3 when no DC node is known, -1 for a loop or a
// proxy or DC node that cannot be right. The R1 row has a usable next hop and is still dropped, so
// a good route does not excuse a loop.
TEST(RelayInTransit, WhatAPeerCannotMakeThisHostDo) {
    const auto a = peer(1), target = peer(2, 0x60), n = peer(3, 0x61), d = peer(4, 0x62);
    enum Packet { UPDATE, R1_WITH_FIRSTHOP };
    struct Case {
        const char* name;
        Packet packet;
        // When next is the target and IC, the proxy it names is examined; when next is some other
        // IC node, dc is the detour. A null dc means the registry knows no DC node.
        JdhPeerNode::Ptr next, dc;
        int result;
        // Null means only that no log line is checked for the row, not that nothing is logged.
        const char* logged;
        std::size_t xmits;
    } cases[] = {
        {"an R1 straight from its sender that already passed a first hop", R1_WITH_FIRSTHOP, node(target, true),
         nullptr, -1, "Loop packet dropped.", 0},
        {"an IC destination without DC proxy", UPDATE, node(target, false), nullptr, -5,
         "MUST publish its NON-NULL DC Proxy Node.", 0},
        {"an IC destination that names this host its proxy", UPDATE, node(target, false, OwnIdentity::hit()), nullptr,
         -1, "illegal case: PeerDCPRoxyHIT must not be ME", 0},
        {"an IC destination that names itself its proxy", UPDATE, node(target, false, target), nullptr, -1,
         "illegal case: PeerDCPRoxyHIT must not be ME", 0},
        {"an IC next hop and no DC node", UPDATE, node(n, false), nullptr, -3, "No DC Node in DHT", 0},
        {"an IC next hop that is also the DC node", UPDATE, node(n, false), node(n, true), -1,
         "internal error with JpiNode::isDCNode()", 0},
        {"an IC next hop with a nearer DC node", UPDATE, node(n, false), node(d, true), 1, nullptr, 1},
        {"an IC destination with its DC proxy", UPDATE, node(target, false, d), node(d, true), 1, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stack s;
        s.net.registry.next = c.next;
        s.net.registry.dcNode = c.dc;
        JipPacket::Ptr p;
        if (c.packet == R1_WITH_FIRSTHOP) {
            p = JipPacket::createBlank(JipPacket::pktype_R1, a, target);
            // An R1 carrying this parameter has already passed a first hop, yet the sack's sender
            // is also the R1's own sender; the two together make the loop.
            p->appendParam(JtvVal_FIRSTHOP_SRCADDR::create(udpFrom("198.51.100.42", 7007)));
        } else {
            p = JipPacket::createBlank(JipPacket::pktype_UPDATE, a, target);
        }
        JprLogCapture log;
        EXPECT_EQ(s.relay.impl_routeInb2OutbMeta(metaFrom(a, *p)), c.result);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
        // Every refused row expects 0 here and every row with result 1 expects one sack, so a
        // negative result also means nothing went out.
        EXPECT_EQ(s.net.xmits.size(), c.xmits);
    }
}

// Once is counted for the packet or sack itself, not for the target and proxy: the sack still goes
// after the packet to the same pair was refused. Sending the same object again gives -1.
TEST(RelayViaProxy, APacketOrSackGoesThroughAProxyOnce) {
    const auto target = peer(2, 0x60), proxy = peer(4, 0x62);
    Stack s;
    s.net.registry.dcNode = node(proxy, true);
    const JipPacket::ConstPtr packet = JipPacket::createBlank(JipPacket::pktype_I2, OwnIdentity::hit(), target);
    const JioSack::ConstPtr sack =
        JioMeta::create(OwnIdentity::hit(), target, JipPacket::createBlank(JipPacket::pktype_JDB_LOAD, OwnIdentity::hit(), target),
                        JioLinkIf::ConstPtr(), JioAddr::Ptr(), false);
    JprLogCapture log;
    EXPECT_EQ(s.relay.impl_relayLocalOutbMsgViaPeerDCProxy(packet, proxy), 1);
    EXPECT_EQ(s.relay.impl_relayLocalOutbMsgViaPeerDCProxy(packet, proxy), -1);
    EXPECT_TRUE(log.contains("TTL exhausted; message dropped (2,")) << log.text();
    EXPECT_EQ(s.relay.impl_relayLocalOutbMsgViaPeerDCProxy(sack, proxy), 1);
    EXPECT_EQ(s.relay.impl_relayLocalOutbMsgViaPeerDCProxy(sack, proxy), -1);
    // Four calls, two sacks: the repeats added nothing. Both are addressed to the proxy, not to
    // the target.
    ASSERT_EQ(s.net.xmits.size(), 2u);
    for (const auto& x : s.net.xmits) EXPECT_EQ(hitText(x.sack->refRcvrHITPtr()), hitText(proxy));
    // Without a DC node toward the proxy nothing goes.
    s.net.registry.dcNode.reset();
    // A fresh packet is needed, since the one above has used its single passage; -3 can then only
    // come from the missing DC node.
    EXPECT_EQ(s.relay.impl_relayLocalOutbMsgViaPeerDCProxy(
                  JipPacket::createBlank(JipPacket::pktype_I2, OwnIdentity::hit(), target), proxy),
              -3);
}

// The first four bytes of the relayed message decide: zero means a control packet follows,
// anything else is the SPI of a sack. The result alone does not say that something was sent, as
// the three-byte row also returns 1, so each row names where the message goes.
TEST(RelayedContent, EachFormGoesWhereItBelongs) {
    const auto a = peer(1), other = peer(2, 0x60);
    const auto innerFor = [&](const JipHIT::ConstPtr& to) {
        // Four zero bytes mark what follows as a packet rather than a sack.
        Bytes m(4, 0);
        const Bytes p = JipPacket::createBlank(JipPacket::pktype_JDB_LOAD, a, to)->toBytes();
        m.insert(m.end(), p.begin(), p.end());
        return m;
    };
    // WIRE_ENTRY is counted in relayedMsgs and FORWARDED in xmits; NOWHERE requires both to stay
    // empty.
    enum Goes { NOWHERE, WIRE_ENTRY, FORWARDED };
    struct Case {
        const char* name;
        Bytes message;  // empty: no RELAYED parameter
        int result;
        const char* logged;
        Goes goes;
    } cases[] = {
        {"no RELAYED", Bytes(), 0, nullptr, NOWHERE},
        {"three bytes", Bytes{0, 0, 0}, 1, "error: relayed data without inner payload", NOWHERE},
        {"a sack (first word an SPI)", Bytes{0x80, 0, 0, 7, 1, 2, 3, 4}, 1, nullptr, WIRE_ENTRY},
        {"four zero bytes and no packet", Bytes{0, 0, 0, 0, 1, 2, 3}, -1, "unable to restored JipPacket from RELAYED TLV.",
         NOWHERE},
        {"a packet for this host", innerFor(OwnIdentity::hit()), -1, "is for this host: dropped", NOWHERE},
        {"a packet for another host", innerFor(other), 1, nullptr, FORWARDED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stack s;
        // Every row has a working route, so the packet for this host is dropped for its
        // destination and not for want of a next hop.
        s.net.registry.next = node(other, true);
        const auto outer = JipPacket::createBlank(JipPacket::pktype_META, a, OwnIdentity::hit());
        if (!c.message.empty()) {
            ASSERT_TRUE(outer->appendParam(JtvVal_RELAYED::create(c.message)));
        }
        JprLogCapture log;
        EXPECT_EQ(s.relay.checkRelayed(received(*outer)), c.result);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
        EXPECT_EQ(s.net.relayedMsgs.size(), c.goes == WIRE_ENTRY ? 1u : 0u);
        EXPECT_EQ(s.net.xmits.size(), c.goes == FORWARDED ? 1u : 0u);
        if (c.goes == WIRE_ENTRY) {
            // The sack is handed on whole, with its first four bytes, because they are its SPI and
            // not a prefix to strip.
            EXPECT_EQ(*s.net.relayedMsgs[0], c.message);
        }
    }
}

// One stack serves all parts, so the order matters: the leaf set is put in the registry only after
// the I2 part, which expects a single parameter.
TEST(ErrorPacket, AboutWhatAndWithWhat) {
    const auto sender = peer(1), reporter = peer(3, 0x61), target = peer(2, 0x60);
    Stack s;
    for (const auto type : {JipPacket::pktype_R1, JipPacket::pktype_R2, JipPacket::pktype_CLOSE_ACK,
                            JipPacket::pktype_JCMP_ERROR}) {
        SCOPED_TRACE(static_cast<int>(type));
        // No error is built about these types and the result is null. For JCMP_ERROR this keeps
        // two hosts from answering errors with errors.
        EXPECT_FALSE(s.relay.create_JcmpError_pkt(*JipPacket::createBlank(type, sender, target), reporter));
    }
    // About an I2: its header, byte for byte, and nothing more.
    const auto i2 = JipPacket::createBlank(JipPacket::pktype_I2, sender, target);
    const auto aboutI2 = received(*s.relay.create_JcmpError_pkt(*i2, reporter));
    ASSERT_TRUE(aboutI2);
    EXPECT_EQ(aboutI2->getPktType(), JipPacket::pktype_JCMP_ERROR);
    // The reporter becomes the sender, and the error goes back to the sender of the packet it is
    // about, not to its target.
    EXPECT_EQ(hitText(aboutI2->refSndrHITPtr()), hitText(reporter));
    EXPECT_EQ(hitText(aboutI2->refRcvrHITPtr()), hitText(sender));
    const auto header = aboutI2->getParam(JtvTypes::ORIG_HDR);
    ASSERT_TRUE(header);
    // The first 4 bytes of the parameter are its type and length; bytes 4 to 43 are the 40 of the
    // quoted header.
    EXPECT_EQ(Bytes(header->buf() + 4, header->buf() + 44), Bytes(i2->hdr(), i2->hdr() + 40));
    EXPECT_EQ(aboutI2->paramCount(), 1u);
    // About a ping that asked for the leaf set, reported by this host: the
    // ping quoted, the leaf set added.
    s.net.registry.leafSet = std::make_shared<JdhHITQList>(JdhHITQList{peer(0x20), peer(0x21)});
    const auto q = received(*query(sender, target, 0x4321, JtvVal_PingBase::RESPONDER_XLS, 5, 999));
    const auto aboutPing = received(*s.relay.create_JcmpError_pkt(*q, OwnIdentity::hit()));
    ASSERT_TRUE(aboutPing);
    const auto quoted = aboutPing->getParam(JtvTypes::PING_REQUEST);
    ASSERT_TRUE(quoted);
    // The quote has to repeat the id, flags and send time exactly: the dispatcher ends an own ping
    // only on an error whose quote matches them.
    EXPECT_EQ(quoted->getPingId(), 0x4321);
    EXPECT_EQ(quoted->getFlags(), JtvVal_PingBase::RESPONDER_XLS);
    EXPECT_EQ(quoted->getSecondByte(), 5);
    EXPECT_EQ(quoted->getTimeMs(), 999u);
    const auto peers = aboutPing->getParam(JtvTypes::PEERS);
    ASSERT_TRUE(peers);
    EXPECT_EQ(peers->getHITQListPtr()->size(), 2u);
    // About relayed data: its relayed bytes come back.
    const auto meta = JipPacket::createBlank(JipPacket::pktype_META, sender, target);
    // The first four bytes, 0, 0, 0x12 and 0x34, read in network order give the word 0x1234
    // expected at the end.
    meta->appendParam(JtvVal_RELAYED::create(Bytes{0, 0, 0x12, 0x34, 1, 2, 3, 4}));
    const auto aboutData = received(*s.relay.create_JcmpError_pkt(*received(*meta), reporter));
    ASSERT_TRUE(aboutData);
    const auto orig = aboutData->getParam(JtvTypes::ORIG_RELAYED);
    ASSERT_TRUE(orig);
    // Starting from 0 keeps a word that was never written from passing the comparison.
    std::uint32_t word = 0;
    EXPECT_TRUE(orig->getFirstWord(word));
    EXPECT_EQ(word, 0x1234u);
}
