// The parameters of control messages and relaying as they are built and read
// back from bytes: ping request and response, the two routes, ORIG_HDR,
// RELAYED with its nesting along a route, ORIG_RELAYED, and the hop count.
#include <gtest/gtest.h>

#include "HipTestBytes.h"
#include "JprLogCapture.h"
#include "JtvTypes.h"
#include "JtvVal_ORIG_HDR.h"
#include "JtvVal_ORIG_RELAYED.h"
#include "JtvVal_PING_REQUEST.h"
#include "JtvVal_PING_RESPONSE.h"
#include "JtvVal_RECORD_ROUTE.h"
#include "JtvVal_RELAYED.h"
#include "JtvVal_REPLY_ROUTE.h"

using namespace jelvan;
using namespace hiptest;
using jelvan::testsupport::JprLogCapture;

namespace {

// The packet as a peer would receive it: its bytes parsed again.
JipPacket::Ptr reparse(const JipPacket& p) { return parse(p.toBytes()); }

std::vector<std::string> texts(const std::shared_ptr<std::list<JipHIT::ConstPtr>>& hits) {
    std::vector<std::string> out;
    if (hits) {
        for (const auto& h : *hits) out.push_back(h ? to_string(*h) : "NULL");
    }
    return out;
}

std::vector<std::string> texts(std::initializer_list<JipHIT::ConstPtr> hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(to_string(*h));
    return out;
}

}  // namespace

TEST(JcmpParams, PingResponseCarriesIdFlagsAndSecondByteWithTheAnswerersTime) {
    const auto q = JipPacket::createBlank(JipPacket::pktype_JCMP_QUERY, hit(1), hit(2));
    ASSERT_TRUE(q->appendParam(JtvVal_PING_REQUEST::create(0x1234, JtvVal_PingBase::RESPONDER_XLS, 7, 1000)));
    const auto in = reparse(*q);
    ASSERT_TRUE(in);
    const auto request = in->getParam(JtvTypes::PING_REQUEST);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->getPingId(), 0x1234);
    EXPECT_TRUE(request->wantsLeafSet());
    EXPECT_EQ(request->getSecondByte(), 7);
    EXPECT_EQ(request->getTimeMs(), 1000u);

    const auto response = JtvVal_PING_RESPONSE::create(*request, 0x0102030405060708ull);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->getTypeId(), 64505);
    EXPECT_EQ(response->tlvLength(), 12);
    EXPECT_EQ(response->getPingId(), 0x1234);
    EXPECT_EQ(response->getFlags(), JtvVal_PingBase::RESPONDER_XLS);
    EXPECT_EQ(response->getSecondByte(), 7);
    EXPECT_EQ(response->getTimeMs(), 0x0102030405060708ull);
}

TEST(JcmpParams, PingResponseKeepsTheRequestsLength) {
    // A request with 14 value bytes from a peer: the answer has 14 too.
    Bytes value = {0xab, 0xcd, 0, 9, 0, 0, 0, 0, 0, 0, 0, 1, 0xee, 0xff};
    const auto in = parse(packet(67, {param(64504, value)}));
    ASSERT_TRUE(in);
    const auto response = JtvVal_PING_RESPONSE::create(*in->getParam(JtvTypes::PING_REQUEST), 5);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->tlvLength(), 14);
    EXPECT_EQ(response->buf()[4 + 12], 0xee);
    EXPECT_EQ(response->getPingId(), 0xabcd);
    EXPECT_EQ(response->getTimeMs(), 5u);
}

