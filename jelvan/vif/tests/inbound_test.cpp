// Frames from the overlay: only enabled buddies reach the TAP device, only
// with a source VIP and a source MAC of their own, and addressed to the TAP
// interface's own MAC; every frame is checked for its length first.
#include <gtest/gtest.h>

#include "JprLogCapture.h"
#include "VifTestKit.h"

using namespace viftest;
using jelvan::testsupport::JprLogCapture;

namespace {

// Nobody's MAC: the first byte of a HIT, the rest not of any.
const Mac kFar = {0x42, 0x01, 0x02, 0x03, 0x04, 0x05};

// f with the six bytes at off replaced by m.
Bytes withMac(Bytes f, std::size_t off, const Mac& m) {
    // f is taken by value, so a case built from fromB1 or arpB1 leaves the shared frame unchanged
    // for the rows after it. There is no bounds check: off + 6 must not exceed f.size(). The table
    // uses offset 6, the Ethernet source, and offset 22, the sender MAC inside the ARP body.
    std::copy(m.begin(), m.end(), f.begin() + off);
    return f;
}

// Four kinds of sender: b1 and b2 stay enabled with one VIP each, gone was enabled once and then
// disabled, and stranger is never named in a command. The difference between the last two matters:
// a VIP left behind by gone must count as little as one that was never given.
struct InbRig : Rig {
    JipHIT::ConstPtr b1 = hitOf(1), b2 = hitOf(2), gone = hitOf(3), stranger = hitOf(4);
    InbRig() {
        // The VIP has to be confirmed before the enable commands, since the buddy administration
        // they go to exists only from then on.
        confirmVip();
        EXPECT_EQ(command(BCTL_ENABLE, b1, {"203.0.113.20"}), 0);
        EXPECT_EQ(command(BCTL_ENABLE, b2, {"203.0.113.30"}), 0);
        EXPECT_EQ(command(BCTL_ENABLE, gone, {"203.0.113.40"}), 0);
        EXPECT_EQ(command(BCTL_DISABLE, gone, {}), 0);
        // Drops whatever the setup itself made the recorder note, so that a test counts only the
        // frames it caused.
        rec.clear();
    }
};

// Frames from enabled, disabled and unknown senders, well and badly formed.
std::vector<InbCase> inbCases(const InbRig& rig) {
    // With 14 bytes of Ethernet header and 20 of IPv4 header these 40 bytes make a frame of 74,
    // long enough for the cut-down cases below to be true prefixes of a good frame.
    const Bytes payload(40, 0x33);
    const Mac m1 = macOf(rig.b1), m2 = macOf(rig.b2);
    // The destination MAC is kFar and not the TAP interface's, so that a readdressed frame can be
    // told from one passed on as it came.
    const Bytes fromB1 = ipv4(ip("203.0.113.20"), kMyIp, 6, payload, kFar, m1);
    const Bytes arpB1 = arp(2, m1, ip("203.0.113.20"), kMyIp, kFar);
    // Each row gives the sender's HIT, the frame, whether it is written to the TAP device, and a
    // text the log must contain; nullptr means the log is not looked at. Most refused rows change
    // one thing in a frame that would pass, so that the rule named in the log is what refuses it.
    // An ARP frame is 42 bytes, so the one of 41 is a single byte short.
    return {
        {"a buddy from its VIP", rig.b1, fromB1, true, nullptr},
        {"a buddy's multicast", rig.b1, ipv4(ip("203.0.113.20"), ip("224.0.0.251"), 17, payload, kBcastMac, m1), true,
         nullptr},
        {"a buddy's subnet broadcast", rig.b1,
         ipv4(ip("203.0.113.20"), ip("203.0.113.127"), 17, payload, kBcastMac, m1), true, nullptr},
        {"a buddy from another buddy's VIP", rig.b1, ipv4(ip("203.0.113.30"), kMyIp, 6, payload, kFar, m1), false,
         "which is not its VIP"},
        {"a buddy from an unknown address", rig.b1, ipv4(ip("203.0.113.99"), kMyIp, 6, payload, kFar, m1), false,
         "which is not its VIP"},
        {"a buddy from my own VIP", rig.b1, ipv4(kMyIp, kMyIp, 6, payload, kFar, m1), false, "which is not its VIP"},
        {"a buddy from 0.0.0.0", rig.b1, ipv4(0, 0xffffffffu, 17, payload, kBcastMac, m1), false,
         "which is not its VIP"},
        {"a buddy from its VIP and another MAC", rig.b1, withMac(fromB1, 6, kFar), false,
         "with source MAC 42:01:02:03:04:05, which is not its MAC"},
        {"a buddy from its VIP and another buddy's MAC", rig.b1, withMac(fromB1, 6, m2), false, "which is not its MAC"},
        {"a buddy from its VIP and the local MAC", rig.b1, withMac(fromB1, 6, kLocalMac), false,
         "which is not its MAC"},
        {"a buddy's multicast from another MAC", rig.b1,
         ipv4(ip("203.0.113.20"), ip("224.0.0.251"), 17, payload, kBcastMac, kFar), false, "which is not its MAC"},
        {"a buddy's subnet broadcast from another MAC", rig.b1,
         ipv4(ip("203.0.113.20"), ip("203.0.113.127"), 17, payload, kBcastMac, kFar), false, "which is not its MAC"},
        {"a disabled buddy from its old VIP", rig.gone,
         ipv4(ip("203.0.113.40"), kMyIp, 6, payload, kFar, macOf(rig.gone)), false, "which is no enabled buddy"},
        {"a stranger", rig.stranger, ipv4(ip("203.0.113.20"), kMyIp, 6, payload, kFar, macOf(rig.stranger)), false,
         "which is no enabled buddy"},
        {"no sender", JipHIT::ConstPtr(), fromB1, false, "which is no enabled buddy"},
        {"a buddy's ARP", rig.b1, arpB1, true, nullptr},
        {"a buddy's ARP for another's VIP", rig.b1, arp(2, m1, ip("203.0.113.30"), kMyIp, kFar), false,
         "which is not its VIP"},
        {"a buddy's ARP from another MAC", rig.b1, arp(2, kFar, ip("203.0.113.20"), kMyIp, kFar), false,
         "with source MAC 42:01:02:03:04:05, which is not its MAC"},
        {"a buddy's ARP with another sender MAC", rig.b1, withMac(arpB1, 22, kFar), false,
         "with source MAC 42:01:02:03:04:05, which is not its MAC"},
        {"a buddy's ARP with another Ethernet source", rig.b1, withMac(arpB1, 6, kLocalMac), false,
         "with source MAC 02:11:22:33:44:55, which is not its MAC"},
        {"a buddy's ARP of 41 bytes", rig.b1, Bytes(arpB1.begin(), arpB1.begin() + 41), false, nullptr},
        {"a stranger's ARP", rig.stranger, arpB1, false, "which is no enabled buddy"},
        {"a buddy's IPv6", rig.b1, ethernet(kFar, m1, 0x86DD, payload), false, "unknow ethernet frame type : 0x86dd"},
        {"a buddy's IPv4 of 33 bytes", rig.b1, Bytes(fromB1.begin(), fromB1.begin() + 33), false,
         "malformed IPv4 frame (33 bytes)"},
        {"a buddy's IPv4 with a header past the frame", rig.b1,
         [&] {
             // The cut is what makes the header too long: 0x4f in byte 14 means version 4 and 15
             // words, so the header would end at 14 + 60 = 74, past the 40 bytes kept here. In the
             // full 74 byte frame it would just fit.
             Bytes f(fromB1.begin(), fromB1.begin() + 40);
             f[14] = 0x4f;
             return f;
         }(),
         false, "malformed IPv4 frame (40 bytes)"},
        {"13 bytes", rig.b1, Bytes(13, 0x08), false, "short frame (13 bytes)"},
        {"no bytes", rig.b1, Bytes(), false, "short frame (0 bytes)"},
    };
}

TEST(SwitchInbound, OnlyEnabledBuddiesWithTheirOwnSourceReachTheTap) {
    InbRig rig;
    const std::vector<InbCase> cases = inbCases(rig);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so that a message logged for an earlier row cannot satisfy
        // the check of this one.
        JprLogCapture log;
        rig.rec.clear();
        const int r = rig.inb(c.sender, c.frame);
        const auto written = rig.rec.writtenCopy();
        // The return value and the recorder must agree: 0 with exactly one frame written, or -1
        // with none.
        EXPECT_EQ(written.size(), c.written ? 1u : 0u);
        EXPECT_EQ(r, c.written ? 0 : -1);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
        // Bytes 12 and 13 are the EtherType, 0x0800 for IPv4. Testing written first keeps the
        // dropped rows of 13 and 0 bytes from being indexed there.
        if (!written.empty() && c.frame[12] == 0x08 && c.frame[13] == 0x00) {
            // The local stack's MAC as destination, the rest unchanged.
            EXPECT_EQ(Bytes(written[0]->begin(), written[0]->begin() + 6), Bytes(kLocalMac.begin(), kLocalMac.end()));
            EXPECT_EQ(Bytes(written[0]->begin() + 6, written[0]->end()), Bytes(c.frame.begin() + 6, c.frame.end()));
        } else if (!written.empty()) {
            // The other frames that get through are ARP, and they are written as received, kFar as
            // destination included.
            EXPECT_EQ(*written[0], c.frame);
        }
    }
}

