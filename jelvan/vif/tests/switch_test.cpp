// The switch's decision for each frame the TAP device reads: by EtherType
// and by address class, which HITs get it as a DATA sack and what goes back
// to the TAP device.
#include <gtest/gtest.h>

#include <algorithm>

#include "JprLogCapture.h"
#include "VifTestKit.h"

using namespace viftest;
using jelvan::testsupport::JprLogCapture;

namespace {

// Sorting makes the comparison independent of the order in which buddies are served. Duplicates
// are kept, so a frame sent twice to one HIT still fails the test. A null HIT becomes "-" instead
// of being dereferenced.
std::vector<std::string> texts(std::vector<JipHIT::ConstPtr> hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h ? to_string(*h) : "-");
    std::sort(out.begin(), out.end());
    return out;
}

// Two enabled buddies and a DHCP server; the VIP confirmed.
struct SwitchRig : Rig {
    // b2 has two VIPs, so that a lookup by its second one can be tested. client is never enabled:
    // it stands for a machine that has no VIP yet. The constructor repeats hitOf(9) because the
    // base class is built before the member server has its value.
    JipHIT::ConstPtr b1 = hitOf(1), b2 = hitOf(2), server = hitOf(9), client = hitOf(5);
    explicit SwitchRig(bool withServer = true) : Rig({}, withServer ? std::vector<JipHIT::ConstPtr>{hitOf(9)}
                                                                       : std::vector<JipHIT::ConstPtr>{}) {
        confirmVip();
        EXPECT_EQ(command(BCTL_ENABLE, b1, {"203.0.113.20"}), 0);
        EXPECT_EQ(command(BCTL_ENABLE, b2, {"203.0.113.30", "203.0.113.31"}), 0);
        rec.clear();
    }
};

// Works on its own copy of the frame; off must lie within it, as there is no check.
Bytes withByte(Bytes f, std::size_t off, std::uint8_t v) {
    f[off] = v;
    return f;
}

