// The text forms of an interface configuration: MAC text and the line that
// goes into log messages.
#include <gtest/gtest.h>

#include "JprLogCapture.h"
#include "JviConfigText.h"

using namespace jelvan;
using boost::asio::ip::make_address_v4;

// Each row runs under a fresh log capture, so a complaint can only come from that row's call. Six
// bytes give lower-case, zero-padded pairs joined by colons, an all-zero MAC included. Five, seven
// or no bytes give an empty string and a log line that quotes the size.
TEST(ConfigText, MacTextOfEachLength) {
    struct Case {
        std::vector<std::uint8_t> mac;
        std::string text;
        bool complaint;
    } cases[] = {
        {{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}, "0a:1b:2c:3d:4e:5f", false},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "00:00:00:00:00:00", false},
        {{0xff, 0xfe, 0x01, 0x80, 0x7f, 0x10}, "ff:fe:01:80:7f:10", false},
        {{0x0a, 0x1b, 0x2c, 0x3d, 0x4e}, "", true},
        {{}, "", true},
        {{1, 2, 3, 4, 5, 6, 7}, "", true},
    };
    for (const Case& c : cases) {
        testsupport::JprLogCapture log;
        EXPECT_EQ(JviConfigText::macBin2Str(c.mac), c.text);
        EXPECT_EQ(log.contains("bad buffer for MAC address (" + std::to_string(c.mac.size()) + ")"), c.complaint);
    }
}

TEST(ConfigText, ConfigurationLine) {
    const JviConfig withMac("tap0", make_address_v4("203.0.113.7"), 24, {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}, 1400);
    EXPECT_EQ(JviConfigText::toString(withMac), "tap0: mtu 1400\tinet 203.0.113.7/24;  mac 0a:1b:2c:3d:4e:5f.\n");
    // An MTU of 0 is printed as 1500, and an empty MAC leaves nothing between "mac " and the full
    // stop.
    const JviConfig noMac("", make_address_v4("0.0.0.0"), 0, {}, 0);
    EXPECT_EQ(JviConfigText::toString(noMac), ": mtu 1500\tinet 0.0.0.0/0;  mac .\n");
}