TEST(SwitchInbound, WithoutAKnownMacNothingIsWrittenToAllZeros) {
    InbRig rig;
    // The address is cleared through run, like the other accesses to the driver. The frame sent
    // next is one that would otherwise pass, so the missing MAC is the only reason left for the
    // -1.
    rig.run([&] {
        rig.drv->tapMac.clear();
        return 0;
    });
    JprLogCapture log;
    EXPECT_EQ(rig.inb(rig.b1, ipv4(ip("203.0.113.20"), kMyIp, 6, Bytes(20, 1), kFar, macOf(rig.b1))), -1);
    EXPECT_TRUE(rig.rec.writtenCopy().empty());
    EXPECT_TRUE(log.contains("MAC address of the TAP interface unknown")) << log.text();
}

TEST(SwitchInbound, ASackIsCopiedOutOfItsBufferWithItsSender) {
    InbRig rig;
    const Bytes frame = ipv4(ip("203.0.113.30"), kMyIp, 6, Bytes(30, 7), kFar, macOf(rig.b2));
    // The frame in the middle of a larger receive buffer, as the router delivers it.
    auto buffer = std::make_shared<JioBytes>(Bytes(16, 0xEE));
    // The layout is 16 filler bytes, the frame, 12 filler bytes. The offset 16 and the length
    // frame.size() given to the sack must be honoured, or filler would turn up in the written
    // frame.
    buffer->insert(buffer->end(), frame.begin(), frame.end());
    buffer->insert(buffer->end(), 12, 0xEE);
    // The test keeps its own reference to buffer next to the sack's. The driver is therefore not
    // the only user of these bytes and has to readdress a copy, which the last look at the buffer
    // relies on.
    const auto sack = JioData::create(rig.b2, rig.me->refHITPtr(), buffer, 16, frame.size(), JioLinkIf::ConstPtr(),
                                      JioAddr::Ptr());
    ASSERT_TRUE(sack);
    ASSERT_EQ(rig.run([&] { return rig.drv->handle_inb_sack(sack); }), 0);
    const auto written = rig.rec.writtenCopy();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]->size(), frame.size());
    EXPECT_EQ(Bytes(written[0]->begin() + 6, written[0]->end()), Bytes(frame.begin() + 6, frame.end()));
    // The receive buffer itself is left as it was.
    EXPECT_EQ(Bytes(buffer->begin() + 16, buffer->begin() + 22), Bytes(kFar.begin(), kFar.end()));
    // A null sack is refused with -1; the in-place test below counts on this for senders that
    // yield no sack.
    EXPECT_EQ(rig.run([&] { return rig.drv->handle_inb_sack(nullptr); }), -1);
}

