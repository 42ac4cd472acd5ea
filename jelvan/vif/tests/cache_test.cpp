// The VIP-to-HIT cache: its conflict rules, and which addresses a peer may own.
#include <gtest/gtest.h>

#include "JprLogCapture.h"
#include "JviDNSCache.h"
#include "VifFrames.h"

using namespace viftest;
using jelvan::testsupport::JprLogCapture;

namespace {

// Drives JviDNSCache with addresses written as text: addrs builds the list that a refresh takes,
// and owner gives back the text of the HIT an address maps to. Each test makes its own cache, so
// no entry carries over from one to the next. The table sizes checked here include the broadcast
// entry a new cache already holds, so a size of 2 means one peer address.
JviDNSCache::AddrList addrs(std::initializer_list<const char*> texts) {
    JviDNSCache::AddrList out;
    for (const char* t : texts) out.push_back(boost::asio::ip::make_address_v4(t));
    return out;
}

// Returning text lets the tests compare HITs by value, whichever object holds them. A null HIT
// becomes a dash and is not dereferenced, so a missing entry can be checked like a present one.
std::string owner(const JviDNSCache& c, const char* vip) {
    const auto& h = c.vip2hit(ip(vip));
    return h ? to_string(*h) : "-";
}

// A cache whose own VIP is 203.0.113.5/25.
JviDNSCache::Ptr cache() {
    auto c = JviDNSCache::create();
    c->setLocalNet(boost::asio::ip::make_address_v4("203.0.113.5"), 25);
    return c;
}

TEST(VipCache, ANewCacheMapsOnlyTheLimitedBroadcast) {
    const auto c = JviDNSCache::create();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->refTable().size(), 1u);
    EXPECT_EQ(owner(*c, "255.255.255.255"), std::string(32, 'F'));
    EXPECT_EQ(owner(*c, "203.0.113.10"), "-");
    EXPECT_FALSE(c->vip2hit(ip("203.0.113.10")));
}

TEST(VipCache, RefreshReplacesAHitsAddresses) {
    const auto c = cache();
    const auto h = hitOf(1);
    EXPECT_TRUE(c->refresh(h, addrs({"203.0.113.10", "203.0.113.11"})));
    // .10 is missing from the second list and goes, .11 is in both and stays, .12 is new.
    EXPECT_TRUE(c->refresh(h, addrs({"203.0.113.11", "203.0.113.12"})));
    EXPECT_EQ(owner(*c, "203.0.113.10"), "-");
    EXPECT_EQ(owner(*c, "203.0.113.11"), to_string(*h));
    EXPECT_EQ(owner(*c, "203.0.113.12"), to_string(*h));
    // An address named twice enters once; the last insertion added nothing.
    EXPECT_FALSE(c->refresh(h, addrs({"203.0.113.13", "203.0.113.13"})));
    // The broadcast entry and a single .13; .11 and .12 went with the list that was replaced.
    EXPECT_EQ(c->refTable().size(), 2u);
    EXPECT_EQ(owner(*c, "203.0.113.11"), "-");
    // An empty list removes all of the HIT's addresses.
    EXPECT_FALSE(c->refresh(h, addrs({})));
    EXPECT_EQ(c->refTable().size(), 1u);
    // Removal by HIT value, not by pointer.
    c->refresh(h, addrs({"203.0.113.14", "203.0.113.15"}));
    // The argument is another object with the same bytes. The result counts the addresses removed,
    // here .14 and .15.
    EXPECT_EQ(c->remove(JipHIT::create(h->data())), 2u);
    EXPECT_EQ(c->refTable().size(), 1u);
}

TEST(VipCache, AnAddressStaysWithItsFirstOwner) {
    const auto c = cache();
    const auto h1 = hitOf(1), h2 = hitOf(2);
    JprLogCapture log;
    EXPECT_TRUE(c->refresh(h1, addrs({"203.0.113.10"})));
    EXPECT_FALSE(c->refresh(h2, addrs({"203.0.113.10"})));
    // The refused newcomer's pair comes first in the message, the present owner's second.
    EXPECT_TRUE(log.contains("unable to refresh JDNS Cache: VIP conflict for diff. HITs : (203.0.113.10," +
                             to_string(*h2) + ") vs.(203.0.113.10," + to_string(*h1) + ")"))
        << log.text();
    EXPECT_EQ(owner(*c, "203.0.113.10"), to_string(*h1));
    // The addresses after a conflict still enter.
    EXPECT_TRUE(c->refresh(h2, addrs({"203.0.113.10", "203.0.113.20"})));
    EXPECT_EQ(owner(*c, "203.0.113.10"), to_string(*h1));
    EXPECT_EQ(owner(*c, "203.0.113.20"), to_string(*h2));
}

// The prefix decides which addresses count as hosts. At /25 the range ends with the broadcast
// .127, at /24 .200 is inside, a /31 has neither network nor broadcast address so its other
// address is accepted, and a /32 leaves no room for a peer.
TEST(VipCache, APeerGetsOnlyHostAddressesOfMySubnet) {
    struct Case {
        const char* addr;
        const char* localVip;  // nullptr: no own VIP yet
        int prefix;
        bool accepted;
    } const cases[] = {
        {"203.0.113.10", "203.0.113.5", 25, true},
        {"203.0.113.126", "203.0.113.5", 25, true},
        {"203.0.113.5", "203.0.113.5", 25, false},    // my own VIP
        {"203.0.113.0", "203.0.113.5", 25, false},    // the network
        {"203.0.113.127", "203.0.113.5", 25, false},  // the subnet broadcast
        {"203.0.113.128", "203.0.113.5", 25, false},  // the next subnet
        {"198.51.100.7", "203.0.113.5", 25, false},
        {"255.255.255.255", "203.0.113.5", 25, false},
        {"0.0.0.0", "203.0.113.5", 25, false},
        {"224.0.0.251", "203.0.113.5", 25, false},
        {"127.0.0.1", "203.0.113.5", 25, false},
        {"203.0.113.200", "203.0.113.5", 24, true},
        {"203.0.113.5", "203.0.113.4", 31, true},
        {"203.0.113.4", "203.0.113.4", 31, false},
        {"203.0.113.6", "203.0.113.5", 32, false},
        {"203.0.113.10", nullptr, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.addr) + " in " + (c.localVip ? c.localVip : "-") + "/" + std::to_string(c.prefix));
        JprLogCapture log;
        const auto cache = JviDNSCache::create();
        if (c.localVip) cache->setLocalNet(boost::asio::ip::make_address_v4(c.localVip), c.prefix);
        const auto h = hitOf(3);
        EXPECT_EQ(cache->refresh(h, addrs({c.addr})), c.accepted);
        EXPECT_EQ(owner(*cache, c.addr) == to_string(*h), c.accepted);
        if (!c.accepted) {
            EXPECT_TRUE(log.contains("VIP " + std::string(c.addr) + " of " + to_string(*h) + " refused"));
        }
    }
    // The broadcast entry stays the all-ones HIT's.
    const auto c = cache();
    c->refresh(hitOf(4), addrs({"255.255.255.255"}));
    EXPECT_EQ(owner(*c, "255.255.255.255"), std::string(32, 'F'));
}

}  // namespace