TEST(JcmpParams, RecordRouteGrowsByOneHitAndReplacesItselfInThePacket) {
    const auto p = JipPacket::createBlank(JipPacket::pktype_JCMP_QUERY, hit(1), hit(2));
    ASSERT_TRUE(p->appendParam(JtvVal_PING_REQUEST::create(1, 0, 0, 0)));
    EXPECT_FALSE(JtvVal_RECORD_ROUTE::checkAndUpdate(*p, *hit(3)));  // none to extend

    ASSERT_TRUE(p->appendParam(JtvVal_RECORD_ROUTE::create()));
    EXPECT_EQ(p->getParam(JtvTypes::RECORD_ROUTE)->tlvLength(), 4);
    EXPECT_TRUE(JtvVal_RECORD_ROUTE::checkAndUpdate(*p, *hit(3)));
    EXPECT_TRUE(JtvVal_RECORD_ROUTE::checkAndUpdate(*p, *hit(4)));
    const auto in = reparse(*p);
    ASSERT_TRUE(in);
    const auto route = in->getParam(JtvTypes::RECORD_ROUTE);
    EXPECT_EQ(route->tlvLength(), 36);
    EXPECT_EQ(texts(route->getHITQListPtr()), texts({hit(3), hit(4)}));
    const auto longer = JtvVal_RECORD_ROUTE::create(*route, *hit(5));
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->tlvLength(), 52);
    EXPECT_EQ(texts(longer->getHITQListPtr()), texts({hit(3), hit(4), hit(5)}));
}

TEST(JcmpParams, RecordRouteRefusesAShortOldOneAndAPacketAtTheLimit) {
    JprLogCapture log;
    // Four bytes: a header without the reserved word.
    Bytes shortOne = rawParam(64599, 0, 4);
    auto keep = std::make_shared<Bytes>(shortOne);
    JtvVal_RECORD_ROUTE old(JtvTypes::RECORD_ROUTE, keep->data(), keep->size());
    EXPECT_FALSE(JtvVal_RECORD_ROUTE::create(old, *hit(1)));
    EXPECT_TRUE(log.contains("internal buffer error: 4 vs 8"));

    // A packet of 2048 bytes: one more HIT does not fit, the packet stays.
    const auto p = JipPacket::createBlank(JipPacket::pktype_JCMP_QUERY, hit(1), hit(2));
    JtvVal_RECORD_ROUTE::HITQList hits(125, hit(9));
    ASSERT_TRUE(p->appendParam(std::make_shared<JtvVal_RECORD_ROUTE>(hits)));
    ASSERT_EQ(p->getPktLen(), 2048u);
    EXPECT_FALSE(JtvVal_RECORD_ROUTE::checkAndUpdate(*p, *hit(3)));
    EXPECT_EQ(p->getParam(JtvTypes::RECORD_ROUTE)->getHITQListPtr()->size(), 125u);
}

TEST(JcmpParams, ReplyRouteListsItsHitsInOrder) {
    const auto one = JtvVal_REPLY_ROUTE::create(*hit(7));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->tlvLength(), 20);
    EXPECT_EQ(texts(one->getRpRHitQsPtr()), texts({hit(7)}));
    Bytes value(4, 0);
    for (std::uint8_t s : {3, 4}) {
        const Bytes h = hitBytes(s);
        value.insert(value.end(), h.begin(), h.end());
    }
    const auto in = parse(packet(67, {param(64590, value)}));
    ASSERT_TRUE(in);
    const auto route = in->getParam(JtvTypes::REPLY_ROUTE);
    EXPECT_EQ(route->tlvLength(), 36);
    EXPECT_EQ(texts(route->getRpRHitQsPtr()), texts({hit(3), hit(4)}));
}

TEST(JcmpParams, OrigHdrQuotesTheFirstFortyHeaderBytes) {
    const auto i2 = JipPacket::createBlank(JipPacket::pktype_I2, hit(1), hit(2));
    ASSERT_TRUE(i2->appendParam(JtvVal_REPLY_ROUTE::create(*hit(3))));
    const auto header = JtvVal_ORIG_HDR::create(*i2);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->bufLen(), 48u);
    EXPECT_EQ(header->tlvLength(), 40);
    EXPECT_EQ(Bytes(header->buf() + 4, header->buf() + 44), Bytes(i2->hdr(), i2->hdr() + 40));
    EXPECT_EQ(header->getOrigPktType(), 3);
    EXPECT_EQ(*header->getOrigSndrHITPtr(), *hit(1));
    EXPECT_EQ(*header->getOrigRcvrHITPtr(), *hit(2));
}