// Runs the whole table twice, once as plain frames through inb and once as sacks, and takes the
// first result as the expected one. What is right for each row is settled by the table test above;
// here the two ways only have to agree.
TEST(SwitchInbound, ASackNobodyElseHoldsIsReaddressedInPlaceAndDecidedAlike) {
    InbRig rig;
    for (const auto& c : inbCases(rig)) {
        SCOPED_TRACE(c.name);
        rig.rec.clear();
        const int copied = rig.inb(c.sender, c.frame);
        const auto viaCopy = rig.rec.writtenCopy();
        rig.rec.clear();
        // The frame between other bytes of a receive buffer that only the sack holds.
        auto buffer = std::make_shared<JioBytes>(Bytes(16, 0xEE));
        buffer->insert(buffer->end(), c.frame.begin(), c.frame.end());
        buffer->insert(buffer->end(), 12, 0xEE);
        // create may give no sack for a row. The null pointer is still handed to the driver, whose
        // -1 then matches the result of a dropped frame.
        std::shared_ptr<const JioData> sack = JioData::create(c.sender, rig.me->refHITPtr(), buffer, 16,
                                                              c.frame.size(), JioLinkIf::ConstPtr(), JioAddr::Ptr());
        // Gives up the test's reference, so that the sack alone holds the buffer. Without this the
        // buffer would have a second holder, and the in-place way would not be the one tested.
        buffer.reset();
        // The lambda captures the sack by reference and so adds no holder of its own.
        const int inPlace = rig.run([&] { return rig.drv->handle_inb_sack(sack); });
        const auto viaSack = rig.rec.writtenCopy();
        EXPECT_EQ(inPlace, copied);
        ASSERT_EQ(viaSack.size(), viaCopy.size());
        for (std::size_t i = 0; i < viaSack.size(); ++i) EXPECT_EQ(*viaSack[i], *viaCopy[i]);
        // For an IPv4 frame this comparison shows the change was made in place: the sack's bytes
        // began with kFar, and equal the written frame only if the new destination was put into
        // the receive buffer itself.
        if (sack && !viaSack.empty()) {
            // Written from the receive buffer itself: the bytes around it untouched.
            EXPECT_EQ(Bytes(sack->frameData(), sack->frameData() + c.frame.size()), *viaSack[0]);
            EXPECT_EQ(Bytes(sack->refBufPtr()->begin(), sack->refBufPtr()->begin() + 16), Bytes(16, 0xEE));
            EXPECT_EQ(Bytes(sack->refBufPtr()->end() - 12, sack->refBufPtr()->end()), Bytes(12, 0xEE));
        }
    }
}

TEST(SwitchInbound, LinkReportBeforeTheAdministrationIsALoggedDrop) {
    // A plain Rig, without confirmVip, so the report arrives while there is no buddy
    // administration to take it.
    Rig rig;
    JprLogCapture log;
    EXPECT_EQ(rig.run([&] { return rig.drv->buddyLinkStatusUpdate(hitOf(1), rig.me, 2); }), -1);
    EXPECT_TRUE(log.contains("before the buddy links are set up; ignored")) << log.text();
    // The early report must be handled as an expected case, not end up as a broken invariant in
    // the log.
    EXPECT_FALSE(log.contains("Invariant")) << log.text();
}

}  // namespace
