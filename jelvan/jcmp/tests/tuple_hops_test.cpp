// The key of the ping table and the hops-to-live step of a relayed packet.
#include <gtest/gtest.h>

#include "JcmParams.h"
#include "JipPacket.h"
#include "JipTestKit.h"
#include "JprTuple.h"

using namespace jelvan;

namespace {

using hiptest::hit;

}  // namespace

TEST(JprTuple, OrdersByRemoteThenLocal) {
    const auto a = hit(1), b = hit(2), c = hit(3);
    EXPECT_TRUE(JprTuple(a, b) < JprTuple(a, c));   // remote B < remote C
    EXPECT_TRUE(JprTuple(a, b) < JprTuple(c, b));   // same remote, local A < C
    EXPECT_TRUE(JprTuple(c, b) < JprTuple(a, c));   // the remote decides first
    EXPECT_FALSE(JprTuple(a, b) < JprTuple(a, b));
    // Equal values in different objects are equal keys.
    EXPECT_FALSE(JprTuple(hit(1), hit(2)) < JprTuple(a, b));
    EXPECT_FALSE(JprTuple(a, b) < JprTuple(hit(1), hit(2)));
    EXPECT_THROW(JprTuple(JipHIT::ConstPtr(), b), JpcException);
    EXPECT_THROW(JprTuple(a, JipHIT::ConstPtr()), JpcException);
}

TEST(HopsToLive, EachForwardingLowersByOneAndNothingCirculatesUnbounded) {
    struct Case {
        std::uint16_t in;
        bool forwarded;
        std::uint16_t out;  // when forwarded
    } cases[] = {
        {1, false, 0}, {2, true, 1}, {35, true, 34}, {0, false, 0},
        {36, true, 34}, {200, true, 34}, {0xffff, true, 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const auto p = JipPacket::createBlank(JipPacket::pktype_UPDATE, hit(1), hit(2));
        p->setHopsToLive(c.in);
        EXPECT_EQ(JcmParams::stepHopsToLive(*p) == JcmParams::HOPS_FORWARD, c.forwarded);
        EXPECT_EQ(p->getHopsToLive(), c.forwarded ? c.out : c.in);
    }
    // A packet built here crosses at most 34 forwardings; the 35th drops it.
    const auto p = JipPacket::createBlank(JipPacket::pktype_UPDATE, hit(1), hit(2));
    int forwarded = 0;
    while (JcmParams::stepHopsToLive(*p) == JcmParams::HOPS_FORWARD) ++forwarded;
    EXPECT_EQ(forwarded, 34);
}
