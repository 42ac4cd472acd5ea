/*
 * Checks how UDP and TCP endpoints compare, print as text and turn into the binary record and
 * back, and how the host's interface addresses are listed. The record tests go both ways:
 * endpoints are written to bytes, and byte rows as a peer might send them are rebuilt into
 * addresses or rejected with a log line. A log capture that lives as long as one test or one table
 * row lets the rejected cases be checked by their message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "JioEndpoint.h"
#include "JioNetLink.h"
#include "JpcException.h"
#include "JprLogCapture.h"

using namespace jelvan;
using boost::asio::ip::address_v4;
using jelvan::testsupport::JprLogCapture;

namespace {

// The vector is cut to the length that toTlvEndpoint returns, so comparing it checks the record's
// size as well as its content.
std::vector<std::uint8_t> recordBytes(const JioAddr& a) {
    tlv_endpoint rec;
    const int n = a.toTlvEndpoint(rec);
    return std::vector<std::uint8_t>(rec.bytes, rec.bytes + n);
}

}  // namespace

TEST(JioAddr, TypeIdsAreTheFixedConstants) {
    EXPECT_EQ(JioUdpEndpoint::create(1, address_v4(1))->type(), 0x20211u);
    EXPECT_EQ(JioTcpEndpoint::create(1, address_v4(1))->type(), 0x20106u);
}

TEST(JioAddr, OrdersByTypeThenAddressThenPort) {
    const auto udp = JioUdpEndpoint::create(4000, address_v4::from_string("10.1.2.3"));
    const auto tcp = JioTcpEndpoint::create(4000, address_v4::from_string("10.1.2.3"));
    // Address and port are equal here, so the type id alone decides: 0x20106 for TCP is below
    // 0x20211 for UDP.
    EXPECT_TRUE(*tcp < *udp);
    EXPECT_FALSE(*udp < *tcp);
    const auto udpLowPort = JioUdpEndpoint::create(3999, address_v4::from_string("10.1.2.3"));
    EXPECT_TRUE(*udpLowPort < *udp);
    // The address compares as a host-order number before the port does.
    const auto udpHigherAddr = JioUdpEndpoint::create(1, address_v4::from_string("10.1.2.4"));
    EXPECT_TRUE(*udp < *udpHigherAddr);
    // An address is never less than itself, as the strict ordering of sorted containers requires.
    EXPECT_FALSE(*udp < *udp);
}

TEST(JioAddr, WritesTheWireRecord) {
    const address_v4 a = address_v4::from_string("10.1.2.3");
    // Port 4000 is 0x0FA0 and stands high byte first in bytes 2 and 3, followed by the address in
    // reading order. Only the second byte differs between the transports: 2 for UDP, 1 for TCP.
    EXPECT_EQ(recordBytes(*JioUdpEndpoint::create(4000, a)),
              (std::vector<std::uint8_t>{0x02, 0x02, 0x0F, 0xA0, 0x0A, 0x01, 0x02, 0x03}));
    EXPECT_EQ(recordBytes(*JioTcpEndpoint::create(4000, a)),
              (std::vector<std::uint8_t>{0x02, 0x01, 0x0F, 0xA0, 0x0A, 0x01, 0x02, 0x03}));
}

TEST(JioAddr, NonIPv4EndpointIsABrokenInvariant) {
    JprLogCapture log;
    tlv_endpoint rec;
    boost::asio::ip::udp::endpoint v6(boost::asio::ip::address::from_string("::1"), 5);
    EXPECT_THROW(asio2tlvEndpoint(v6, rec), JpcException);
    // The message carries 30, the same family number as the IPv6 row of the peer records below,
    // not the 10 that Linux uses for AF_INET6.
    EXPECT_TRUE(log.contains("address family (30) not supported !!!"));
}

TEST(JioAddr, RecordsFromPeers) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint32_t type;  // 0: no address
        const char* text;    // the address's text, or the expected log line
    } cases[] = {
        {"tcp with trailing bytes",
         {2, 1, 0x0F, 0xA0, 10, 1, 2, 3, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9},
         kJioTypeTcp,
         "ipv4:tcp:10.1.2.3:4000..."},
        {"udp", {2, 2, 0, 1, 127, 0, 0, 1}, kJioTypeUdp, "ipv4:udp:127.0.0.1:1..."},
        {"transport 3", {2, 3, 0x0F, 0xA0, 10, 1, 2, 3}, 0, "unknown protocol type: 3."},
        {"transport 0", {2, 0, 0x0F, 0xA0, 10, 1, 2, 3}, 0, "unknown protocol type: 0."},
        {"ipv6 family", {30, 2, 0, 1}, 0, "TODO: not supported yet."},
        {"host AF_INET6 is not the wire's", {10, 2, 0, 1}, 0, "unknown protocol family: 10."},
        {"family 0", {}, 0, "unknown protocol family: 0."},
        // A short source is zero-filled, never read past its end.
        {"truncated udp", {2, 2, 0x12}, kJioTypeUdp, "ipv4:udp:0.0.0.0:4608..."},
    };
    for (const Case& c : cases) {
        JprLogCapture log;
        // The truncated row supplies only the port's high byte, so zero filling gives port 0x1200
        // = 4608 and address 0.0.0.0. The empty row becomes family 0 in the same way.
        const auto rec = tlv_endpoint::fromBytes(c.bytes.data(), c.bytes.size());
        const auto addr = build_JioAddrPtr(rec);
        if (c.type == 0) {
            EXPECT_FALSE(addr) << c.name;
            EXPECT_TRUE(log.contains(c.text)) << c.name << ": " << log.text();
            // A peer that sends such records in every packet writes a few
            // lines, not one a record (bounded per call site and source).
            for (int n = 0; n < 1000; ++n) EXPECT_FALSE(build_JioAddrPtr(rec)) << c.name;
            // The capture has seen 1001 identical rejections by now, the first call included, and
            // at most five may have written the line.
            EXPECT_LE(log.count(c.text), 5u) << c.name;
        } else {
            // ASSERT leaves the test on an empty pointer, which the next lines would dereference.
            ASSERT_TRUE(addr) << c.name;
            EXPECT_EQ(addr->type(), c.type) << c.name;
            EXPECT_EQ(addr->toString(), c.text) << c.name;
        }
    }
}

TEST(JioAddr, RecordRoundTrip) {
    const auto udp = JioUdpEndpoint::create(65535, address_v4::from_string("198.51.100.7"));
    tlv_endpoint rec;
    ASSERT_EQ(udp->toTlvEndpoint(rec), 8);
    const auto back = build_JioAddrPtr(rec);
    ASSERT_TRUE(back);
    // Neither address being less than the other means that type, address and port all survived the
    // round trip.
    EXPECT_FALSE(*back < *udp);
    EXPECT_FALSE(*udp < *back);
    // 65535 sets all 16 bits of the port, so a lost or sign-extended byte would show.
    EXPECT_EQ(back->getPort(), 65535);
}

TEST(JioAddr, TextForm) {
    const auto a = JioUdpEndpoint::create(1025, address_v4::from_string("192.168.1.5"));
    EXPECT_EQ(a->toString(), "ipv4:udp:192.168.1.5:1025...");
    EXPECT_EQ(to_string(*a), a->toString());
    std::ostringstream os;
    os << std::hex << *a << 255;
    // The port prints as decimal 1025 although the stream is set to hex, and the 255 that follows
    // still prints as ff.
    EXPECT_EQ(os.str(), "ipv4:udp:192.168.1.5:1025...ff");  // flags restored
}

TEST(JioNetLink, ListsLoopbackButNeverTheZeroAddress) {
    JioNetLink link;
    JioNetLink::AddrV4List list;
    list.push_back(std::make_shared<address_v4>(address_v4::from_string("203.0.113.1")));
    ASSERT_EQ(link.getMyAddrs(list), 0);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front()->to_string(), "203.0.113.1");  // appended behind what was there
    // This needs a host whose loopback interface has an IPv4 address.
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [](const auto& a) { return a->is_loopback(); }));
    EXPECT_TRUE(std::none_of(list.begin(), list.end(), [](const auto& a) { return a->to_uint() == 0; }));
}
