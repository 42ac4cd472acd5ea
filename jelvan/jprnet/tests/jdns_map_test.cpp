// The app transport's name map: one address per HIT, one HIT per address,
// refilled from buddy-list records.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "JipHIT.h"
#include "JprLogCapture.h"
#include "JpuJDNSMap.h"

using namespace jelvan;

namespace {

// Differs only in the last byte, so distinct arguments give distinct HITs, and tests can rebuild
// an equal HIT instead of keeping the first.
JipHIT::ConstPtr hit(std::uint8_t b) {
    std::uint8_t bytes[16] = {};
    bytes[0] = 0x20;
    bytes[15] = b;
    return JipHIT::create(bytes);
}

// Stands in for a buddy-list record with just the two accessors that refreshAll reads.
struct Rec {
    JipHIT::ConstPtr h;
    std::uint32_t vip;
    const JipHIT::ConstPtr& refHITPtr() const { return h; }
    std::uint32_t getVIP() const { return vip; }
};
using Recs = std::vector<std::shared_ptr<Rec>>;

boost::asio::ip::address ip(const char* s) { return boost::asio::ip::make_address(s); }

TEST(JDNSMap, EmptyMapKnowsNothing) {
    testsupport::JprLogCapture log;
    JpuJDNSMap map;
    EXPECT_FALSE(map.getVIPbyHIT(hit(1)));
    EXPECT_TRUE(log.contains("No IPv4 Address found for '" + to_string(*hit(1)) + "'"));
    EXPECT_EQ(map.refCache().vip2hit(ip("10.0.0.1")), JipHIT::srefNullPtr2Const());
}

TEST(JDNSMap, RefreshAllFromRecords) {
    JpuJDNSMap map;
    const auto user = hit(1), machine = hit(2), user2 = hit(3), twin = hit(4);
    Recs recs = {std::make_shared<Rec>(Rec{user, 0}), std::make_shared<Rec>(Rec{machine, 0x0A000001}),
                 std::make_shared<Rec>(Rec{user2, 0}), std::make_shared<Rec>(Rec{twin, 0x0A000001})};
    // Refused records count too: four are processed although only two entries result.
    EXPECT_EQ(map.refreshAll(recs), 4u);
    ASSERT_TRUE(map.getVIPbyHIT(machine));
    EXPECT_EQ(*map.getVIPbyHIT(machine), ip("10.0.0.1"));
    EXPECT_EQ(*map.getVIPbyHIT(user), ip("0.0.0.0"));
    EXPECT_FALSE(map.getVIPbyHIT(user2));  // 0.0.0.0 was taken
    EXPECT_FALSE(map.getVIPbyHIT(twin));   // so was 10.0.0.1
    EXPECT_EQ(*map.refCache().vip2hit(ip("10.0.0.1")), *machine);
    EXPECT_TRUE(map.refCache().hit2vips(machine, JpuJDNSCache::kIPv6Only).empty());
    EXPECT_EQ(map.refCache().hit2vips(machine, JpuJDNSCache::kAnyAddr).size(), 1u);
    // 7 is none of the genres, so the filter lets no address through.
    EXPECT_TRUE(map.refCache().hit2vips(machine, 7).empty());
    // An empty list still clears the map, because refreshAll empties it before reading records.
    EXPECT_EQ(map.refreshAll(Recs{}), 0u);
    EXPECT_EQ(map.refCache().size(), 0u);
}

TEST(JDNSMap, RefreshMovesAHitAndRefusesATakenAddress) {
    JpuJDNSCache c;
    EXPECT_TRUE(c.refresh(hit(1), ip("10.0.0.1")));
    EXPECT_TRUE(c.refresh(hit(1), ip("10.0.0.2")));
    EXPECT_EQ(c.size(), 1u);
    EXPECT_EQ(c.vip2hit(ip("10.0.0.1")), JipHIT::srefNullPtr2Const());
    // The address stays with hit(1), and hit(2) ends up without an entry.
    EXPECT_FALSE(c.refresh(hit(2), ip("10.0.0.2")));
    EXPECT_EQ(*c.vip2hit(ip("10.0.0.2")), *hit(1));
    EXPECT_TRUE(c.hit2vips(hit(2), 0).empty());
    // An empty HIT is turned away before the table is touched.
    EXPECT_FALSE(c.refresh(nullptr, ip("10.0.0.3")));
}

}  // namespace