// Rows with result -1 are frames of a handled EtherType that are refused or find no receiver,
// those with -10 are other types or too short to have one. A broadcast that ends up with no
// receiver still counts as handled and gives 0, as the client broadcast of type OFFER shows.
TEST(SwitchOutbound, DecisionForEachEtherTypeAndAddressClass) {
    SwitchRig rig;
    const auto b1 = rig.b1, b2 = rig.b2, server = rig.server, client = rig.client;
    const Bytes tcp(40, 0x5A);
    const Bytes ipTo31 = ipv4(kMyIp, ip("203.0.113.31"), 6, tcp);
    Dhcp offer{2, ip("203.0.113.44"), Bytes(client->data(), client->data() + 16), cat({msgType(2), {255}})};
    Bytes arpHw6 = arp(1, kLocalMac, kMyIp, ip("203.0.113.20"));
    // Bytes 14 and 15 hold the ARP hardware type, so 0x0001 for Ethernet becomes 0x0006 and the
    // rest of the request stays valid.
    arpHw6[15] = 6;
    struct Case {
        const char* name;
        Bytes frame;
        int result;
        std::vector<JipHIT::ConstPtr> to;
        std::size_t written;
    } const cases[] = {
        {"ARP request for a buddy's VIP", arp(1, kLocalMac, kMyIp, ip("203.0.113.20")), 0, {}, 1},
        {"ARP request for 255.255.255.255", arp(1, kLocalMac, kMyIp, 0xffffffffu), 0, {}, 1},
        {"ARP request for an unknown VIP", arp(1, kLocalMac, kMyIp, ip("203.0.113.99")), -1, {}, 0},
        {"ARP probe for my own VIP", arp(1, kLocalMac, 0, kMyIp), -1, {}, 0},
        {"gratuitous ARP", arp(1, kLocalMac, kMyIp, kMyIp), -1, {}, 0},
        {"ARP reply", arp(2, kLocalMac, kMyIp, ip("203.0.113.20")), -1, {}, 0},
        {"ARP of another hardware type", arpHw6, -1, {}, 0},
        {"ARP request of 41 bytes", Bytes(arpHw6.begin(), arpHw6.begin() + 41), -1, {}, 0},
        {"IPv4 to a buddy's VIP", ipTo31, 0, {b2}, 0},
        {"IPv4 to an unmapped VIP", ipv4(kMyIp, ip("203.0.113.99"), 6, tcp), -1, {}, 0},
        {"IPv4 multicast", ipv4(kMyIp, ip("224.0.0.251"), 17, udp(5353, 5353, tcp)), 0, {b1, b2}, 0},
        {"IPv4 subnet broadcast", ipv4(kMyIp, ip("203.0.113.127"), 17, udp(137, 137, tcp)), 0, {b1, b2}, 0},
        {"limited broadcast, not DHCP", ipv4(kMyIp, 0xffffffffu, 17, udp(137, 137, tcp)), 0, {b1, b2}, 0},
        {"DHCP DISCOVER", dhcpFrame({1, 0, {}, cat({msgType(1), {255}})}, false), 0, {server}, 0},
        {"DHCP REQUEST", dhcpFrame({1, 0, {}, cat({msgType(3), {255}})}, false), 0, {server}, 0},
        {"client broadcast of type OFFER", dhcpFrame({1, 0, {}, cat({msgType(2), {255}})}, false), 0, {}, 0},
        {"client broadcast without type", dhcpFrame({1, 0, {}, {255}}, false), 0, {}, 0},
        {"server answer, limited broadcast", dhcpFrame(offer, true, kDhcpUcastMac), 0, {client}, 0},
        {"server answer, unmapped unicast", dhcpFrame(offer, true, kDhcpUcastMac, kMyIp, ip("203.0.113.44")), 0,
         {client}, 0},
        {"to the DHCP client MAC, no answer", ipv4(kMyIp, 0xffffffffu, 17, udp(137, 137, tcp), kDhcpUcastMac), 0, {},
         0},
        {"to the DHCP client MAC, no answer, unicast", ipv4(kMyIp, ip("203.0.113.99"), 17, udp(1, 2, tcp), kDhcpUcastMac),
         -1, {}, 0},
        {"IPv4 header of version 6", withByte(ipTo31, 14, 0x65), -1, {}, 0},
        {"IPv4 header of 4 words", withByte(ipTo31, 14, 0x44), -1, {}, 0},
        {"IPv4 header longer than the frame", withByte(Bytes(ipTo31.begin(), ipTo31.begin() + 40), 14, 0x4f), -1,
         {}, 0},
        {"IPv4 of 33 bytes", Bytes(ipTo31.begin(), ipTo31.begin() + 33), -1, {}, 0},
        {"IPv6", ethernet(kBcastMac, kLocalMac, 0x86DD, tcp), -10, {}, 0},
        {"RARP", ethernet(kBcastMac, kLocalMac, 0x8035, tcp), -10, {}, 0},
        {"IEEE 802.3", ethernet(kBcastMac, kLocalMac, 0x05DC, tcp), -10, {}, 0},
        {"LLDP", ethernet(kBcastMac, kLocalMac, 0x88CC, tcp), -10, {}, 0},
        {"13 bytes", Bytes(13, 0x08), -10, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears both the sent sacks and the written frames of the row before, which the checks
        // below would otherwise count again.
        rig.rec.clear();
        EXPECT_EQ(rig.outb(c.frame), c.result);
        EXPECT_EQ(texts(rig.rec.sentTo()), texts(c.to));
        EXPECT_EQ(rig.rec.writtenCopy().size(), c.written);
        // Whoever receives the sack, its sender must be this machine's own HIT.
        for (const auto& s : rig.rec.sentCopy()) EXPECT_EQ(to_string(*s.from), to_string(*rig.me->refHITPtr()));
    }
}

TEST(SwitchOutbound, UnsupportedTypesAreDroppedQuietlyOrWithTheNotice) {
    SwitchRig rig;
    JprLogCapture log;
    // The two quiet types come first because the log is captured for the whole test: once the
    // notice for 0x88CC is in it, its absence could no longer be checked. 0x0100 is below 0x0600
    // and so a length field, not an EtherType.
    rig.outb(ethernet(kBcastMac, kLocalMac, 0x86DD, Bytes(40, 1)));
    rig.outb(ethernet(kBcastMac, kLocalMac, 0x0100, Bytes(40, 1)));
    EXPECT_FALSE(log.contains("not supported")) << log.text();
    rig.outb(ethernet(kBcastMac, kLocalMac, 0x88CC, Bytes(40, 1)));
    EXPECT_TRUE(log.contains("ethernet frame type of 35020 (0x88cc) not supported; drop it!.")) << log.text();
}

TEST(SwitchOutbound, ArpReplyBytes) {
    SwitchRig rig;
    // Not the local MAC, so the test shows that the reply goes back to the address found in the
    // request.
    const Mac asker = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
    ASSERT_EQ(rig.outb(arp(1, asker, kMyIp, ip("203.0.113.30"))), 0);
    const auto written = rig.rec.writtenCopy();
    ASSERT_EQ(written.size(), 1u);
    const Mac m = macOf(rig.b2);
    Bytes want;
    Put p{want};
    // The expected reply is built field by field: 14 bytes of Ethernet header, 8 of ARP header,
    // then 20 with the sender and target pairs, 42 in all. The buddy's MAC, derived from its HIT,
    // is both the Ethernet source and the ARP sender.
    p.mac(asker), p.mac(m), p.u16(0x0806);
    p.u16(1), p.u16(0x0800), p.u8(6), p.u8(4), p.u16(2);
    p.mac(m), p.u32(ip("203.0.113.30")), p.mac(asker), p.u32(kMyIp);
    // Checks the expectation itself, so that a slip in the lines above is not taken for a wrong
    // reply.
    ASSERT_EQ(want.size(), 42u);
    EXPECT_EQ(*written[0], want);
    EXPECT_TRUE(rig.rec.sentCopy().empty()) << "ARP never leaves the machine";

    rig.rec.clear();
    ASSERT_EQ(rig.outb(arp(1, asker, kMyIp, 0xffffffffu)), 0);
    const auto bcast = rig.rec.writtenCopy();
    ASSERT_EQ(bcast.size(), 1u);
    // Bytes 22 to 27 are the sender MAC of the reply: the limited broadcast address resolves to
    // the broadcast MAC.
    EXPECT_EQ(Bytes(bcast[0]->begin() + 22, bcast[0]->begin() + 28), Bytes(6, 0xff));
}

TEST(SwitchOutbound, OneFrameToManyBuddiesIsOneBuffer) {
    SwitchRig rig;
    const JioBytesPtr frame = share(ipv4(kMyIp, ip("224.0.0.1"), 17, udp(1, 2, Bytes(10, 3))));
    // Calls the driver with a buffer the test holds, so that the pointer can be compared
    // afterwards.
    ASSERT_EQ(rig.run([&] { return rig.drv->handle_outb_data(frame); }), 0);
    const auto sent = rig.rec.sentCopy();
    ASSERT_EQ(sent.size(), 2u);
    // Compares addresses, not contents: equal copies would fail, since the buddies' sacks must
    // share the one buffer read from the TAP device.
    for (const auto& s : sent) EXPECT_EQ(s.frame.get(), frame.get());
}

TEST(SwitchOutbound, BeforeTheVipIsConfirmedBroadcastsGoNowhere) {
    // A plain Rig with no VIP confirmed. Both broadcasts give 0 and not -1, since having no
    // buddies to send to is no error for them.
    Rig rig;
    const Bytes mc = ipv4(kMyIp, ip("224.0.0.251"), 17, udp(5353, 5353, Bytes(12, 0)));
    EXPECT_EQ(rig.outb(mc), 0);
    EXPECT_EQ(rig.outb(ipv4(kMyIp, ip("203.0.113.127"), 17, udp(1, 2, Bytes(12, 0)))), 0);
    EXPECT_TRUE(rig.rec.sentCopy().empty());
    EXPECT_FALSE(rig.drv->refBuddyMgr());
}

TEST(SwitchOutbound, DisabledBuddyIsNoLongerReached) {
    SwitchRig rig;
    ASSERT_EQ(rig.command(BCTL_DISABLE, rig.b2, {}), 0);
    rig.rec.clear();
    // b2's second VIP must be gone along with the buddy: the unicast finds no receiver and gives
    // -1, while the multicast below still succeeds and reaches b1 alone.
    EXPECT_EQ(rig.outb(ipv4(kMyIp, ip("203.0.113.31"), 6, Bytes(20, 0))), -1);
    EXPECT_EQ(rig.outb(ipv4(kMyIp, ip("224.0.0.1"), 17, udp(1, 2, Bytes(10, 3)))), 0);
    EXPECT_EQ(texts(rig.rec.sentTo()), texts({rig.b1}));
}

}  // namespace
