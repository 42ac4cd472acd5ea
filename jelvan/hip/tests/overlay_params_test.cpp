/*
 * Builds overlay parameters through the create functions of their value classes and checks the
 * encoded lengths, the raw bytes and what the accessors return. roundTrip appends a value to an
 * UPDATE packet, serialises it and parses it again, so the accessors run on a received value. The
 * caller's holder keeps the reparsed packet while that value is in use. Bad input ends in a null
 * result or an exception, and the cases pin down which, often with the logged text.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "HipTestBytes.h"
#include "JioEndpoint.h"
#include "JpcException.h"
#include "JprLogCapture.h"
#include "JtvTypes.h"
#include "JtvVal_DHT_JOIN.h"
#include "JtvVal_ECHO_REQUEST.h"
#include "JtvVal_ECHO_RESPONSE.h"
#include "JtvVal_EPOCH_TIME.h"
#include "JtvVal_FIRSTHOP_SRCADDR.h"
#include "JtvVal_LASTHOP_DSTADDR.h"
#include "JtvVal_MY_SRCADDRS.h"
#include "JtvVal_PEERS.h"

using namespace jelvan;
using namespace hiptest;
using boost::asio::ip::address_v4;
using jelvan::testsupport::JprLogCapture;

namespace {

Bytes bytesOf(const JtvValueBase& v) { return Bytes(v.buf(), v.buf() + v.bufLen()); }

// The value as a received parameter of a parsed packet.
template <class T>
typename T::ValueTypePtr roundTrip(const JtvValueBase::Ptr& v, const T& type, JipPacket::Ptr& holder) {
    // Parsed values are views of received bytes, so the new packet is handed out through holder
    // and has to be kept for as long as the returned value is read.
    auto p = JipPacket::createBlank(JipPacket::pktype_UPDATE, hit(1), hit(2));
    p->appendParam(v);
    holder = parse(p->toBytes());
    // A packet that fails to parse yields a null value, which ASSERT_TRUE(back) in the callers
    // reports before an accessor is used.
    return holder ? holder->getParam(type) : typename T::ValueTypePtr();
}

}  // namespace

TEST(OverlayParams, PeersCarryHitsInOrder) {
    const JtvVal_PEERS::HITQList peers = {hit(0x10), hit(0x20), hit(0x30)};
    const auto v = JtvVal_PEERS::create(peers, JtvVal_PEERS::PEERS_LEAFSET);
    ASSERT_TRUE(v);
    // Three 16-byte HITs and 4 other bytes give 52. The 4-byte head makes that 56, already a
    // multiple of 8, so no padding follows.
    EXPECT_EQ(v->tlvLength(), 52);
    EXPECT_EQ(v->bufLen(), 56u);
    JipPacket::Ptr holder;
    const auto back = roundTrip(v, JtvTypes::PEERS, holder);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getPeerType(), 1);
    const auto list = back->getHITQListPtr();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ(to_string(*list->front()), to_string(*hit(0x10)));
    EXPECT_EQ(to_string(*list->back()), to_string(*hit(0x30)));
    JprLogCapture log;
    EXPECT_THROW(JtvVal_PEERS::create({}, 1), JpcException);
    EXPECT_TRUE(log.contains("fA(! rPeerHitQs.empty())"));
}

TEST(OverlayParams, SourceAddressesRoundTrip) {
    auto addrs = std::make_shared<JioAddr::QList>();
    addrs->push_back(JioUdpEndpoint::create(1025, address_v4::from_string("198.51.100.1")));
    addrs->push_back(JioTcpEndpoint::create(80, address_v4::from_string("198.51.100.2")));
    const auto v = JtvVal_MY_SRCADDRS::create(addrs);
    ASSERT_TRUE(v);
    // Two addresses of 8 bytes each give 16; with the head that is 20, padded to 24.
    EXPECT_EQ(v->tlvLength(), 16);
    EXPECT_EQ(v->bufLen(), 24u);
    JipPacket::Ptr holder;
    const auto back = roundTrip(v, JtvTypes::MY_SRCADDRS, holder);
    ASSERT_TRUE(back);
    const auto list = back->getJioAddrs();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(list->front()->toString(), "ipv4:udp:198.51.100.1:1025...");
    EXPECT_EQ(list->back()->toString(), "ipv4:tcp:198.51.100.2:80...");
    // An empty list is a valid value of length 0, whereas a null list throws and a list holding a
    // null address gives a null result.
    const auto empty = JtvVal_MY_SRCADDRS::create(std::make_shared<JioAddr::QList>());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->tlvLength(), 0);
    JprLogCapture log;
    EXPECT_THROW(JtvVal_MY_SRCADDRS::create(JioAddr::QListPtr()), JpcException);
    EXPECT_TRUE(log.contains("Internal Error: null My Address list."));
    // The count constructor makes one default-constructed element, which here is a null address.
    auto withNull = std::make_shared<JioAddr::QList>(1);
    EXPECT_FALSE(JtvVal_MY_SRCADDRS::create(withNull));
    EXPECT_TRUE(log.contains("unable to create Endpoint for my source address."));
}

TEST(OverlayParams, EchoTypes) {
    const std::uint8_t data[] = {9, 8, 7, 6, 5};
    struct Case {
        bool request;
        bool isSigned;
        std::uint16_t type;
    } cases[] = {{true, true, 897}, {true, false, 63661}, {false, true, 961}, {false, false, 63425}};
    for (const Case& c : cases) {
        const JtvValueBase::Ptr v = c.request ? JtvValueBase::Ptr(JtvVal_ECHO_REQUEST::create(data, 5, c.isSigned))
                                              : JtvValueBase::Ptr(JtvVal_ECHO_RESPONSE::create(data, 5, c.isSigned));
        ASSERT_TRUE(v);
        EXPECT_EQ(v->getTypeId(), c.type);
        // Type and length are big-endian: 897 is 0x0381, so the bytes start 03 81 00 05. Head and
        // data make 9 bytes, and seven zeros pad them to 16.
        EXPECT_EQ(bytesOf(*v), (Bytes{static_cast<std::uint8_t>(c.type >> 8), static_cast<std::uint8_t>(c.type), 0,
                                      5, 9, 8, 7, 6, 5, 0, 0, 0, 0, 0, 0, 0}));
    }
    const auto r = JtvVal_ECHO_RESPONSE::create(data, 5, false);
    JipPacket::Ptr holder;
    const auto back = roundTrip(r, JtvTypes::ECHO_RESPONSE_2, holder);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getOpaque(), std::string_view("\x09\x08\x07\x06\x05", 5));
    // Lookup goes by type number, not by value class: the unsigned response (63425) is not found
    // under the signed number (961), though both use JtvVal_ECHO_RESPONSE.
    EXPECT_FALSE(holder->getParam(JtvTypes::ECHO_RESPONSE));
    // 70000 does not fit the 16-bit length field. The array holds five bytes, so the refusal has
    // to come before any copying.
    EXPECT_FALSE(JtvVal_ECHO_REQUEST::create(data, 70000, true));
}

TEST(OverlayParams, EpochTime) {
    const std::uint64_t t = 1700000000123456ull;
    const auto v = JtvVal_EPOCH_TIME::create(t);
    EXPECT_EQ(bytesOf(*v), (Bytes{0x86, 0xC4, 0, 12, 0, 0, 0, 1, 0x00, 0x06, 0x0A, 0x24, 0x18, 0x20, 0x22, 0x40}));
    // The delta is the stored time minus the argument: an earlier argument gives a positive
    // result, a later one a negative result.
    EXPECT_EQ(v->getEpochDeltaInUSec(t - 5), 5);
    EXPECT_EQ(v->getEpochDeltaInUSec(t + 7), -7);
    // Flag 0: no time, whatever the field holds.
    Bytes b = bytesOf(*v);
    b[7] = 0;
    // The value reads straight from b, so b must stay alive and keep its size while noTime is
    // used.
    const auto noTime = JtvTypes::createValue(JtvTypeBase::n_EPOCH_TIME, b.data(), b.size());
    ASSERT_TRUE(noTime);
    EXPECT_EQ(std::static_pointer_cast<JtvVal_EPOCH_TIME>(noTime)->getEpochDeltaInUSec(1), 0);
}

TEST(OverlayParams, DhtJoin) {
    const auto v = JtvVal_DHT_JOIN::create(0xFFFFFFFF, "RealUserId");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->tlvLength(), 18);
    JipPacket::Ptr holder;
    const auto back = roundTrip(v, JtvTypes::DHT_JOIN, holder);
    ASSERT_TRUE(back);
    // The three version numbers are not arguments of create(); they come from the value class, so
    // a change there has to be matched here.
    EXPECT_EQ(back->getMajor(), 0);
    EXPECT_EQ(back->getMinor(), 40);
    EXPECT_EQ(back->getPatch(), 12);
    EXPECT_EQ(back->getNumber(), 0xFFFFFFFFu);
    EXPECT_EQ(back->getText(), "RealUserId");
    EXPECT_THROW(JtvVal_DHT_JOIN::create(1, ""), std::out_of_range);
}

TEST(OverlayParams, HopAddresses) {
    const auto a = JioUdpEndpoint::create(4000, address_v4::from_string("10.1.2.3"));
    const auto first = JtvVal_FIRSTHOP_SRCADDR::create(a);
    ASSERT_TRUE(first);
    // Length 0x14 is 20, port 4000 is 0x0FA0 and the address follows as four bytes. The rest of
    // the 20-byte value stays zero, which makes 24 with the head.
    Bytes expect = {0xFB, 0xF4, 0x00, 0x14, 0x02, 0x02, 0x0F, 0xA0, 0x0A, 0x01, 0x02, 0x03};
    expect.resize(24, 0);
    EXPECT_EQ(bytesOf(*first), expect);
    EXPECT_FALSE(JtvVal_FIRSTHOP_SRCADDR::create(JioAddr::Ptr()));

    const auto last = JtvVal_LASTHOP_DSTADDR::createByJioAddr(a);
    ASSERT_TRUE(last);
    // The two hop parameters differ in the low type byte alone: 0xFBF4 is 64500 and 0xFBF5 is
    // 64501.
    expect[1] = 0xF5;
    EXPECT_EQ(bytesOf(*last), expect);
    JipPacket::Ptr holder;
    const auto back = roundTrip(last, JtvTypes::LASTHOP_DSTADDR, holder);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getJioAddr()->toString(), "ipv4:udp:10.1.2.3:4000...");

    JprLogCapture log;
    // An unsupported endpoint is refused with a null result and a log line, not an exception, and
    // the line must appear exactly once.
    EXPECT_FALSE(JtvVal_LASTHOP_DSTADDR::createByJioAddr(JioTcpEndpoint::create(4000, address_v4(1))));
    EXPECT_EQ(log.count("Peer Endpoint (of family 1) is not supported"), 1u);
    EXPECT_FALSE(JtvVal_LASTHOP_DSTADDR::create(
        boost::asio::ip::udp::endpoint(boost::asio::ip::address::from_string("::1"), 1)));
    EXPECT_TRUE(log.contains("Peer Endpoint (of family 30) is not supported"));
    EXPECT_FALSE(JtvVal_LASTHOP_DSTADDR::create_by_JioEndpoint(static_cast<const JioUdpEndpoint*>(nullptr)));
    EXPECT_TRUE(log.contains("Cannot downcast Address Pointer"));
    EXPECT_FALSE(JtvVal_LASTHOP_DSTADDR::createByJioAddr(JioAddr::Ptr()));
}
