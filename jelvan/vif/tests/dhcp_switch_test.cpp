// DHCP over the overlay through the switch: the client broadcast leaves with
// the own HIT in chaddr and a valid checksum, answers come back only from the
// DHCP servers with the saved chaddr restored, and an ACK gives the VIP.
#include <gtest/gtest.h>

#include "JprLogCapture.h"
#include "VifTestKit.h"

using namespace viftest;
using jelvan::testsupport::JprLogCapture;

namespace {

// Sends DHCP frames through the switch in both directions and inspects what the rig recorded:
// frames sent to peers, frames written to the local device, and VIPs taken from an ACK. Most tests
// first send a client broadcast, so that its chaddr is saved before an answer arrives. The
// recorder keeps adding up, so tests clear it after the setup steps whose frames must not be
// counted.
const std::uint32_t kServerIp = ip("203.0.113.1");
const Mac kServerMac = {0x42, 0x09, 0x09, 0x09, 0x09, 0x09};

struct DhcpRig : Rig {
    JipHIT::ConstPtr server = hitOf(9), buddy = hitOf(1);
    // Calls hitOf(9) again instead of using server, because the base class is constructed before
    // that member exists.
    explicit DhcpRig(bool withServer = true)
        : Rig({}, withServer ? std::vector<JipHIT::ConstPtr>{hitOf(9)} : std::vector<JipHIT::ConstPtr>{}) {}
    Bytes myHit() const { return Bytes(me->refHITPtr()->data(), me->refHITPtr()->data() + 16); }
    // A server answer of type t to this machine.
    Bytes answer(std::uint8_t t, std::uint32_t yiaddr, Bytes options, Bytes chaddr = {}) const {
        // Without a chaddr argument the answer carries this machine's HIT, as a server would echo
        // it from a request that left through the switch.
        Dhcp d{2, yiaddr, chaddr.empty() ? myHit() : chaddr, cat({msgType(t), options, {255}})};
        Bytes f = dhcpFrame(d, true, kDhcpUcastMac, kServerIp, 0xffffffffu);
        // Bytes 6 to 11 are the Ethernet source address.
        std::copy(kServerMac.begin(), kServerMac.end(), f.begin() + 6);
        return f;
    }
};

// chaddr lies 28 bytes into the DHCP message: 42 + 28 = 70, and it is 16 bytes long. The frame
// must have at least 86 bytes.
Bytes chaddrOf(const Bytes& f) { return Bytes(f.begin() + 70, f.begin() + 86); }

TEST(DhcpSwitch, DiscoverLeavesWithMyHitAndOfferComesBackWithTheMac) {
    DhcpRig rig;
    const Bytes discover = dhcpFrame({1, 0, {}, cat({msgType(1), {255}})}, false);
    ASSERT_EQ(rig.outb(discover), 0);
    auto sent = rig.rec.sentCopy();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(to_string(*sent[0].to), to_string(*rig.server));
    const Bytes& out = *sent[0].frame;
    EXPECT_EQ(chaddrOf(out), rig.myHit());
    // Byte 2 of the message is the hardware address length. It stays 6 although all 16 bytes of
    // chaddr now hold the HIT.
    EXPECT_EQ(out[42 + 2], 6) << "hlen stays what the client wrote";
    EXPECT_TRUE(udpChecksumValid(out));
    // The whole 16-byte field is saved and restored: six MAC bytes followed by ten zeros.
    Bytes saved(16, 0);
    std::copy(kLocalMac.begin(), kLocalMac.end(), saved.begin());
    EXPECT_TRUE(rig.drv->hasSavedChaddr());
    EXPECT_EQ(Bytes(rig.drv->refSavedChaddr().begin(), rig.drv->refSavedChaddr().end()), saved);

    // A second DISCOVER that already carries the own HIT leaves the saved address alone.
    rig.rec.clear();
    // If this frame's chaddr were saved, the client would later get the HIT back instead of its
    // MAC and would not know the answer as its own.
    ASSERT_EQ(rig.outb(out), 0);
    EXPECT_EQ(Bytes(rig.drv->refSavedChaddr().begin(), rig.drv->refSavedChaddr().end()), saved);

    rig.rec.clear();
    ASSERT_EQ(rig.inb(rig.server, rig.answer(2, ip("203.0.113.44"), {1, 4, 255, 255, 255, 0})), 0);
    const auto written = rig.rec.writtenCopy();
    ASSERT_EQ(written.size(), 1u);
    // The answer was addressed to kDhcpUcastMac; the local client gets it as an Ethernet
    // broadcast.
    EXPECT_EQ(Bytes(written[0]->begin(), written[0]->begin() + 6), Bytes(6, 0xff));
    EXPECT_EQ(chaddrOf(*written[0]), saved);
    EXPECT_TRUE(udpChecksumValid(*written[0]));
    EXPECT_TRUE(rig.rec.dhcpVips.empty()) << "an OFFER sets no VIP";
}

TEST(DhcpSwitch, AckGivesTheVipOnlyWithAnAddressAndAMask) {
    struct Case {
        const char* name;
        std::uint32_t yiaddr;
        Bytes options;
        int prefix;  // -1: no VIP
        const char* logged;
    } const cases[] = {
        {"/24", ip("203.0.113.44"), {1, 4, 255, 255, 255, 0}, 24, nullptr},
        {"mask 255.0.255.0", ip("203.0.113.44"), {1, 4, 255, 0, 255, 0}, 24, nullptr},
        {"/32", ip("203.0.113.44"), {1, 4, 255, 255, 255, 255}, 32, nullptr},
        {"mask 0.0.0.0", ip("203.0.113.44"), {1, 4, 0, 0, 0, 0}, -1, "received DHCPACK with invalid netmask:0."},
        {"no mask", ip("203.0.113.44"), {}, -1, "received DHCPACK with invalid netmask:0."},
        {"mask of 3 bytes", ip("203.0.113.44"), {1, 3, 255, 255, 255}, -1, "invalid netmask:0."},
        {"yiaddr 0.0.0.0", 0, {1, 4, 255, 255, 255, 0}, -1, "received DHCPACK w/ invalid yiaddr : 0x00000000."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DhcpRig rig;
        // The REQUEST goes first, so the ACK answers a client whose chaddr is already saved.
        rig.outb(dhcpFrame({1, 0, {}, cat({msgType(3), {255}})}, false));
        // Starts after the REQUEST, so the log holds only what the ACK caused.
        JprLogCapture log;
        ASSERT_EQ(rig.inb(rig.server, rig.answer(5, c.yiaddr, c.options)), 0);
        const auto written = rig.rec.writtenCopy();
        ASSERT_EQ(written.size(), 1u) << "the ACK reaches the local client either way";
        if (c.prefix < 0) {
            EXPECT_TRUE(rig.rec.dhcpVips.empty());
            // A refused ACK goes to the client's own MAC.
            EXPECT_EQ(Bytes(written[0]->begin(), written[0]->begin() + 6), Bytes(kLocalMac.begin(), kLocalMac.end()));
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        } else {
            ASSERT_EQ(rig.rec.dhcpVips.size(), 1u);
            EXPECT_EQ(rig.rec.dhcpVips[0].first, c.yiaddr);
            EXPECT_EQ(rig.rec.dhcpVips[0].second, c.prefix);
            EXPECT_EQ(Bytes(written[0]->begin(), written[0]->begin() + 6), Bytes(6, 0xff));
        }
    }
}

TEST(DhcpSwitch, AnswersComeOnlyFromDhcpServersAndMustBeAnswers) {
    DhcpRig rig;
    // With the VIP confirmed and the buddy enabled, the first case shows that being a known peer
    // is not enough: only a configured DHCP server may send answers.
    rig.confirmVip();
    ASSERT_EQ(rig.command(BCTL_ENABLE, rig.buddy, {"203.0.113.20"}), 0);
    rig.outb(dhcpFrame({1, 0, {}, cat({msgType(1), {255}})}, false));
    const Bytes ack = rig.answer(5, ip("203.0.113.44"), {1, 4, 255, 255, 255, 0});
    // The ports 67 and 68 are right, but 20 bytes can't hold the fixed DHCP part.
    Bytes notDhcp = ipv4(kServerIp, 0xffffffffu, 17, udp(67, 68, Bytes(20, 0)), kDhcpUcastMac);
    Bytes udpTooLong = ack;
    // Only the high byte changes, which already makes the length at least 0x0f00 = 3840.
    udpTooLong[38] = 0x0f;  // the UDP length past the frame
    const InbCase cases[] = {
        {"from an enabled buddy", rig.buddy, ack, false, "which is no DHCP server"},
        {"from a stranger", hitOf(4), ack, false, "which is no DHCP server"},
        {"from the server, no DHCP", rig.server, notDhcp, false, "illegal inbound DHCP msg from Server to Client."},
        {"from the server, UDP length past the frame", rig.server, udpTooLong, false,
         "illegal inbound DHCP msg from Server to Client."},
        {"from the server, 100 bytes", rig.server, Bytes(ack.begin(), ack.begin() + 100), false,
         "illegal inbound DHCP msg"},
        {"from the server, a NAK", rig.server, rig.answer(6, 0, {}), true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JprLogCapture log;
        // The cases share one rig, so the recorder is emptied to count only this case's frame.
        rig.rec.clear();
        rig.inb(c.sender, c.frame);
        EXPECT_EQ(rig.rec.writtenCopy().size(), c.written ? 1u : 0u);
        EXPECT_TRUE(rig.rec.dhcpVips.empty());
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
    }
}

// An answer whose chaddr is another machine's HIT is still written and broadcast locally, but the
// saved address is not put into it. Otherwise the local client could take a lease meant for
// someone else.
TEST(DhcpSwitch, AnAnswerForAnotherMachineKeepsItsChaddr) {
    DhcpRig rig;
    rig.outb(dhcpFrame({1, 0, {}, cat({msgType(1), {255}})}, false));
    const JipHIT::ConstPtr other = hitOf(7);
    const Bytes otherHit(other->data(), other->data() + 16);
    ASSERT_EQ(rig.inb(rig.server, rig.answer(2, ip("203.0.113.45"), {}, otherHit)), 0);
    const auto written = rig.rec.writtenCopy();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(chaddrOf(*written[0]), otherHit);
    EXPECT_EQ(Bytes(written[0]->begin(), written[0]->begin() + 6), Bytes(6, 0xff));
    EXPECT_TRUE(udpChecksumValid(*written[0]));
}

TEST(DhcpSwitch, WithoutAServerTheDiscoverGoesToTheBuddies) {
    DhcpRig rig(false);
    rig.confirmVip();
    ASSERT_EQ(rig.command(BCTL_ENABLE, rig.buddy, {"203.0.113.20"}), 0);
    // Drops whatever confirming the VIP and enabling the buddy recorded, so the single frame
    // counted below is the DISCOVER.
    rig.rec.clear();
    JprLogCapture log;
    ASSERT_EQ(rig.outb(dhcpFrame({1, 0, {}, cat({msgType(1), {255}})}, false)), 0);
    const auto sent = rig.rec.sentCopy();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(to_string(*sent[0].to), to_string(*rig.buddy));
    EXPECT_EQ(chaddrOf(*sent[0].frame), rig.myHit());
    EXPECT_TRUE(log.contains("no SEED/DHCP Server found; outbound dhcp packet from client to server is ignored."));
}

TEST(DhcpSwitch, AClientBroadcastWithAUdpLengthPastTheFrameIsNotTouched) {
    DhcpRig rig;
    Bytes discover = dhcpFrame({1, 0, {}, cat({msgType(1), {255}})}, false);
    discover[38] = 0x0f;
    const Bytes before = discover;
    // The test keeps hold of the buffer it hands to the driver, so a change made in place would
    // show in the comparison with the copy.
    const JioBytesPtr frame = share(discover);
    rig.run([&] { return rig.drv->handle_outb_data(frame); });
    EXPECT_EQ(*frame, before) << "chaddr and checksum stay";
    EXPECT_FALSE(rig.drv->hasSavedChaddr());
}

// Whatever chaddr a local client broadcast carries, a buddy's frames keep
// going to the TAP interface's own MAC, and the answers still bring that
// chaddr back.
TEST(DhcpSwitch, ABroadcastWithAnotherChaddrLeavesBuddyFramesAddressedToTheTap) {
    DhcpRig rig;
    rig.confirmVip();
    ASSERT_EQ(rig.command(BCTL_ENABLE, rig.buddy, {"203.0.113.20"}), 0);
    const Mac other = {0x02, 0x99, 0x88, 0x77, 0x66, 0x55};
    Dhcp d{1, 0, Bytes(other.begin(), other.end()), cat({msgType(1), {255}})};
    ASSERT_EQ(rig.outb(dhcpFrame(d, false)), 0);
    // Comes in with the broadcast MAC as destination, so finding the TAP's MAC in the written
    // frame proves that the switch put it there.
    const Bytes fromBuddy = ipv4(ip("203.0.113.20"), kMyIp, 6, Bytes(20, 1), kBcastMac, macOf(rig.buddy));
    const Bytes tap(kLocalMac.begin(), kLocalMac.end());
    rig.rec.clear();
    ASSERT_EQ(rig.inb(rig.buddy, fromBuddy), 0);
    ASSERT_EQ(rig.rec.writtenCopy().size(), 1u);
    EXPECT_EQ(Bytes(rig.rec.writtenCopy()[0]->begin(), rig.rec.writtenCopy()[0]->begin() + 6), tap);

    // The OFFER goes back to that chaddr; a refused ACK to the TAP's MAC.
    rig.rec.clear();
    ASSERT_EQ(rig.inb(rig.server, rig.answer(2, ip("203.0.113.44"), {1, 4, 255, 255, 255, 0})), 0);
    // A yiaddr of 0 makes this ACK a refused one. It goes to a single MAC instead of the
    // broadcast, which would reveal a TAP address wrongly replaced by the saved chaddr.
    ASSERT_EQ(rig.inb(rig.server, rig.answer(5, 0, {1, 4, 255, 255, 255, 0})), 0);
    ASSERT_EQ(rig.inb(rig.buddy, fromBuddy), 0);
    const auto written = rig.rec.writtenCopy();
    // In the order they came in: the OFFER, the refused ACK, the buddy's frame.
    ASSERT_EQ(written.size(), 3u);
    Bytes saved(16, 0);
    std::copy(other.begin(), other.end(), saved.begin());
    EXPECT_EQ(chaddrOf(*written[0]), saved);
    EXPECT_EQ(Bytes(written[1]->begin(), written[1]->begin() + 6), tap);
    EXPECT_EQ(Bytes(written[2]->begin(), written[2]->begin() + 6), tap);
}

// The client renews its lease by unicast to the server identifier of the
// ACK: the server's VIP reaches the server's HIT, and the server finds the
// machine's HIT in chaddr as in a broadcast.
TEST(DhcpSwitch, ARenewalToTheServersVipReachesTheServerWithMyHitInChaddr) {
    struct Case {
        const char* name;
        Bytes ackOptions;
        bool mapped;
    } const cases[] = {
        {"server identifier", {1, 4, 255, 255, 255, 128, 54, 4, 203, 0, 113, 1}, true},
        {"no server identifier", {1, 4, 255, 255, 255, 128}, false},
        {"server identifier of 3 bytes", {1, 4, 255, 255, 255, 128, 54, 3, 203, 0, 113}, false},
        {"server identifier outside my subnet", {1, 4, 255, 255, 255, 128, 54, 4, 198, 51, 100, 1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DhcpRig rig;
        rig.outb(dhcpFrame({1, 0, {}, cat({msgType(3), {255}})}, false));
        ASSERT_EQ(rig.inb(rig.server, rig.answer(5, kMyIp, c.ackOptions)), 0);
        rig.confirmVip();
        // The ACK was written to the device too and would otherwise be counted as an ARP reply.
        rig.rec.clear();
        // The local stack asks for the server's MAC, then sends the REQUEST.
        rig.outb(arp(1, kLocalMac, kMyIp, kServerIp));
        const auto reply = rig.rec.writtenCopy();
        ASSERT_EQ(reply.size(), c.mapped ? 1u : 0u);
        const Mac serverMac = macOf(rig.server);
        if (c.mapped) {
            // Bytes 22 to 27 are the sender hardware address of the ARP reply: 14 Ethernet bytes
            // and 8 bytes into the ARP packet.
            EXPECT_EQ(Bytes(reply[0]->begin() + 22, reply[0]->begin() + 28), Bytes(serverMac.begin(), serverMac.end()));
        }
        // Addressed to the MAC of the server's HIT even when ARP gave none, so a failure comes
        // from the missing mapping and not from a wrong destination.
        const Bytes renew = dhcpFrame({1, 0, {}, cat({msgType(3), {255}})}, false, serverMac, kMyIp, kServerIp);
        const int r = rig.outb(renew);
        const auto sent = rig.rec.sentCopy();
        ASSERT_EQ(sent.size(), c.mapped ? 1u : 0u);
        if (!c.mapped) {
            EXPECT_LT(r, 0);
            // Nothing was sent in this case, so there is no frame to look at.
            continue;
        }
        EXPECT_EQ(to_string(*sent[0].to), to_string(*rig.server));
        EXPECT_EQ(chaddrOf(*sent[0].frame), rig.myHit());
        EXPECT_TRUE(udpChecksumValid(*sent[0].frame));
    }
}

// Other unicast to a DHCP client port is no renewal: its chaddr stays.
TEST(DhcpSwitch, OnlyAClientMessageToTheServerGetsMyHitInChaddr) {
    DhcpRig rig;
    rig.outb(dhcpFrame({1, 0, {}, cat({msgType(3), {255}})}, false));
    ASSERT_EQ(rig.inb(rig.server, rig.answer(5, kMyIp, {1, 4, 255, 255, 255, 128, 54, 4, 203, 0, 113, 1})), 0);
    rig.confirmVip();
    ASSERT_EQ(rig.command(BCTL_ENABLE, rig.buddy, {"203.0.113.20"}), 0);
    rig.rec.clear();
    // The same client message to a buddy, and a server's message to the server.
    const Bytes toBuddy = dhcpFrame({1, 0, {}, cat({msgType(3), {255}})}, false, macOf(rig.buddy), kMyIp,
                                    ip("203.0.113.20"));
    Bytes wrongPorts = dhcpFrame({1, 0, {}, cat({msgType(3), {255}})}, false, macOf(rig.server), kMyIp, kServerIp);
    // Swaps the ports to 67 as source and 68 as destination. Both are below 256, so the low bytes
    // at 35 and 37 are enough.
    wrongPorts[34 + 1] = 67, wrongPorts[36 + 1] = 68;
    rig.outb(toBuddy);
    rig.outb(wrongPorts);
    const auto sent = rig.rec.sentCopy();
    // Both frames must still leave, in the order they were handed over; only the rewriting of
    // chaddr is held back.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(chaddrOf(*sent[0].frame), chaddrOf(toBuddy));
    EXPECT_EQ(chaddrOf(*sent[1].frame), chaddrOf(wrongPorts));
}

TEST(DhcpSwitch, StartingTheClientMakesTheConfirmationState4) {
    DhcpRig rig;
    ASSERT_TRUE(rig.run([&] { return rig.drv->start_DHCP_client("tap7"); }));
    EXPECT_EQ(rig.rec.dhcpClients, std::vector<std::string>{"tap7"});
    rig.confirmVip();
    // Comparing the whole list also proves that no other state was reported before or after.
    EXPECT_EQ(rig.rec.statesCopy(), std::vector<VifStateType>{VIF_VIP_DHCP});
}

}  // namespace
