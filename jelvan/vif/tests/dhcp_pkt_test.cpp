// DHCP messages inside frames: the option walk over hostile messages, the
// prefix length from option 1, the frame checks, and the UDP checksum checked
// by the test's own computation.
#include <gtest/gtest.h>

#include "JprLogCapture.h"
#include "JviDhcpPkt.h"
#include "VifFrames.h"

using namespace viftest;
using jelvan::testsupport::JprLogCapture;

namespace {

// Feeds hand-built DHCP messages and Ethernet frames to JviDhcpPkt's static functions and checks
// results, log texts and changed bytes. The option tests pass a bare message with its length, the
// frame tests a whole frame. In a frame the UDP header starts at 34 (14 Ethernet and 20 IPv4
// bytes), its length field is at 38, its checksum at 40, and the DHCP message starts at 42. Tests
// that need a malformed frame build a good one first and overwrite bytes at these offsets.
constexpr std::size_t kOpt = 240;  // the options area in the message

struct WalkCase {
    const char* name;
    Dhcp msg;
    std::size_t length;    // the message length given to the walk; 0: the whole message
    std::uint8_t code;
    int value;             // the option's first value byte, -1 when it must not be found
    const char* logged;    // a text the walk logs, or nullptr
};

// Gives exactly n bytes ending in tail: six-byte options of code 12 as long as they fit, then zero
// pads. filled(306, {52, 1}) is 50 options, 4 pads and the 2 tail bytes. The tail must not be
// longer than n, since the unsigned subtraction would wrap.
Bytes filled(std::size_t n, Bytes tail = {}) {
    Bytes b;
    while (b.size() + 6 <= n - tail.size()) b.insert(b.end(), {12, 4, 'h', 'o', 's', 't'});
    while (b.size() < n - tail.size()) b.push_back(0);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// The numbers in the logged texts are the offset the walk needed and the size of the area. The
// form without a space is expected when the walk runs out where an option code should stand, the
// form with a space when a length or value byte lies past the area. For {53, 5, ...} cut to 3
// bytes the last value byte would be at 0 + 1 + 5 = 6, hence (6>3).
TEST(DhcpOptionWalk, HostileMessages) {
    // Option 12 fills offsets 0 to 255. Option 53 then starts at 256 and claims 60 bytes, so its
    // last byte would be at 256 + 1 + 60 = 317, while the area has 259 + 49 = 308 bytes.
    Bytes longOpt = {12, 254};
    longOpt.resize(256, 'x');
    longOpt.insert(longOpt.end(), {53, 60, 1});
    const WalkCase cases[] = {
        {"first option", {1, 0, {}, cat({msgType(1), {255}})}, 0, 53, 1, nullptr},
        {"after a pad", {1, 0, {}, cat({{0}, msgType(3), {255}})}, 0, 53, 3, nullptr},
        {"after another option", {1, 0, {}, cat({{12, 3, 'a', 'b', 'c'}, msgType(7), {255}})}, 0, 53, 7, nullptr},
        {"end before it", {1, 0, {}, cat({{255}, msgType(1)})}, 0, 53, -1, nullptr},
        {"no end code in the area", {1, 0, {}, filled(308)}, 0, 53, -1, "option fields too long.(308>308)"},
        {"option past its area", {1, 0, {}, cat({longOpt, filled(49)})}, 0, 53, -1,
         "option fields too long. (317>308)"},
        {"overload 1: in file", {1, 0, {}, {52, 1, 1, 255}, cat({msgType(5), {255}})}, 0, 53, 5, nullptr},
        {"overload 2: not in file", {1, 0, {}, {52, 1, 2, 255}, cat({msgType(5), {255}})}, 0, 53, -1, nullptr},
        {"overload 3: in sname", {1, 0, {}, {52, 1, 3, 255}, {255}, cat({msgType(6), {255}})}, 0, 53, 6, nullptr},
        {"overload without a value", {1, 0, {}, {52, 0, 255}, cat({msgType(5), {255}})}, 0, 53, -1, nullptr},
        {"overload value past the area", {1, 0, {}, filled(306, {52, 1})}, 0, 53, -1,
         "option fields too long. (306>306)"},
        // The message ends inside the options: what lies beyond is not read.
        {"beyond the message end", {1, 0, {}, cat({{12, 2, 'a', 'b'}, msgType(1), {255}})}, kOpt + 4, 53, -1,
         "option fields too long.(4>4)"},
        {"length byte is the last byte", {1, 0, {}, cat({{12, 2, 'a', 'b', 53}, {1, 1, 255}})}, kOpt + 5, 53, -1,
         "option fields too long. (5>5)"},
        {"value runs past the message", {1, 0, {}, {53, 5, 1, 2, 3, 4, 5, 255}}, kOpt + 3, 53, -1,
         "option fields too long. (6>3)"},
        {"message shorter than the fixed part", {1, 0, {}, cat({msgType(1), {255}})}, kOpt - 1, 53, -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JprLogCapture log;
        // The message lies in a larger buffer: a walk that ignores its length finds what follows.
        Bytes buffer = c.msg.bytes();
        const std::size_t length = c.length ? c.length : buffer.size();
        buffer.resize(std::max<std::size_t>(buffer.size(), 600), 0);
        // A value other than 0, so the check for 0 below proves that a failed walk resets the
        // length.
        std::uint8_t n = 0xEE;
        const std::uint8_t* v = JviDhcpPkt::get_option_ptr(buffer.data(), length, c.code, &n);
        if (c.value < 0) {
            EXPECT_EQ(v, nullptr);
            EXPECT_EQ(n, 0);
        } else {
            ASSERT_NE(v, nullptr);
            EXPECT_GE(n, 1);
            EXPECT_EQ(*v, c.value);
            // The value must end within the length given to the walk, not merely within the larger
            // buffer.
            EXPECT_LE(static_cast<std::size_t>(v - buffer.data()) + n, length);
        }
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
    }
}

TEST(DhcpOptionWalk, PrefixLengthOfTheSubnetMask) {
    struct Case {
        Bytes option;
        int prefix;
    } const cases[] = {
        {{1, 4, 255, 255, 255, 0}, 24}, {{1, 4, 255, 0, 255, 0}, 24}, {{1, 4, 255, 255, 255, 255}, 32},
        {{1, 4, 128, 0, 0, 0}, 1},      {{1, 4, 0, 0, 0, 0}, 0},      {{1, 2, 255, 255}, 0},
        {{12, 1, 'x'}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        const Bytes m = Dhcp{2, 0, {}, cat({c.option, {255}})}.bytes();
        EXPECT_EQ(JviDhcpPkt::getOption_NETMASK(m.data(), m.size()), c.prefix);
    }
}

// Both checks run on every frame, and no frame passes both. The fixed part ends at 42 + 240 = 282,
// so 281 bytes are one too few, and a UDP length of 200 is below the 8 + 240 it must cover.
TEST(DhcpFrame, WhatIsAClientBroadcastAndAServerAnswer) {
    const Bytes discover = dhcpFrame({1, 0, {}, cat({msgType(1), {255}})}, false);
    const Bytes offer = dhcpFrame({2, ip("203.0.113.9"), {}, cat({msgType(2), {255}})}, true, kDhcpUcastMac);
    // Takes the frame by value, so each case changes one byte of its own copy: 14 holds the IPv4
    // version and header length, 23 the protocol, 42 the BOOTP operation.
    auto with = [](Bytes f, std::size_t off, std::uint8_t v) {
        f[off] = v;
        return f;
    };
    Bytes longUdp = discover;
    longUdp[38] = 0x02, longUdp[39] = 0x40;  // 576 bytes: past the frame
    Bytes shortUdp = discover;
    shortUdp[38] = 0, shortUdp[39] = 200;  // less than the fixed DHCP part
    struct Case {
        const char* name;
        Bytes frame;
        bool client, server;
    } const cases[] = {
        {"DISCOVER", discover, true, false},
        {"OFFER", offer, false, true},
        {"ACK", dhcpFrame({2, 0, {}, cat({msgType(5), {255}})}, true), false, true},
        {"NAK", dhcpFrame({2, 0, {}, cat({msgType(6), {255}})}, true), false, true},
        {"server ports, type DISCOVER", dhcpFrame({2, 0, {}, cat({msgType(1), {255}})}, true), false, false},
        {"server answer without type", dhcpFrame({2, 0, {}, {255}}, true), false, false},
        {"281 bytes", Bytes(discover.begin(), discover.begin() + 281), false, false},
        {"IPv4 options", with(discover, 14, 0x46), false, false},
        {"TCP", with(discover, 23, 6), false, false},
        {"BOOTREPLY from the client port", with(discover, 42, 2), false, false},
        {"UDP length past the frame", longUdp, false, false},
        {"UDP length short of DHCP", shortUdp, false, false},
        {"ARP", arp(1, kLocalMac, ip("203.0.113.5"), ip("203.0.113.6")), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JviDhcpPkt::isClientBcast(c.frame), c.client);
        EXPECT_EQ(JviDhcpPkt::verify_ucast_dhcpS2C_pkt(c.frame), c.server);
    }
}

TEST(DhcpFrame, UdpChecksumHoldsForEvenAndOddLengths) {
    for (std::size_t extra : {0, 1, 7}) {
        SCOPED_TRACE(extra);
        Dhcp d{1, 0, {}, cat({msgType(1), {255}})};
        // The extra bytes follow the end code and so add no option. 1 and 7 flip the parity of the
        // length, and as 0xA5 is not zero, a last odd byte left out of the sum would show.
        d.options.resize(d.options.size() + extra, 0xA5);
        Bytes f = dhcpFrame(d, false, kBcastMac, ip("203.0.113.5"), ip("203.0.113.1"));
        EXPECT_EQ(JviDhcpPkt::redo_udp_checksum(f), 1);
        EXPECT_TRUE(udpChecksumValid(f));
    }
}

TEST(DhcpFrame, AComputedZeroChecksumIsSentAsAllOnes) {
    Bytes f = dhcpFrame({1, 0, {}, cat({{12, 2, 0, 0}, msgType(1), {255}})}, false);
    // Make the sum without the checksum field 0xFFFF: the checksum computes to 0.
    const std::size_t word = 42 + 240 + 2;  // the value of option 12, a whole 16-bit word
    const std::uint32_t s = onesSum(f, false);
    // Adding w to a word that was zero brings the sum to 0xffff: for s = 0x1234, w is 0xedcb. The
    // complement is then 0, which in UDP over IPv4 means that no checksum was sent, so 0xffff has
    // to go out in its place.
    std::uint32_t w = 0xffff - s;
    f[word] = static_cast<std::uint8_t>(w >> 8), f[word + 1] = static_cast<std::uint8_t>(w);
    ASSERT_EQ(onesSum(f, false), 0xffffu);
    EXPECT_EQ(JviDhcpPkt::redo_udp_checksum(f), 1);
    EXPECT_EQ(f[40], 0xff);
    EXPECT_EQ(f[41], 0xff);
    EXPECT_TRUE(udpChecksumValid(f));
}

TEST(DhcpFrame, ChecksumRefusedWhenTheUdpLengthDoesNotFit) {
    const Bytes good = dhcpFrame({1, 0, {}, cat({msgType(1), {255}})}, false);
    // One byte more than the frame holds, one less than the 8-byte UDP header, and the largest
    // value the field can take.
    for (std::uint16_t len : {std::uint16_t(good.size() - 34 + 1), std::uint16_t(7), std::uint16_t(0xffff)}) {
        SCOPED_TRACE(len);
        Bytes f = good;
        f[38] = static_cast<std::uint8_t>(len >> 8), f[39] = static_cast<std::uint8_t>(len);
        const Bytes before = f;
        EXPECT_EQ(JviDhcpPkt::redo_udp_checksum(f), -1);
        EXPECT_EQ(f, before);
    }
    // The UDP header ends at 34 + 8 = 42, so 41 bytes cut off its last checksum byte.
    Bytes tiny(41, 0);
    EXPECT_EQ(JviDhcpPkt::redo_udp_checksum(tiny), -1);
}

}  // namespace