TEST(JcmpParams, RelayedHoldsAPacketAfterFourZeroBytes) {
    const auto inner = JipPacket::createBlank(JipPacket::pktype_R2, hit(1), hit(2));
    const auto relayed = JtvVal_RELAYED::create(*inner);
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->tlvLength(), 44);
    const auto outer = JipPacket::createBlank(JipPacket::pktype_META, hit(1), hit(3));
    ASSERT_TRUE(outer->appendParam(relayed));
    const auto in = reparse(*outer);
    ASSERT_TRUE(in);
    const auto& message = in->getParam(JtvTypes::RELAYED)->refRelayedBuf();
    ASSERT_TRUE(message);
    Bytes expected(4, 0);
    const Bytes innerBytes = inner->toBytes();
    expected.insert(expected.end(), innerBytes.begin(), innerBytes.end());
    EXPECT_EQ(*message, expected);

    const auto copy = JtvVal_ORIG_RELAYED::create(*in->getParam(JtvTypes::RELAYED));
    ASSERT_TRUE(copy);
    std::uint32_t word = 1;
    EXPECT_TRUE(copy->getFirstWord(word));
    EXPECT_EQ(word, 0u);
    EXPECT_FALSE(JtvVal_RELAYED::create(Bytes()));
}

TEST(JcmpParams, NestingAlongARouteGivesOneLayerPerHit) {
    const auto pong = JipPacket::createBlank(JipPacket::pktype_JCMP_QUERY, hit(1), hit(9));
    EXPECT_EQ(JtvVal_RELAYED::createRelayRoutedHipPkt(pong, {}), pong);

    const JtvVal_RELAYED::HITQList route = {hit(2), hit(3), hit(4)};
    JipPacket::ConstPtr layer = JtvVal_RELAYED::createRelayRoutedHipPkt(pong, route);
    ASSERT_TRUE(layer);
    // Layer i goes from hop i-1 (the packet's sender first) to hop i.
    const std::vector<std::pair<JipHIT::ConstPtr, JipHIT::ConstPtr>> hops = {
        {hit(1), hit(2)}, {hit(2), hit(3)}, {hit(3), hit(4)}};
    for (const auto& hop : hops) {
        ASSERT_EQ(layer->getPktType(), JipPacket::pktype_META);
        EXPECT_EQ(*layer->refSndrHITPtr(), *hop.first);
        EXPECT_EQ(*layer->refRcvrHITPtr(), *hop.second);
        EXPECT_EQ(layer->paramCount(), 1u);
        const auto in = reparse(*layer);
        ASSERT_TRUE(in);
        const auto& message = in->getParam(JtvTypes::RELAYED)->refRelayedBuf();
        ASSERT_TRUE(message && message->size() > 4);
        layer = JipPacket::parseIntBuf(message, JioAddr::Ptr(), message->data() + 4, message->size() - 4);
        ASSERT_TRUE(layer);
    }
    EXPECT_EQ(layer->toBytes(), pong->toBytes());
}

TEST(JcmpParams, NestingThatWouldPassTheLimitGivesNothing) {
    JprLogCapture log;
    const auto pong = JipPacket::createBlank(JipPacket::pktype_JCMP_QUERY, hit(1), hit(9));
    JtvVal_RELAYED::HITQList route;
    for (int i = 0; i < 124; ++i) route.push_back(hit(static_cast<std::uint8_t>(i)));
    EXPECT_FALSE(JtvVal_RELAYED::createRelayRoutedHipPkt(pong, route));
    EXPECT_TRUE(log.contains("would exceed 2048")) << log.text();
}

TEST(JcmpParams, HopsToLiveIsTheChecksumField) {
    const auto p = JipPacket::createBlank(JipPacket::pktype_UPDATE, hit(1), hit(2));
    EXPECT_EQ(p->getHopsToLive(), 35);
    p->setHopsToLive(0x0102);
    EXPECT_EQ(p->hdr()[4], 1);
    EXPECT_EQ(p->hdr()[5], 2);
    const auto in = reparse(*p);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->getHopsToLive(), 0x0102);
    EXPECT_EQ(in->incRelayCount(), 1);
    EXPECT_EQ(in->incRelayCount(), 2);
}
