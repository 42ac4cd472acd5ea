/*
 * Exercises the address set on a made-up time line: each test passes its own instants, offsets
 * from one fixed start, so expiry is tested to the microsecond without waiting. Lifetimes are
 * given in milliseconds but instants in microseconds, so 57000 ms ends 57000000 after the update.
 * Sends are played by callbacks that record the address and return a chosen result code. The walks
 * drop expired entries as they go, so the order of walk and size checks within a test matters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "JioEndpoint.h"
#include "JioMRUAddrs.h"
#include "JioTestKit.h"
#include "JprLogCapture.h"

using namespace jelvan;
using boost::asio::ip::address_v4;
using jelvan::testsupport::JprLogCapture;

namespace {

constexpr std::int64_t kT0 = 1700000000000000;  // a fixed wall-clock instant in microseconds

using iotest::tcpAddr;
using iotest::udpAddr;

// Returns the texts of the unexpired entries in the order of the walk. It is not a pure read:
// expired entries met are removed from m, so a later size() can be smaller.
std::vector<std::string> visit(JioMRUAddrs& m, std::int64_t now) {
    std::vector<std::string> seen;
    m.foreach_NonExpired(
        [&](const JioAddr::Ptr& a) {
            seen.push_back(a->toString());
            return MRUA_SENT;
        },
        now);
    return seen;
}

}  // namespace

TEST(JioMRUAddrs, RefreshMovesTheExpiry) {
    JioMRUAddrs m;
    m.update(udpAddr("10.0.0.1", 5000), 57000, kT0);
    // The same address and port refresh the existing entry instead of adding one. The expiry moves
    // from 57000000 to 10000000 + 57000000 = 67000000 after kT0.
    m.update(udpAddr("10.0.0.1", 5000), 57000, kT0 + 10000000);
    EXPECT_EQ(m.size(), 1u);
    // Valid up to and including 57 s after the second update.
    EXPECT_EQ(visit(m, kT0 + 67000000).size(), 1u);
    // One microsecond past the expiry the entry is skipped, and this walk also removes it, which
    // the size check below relies on.
    EXPECT_TRUE(visit(m, kT0 + 67000001).empty());
    EXPECT_EQ(m.size(), 0u);
}

TEST(JioMRUAddrs, PermanentStaysPermanentButExpiringCanBecomePermanent) {
    JioMRUAddrs m;
    m.update(udpAddr("10.0.0.1", 5000), 0, kT0);
    m.update(udpAddr("10.0.0.1", 5000), 57000, kT0);
    // 1000000000000 microseconds are about eleven and a half days, far beyond the 57 s of the
    // second update, so only a permanent entry can still be there.
    EXPECT_FALSE(m.isEmpty_NonExpired(kT0 + 1000000000000));

    JioMRUAddrs n;
    n.update(udpAddr("10.0.0.1", 5000), 57000, kT0);
    n.update(udpAddr("10.0.0.1", 5000), 0, kT0);
    EXPECT_FALSE(n.isEmpty_NonExpired(kT0 + 1000000000000));
    EXPECT_EQ(n.size(), 1u);
}

TEST(JioMRUAddrs, VisitsUdpBeforeTcpHighestFirst) {
    JioMRUAddrs m;
    // The TCP address goes in first and the lower UDP address before the higher, so the expected
    // order cannot come from insertion.
    m.update(tcpAddr("10.0.0.9", 80), 57000, kT0);
    m.update(udpAddr("10.0.0.1", 5000), 57000, kT0);
    m.update(udpAddr("10.0.0.2", 5000), 57000, kT0);
    EXPECT_EQ(visit(m, kT0), (std::vector<std::string>{"ipv4:udp:10.0.0.2:5000...", "ipv4:udp:10.0.0.1:5000...",
                                                       "ipv4:tcp:10.0.0.9:80..."}));
}

TEST(JioMRUAddrs, ExpiryBoundary) {
    JioMRUAddrs m;
    m.update(udpAddr("10.0.0.1", 5000), 57000, kT0);
    const std::int64_t expiry = kT0 + 57000000;
    EXPECT_FALSE(m.isEmpty_NonExpired(expiry));
    EXPECT_EQ(visit(m, expiry).size(), 1u);  // equal to now is still valid
    // isEmpty_NonExpired is const and leaves the expired entry in place; the walk below is what
    // removes it.
    EXPECT_TRUE(m.isEmpty_NonExpired(expiry + 1));
    // The callback would report success, so a count of 0 shows that it was not called for the
    // expired entry.
    EXPECT_EQ(m.foreach_NonExpired([](const JioAddr::Ptr&) { return MRUA_SENT; }, expiry + 1), 0);
    EXPECT_EQ(m.size(), 0u);
}

TEST(JioMRUAddrs, ExpiredEntryIsReplacedByUpdate) {
    JioMRUAddrs m;
    // This entry ends 1000 microseconds after kT0, long before the second update 5 s later, which
    // must leave one live entry and not two.
    m.update(udpAddr("10.0.0.1", 5000), 1, kT0);
    m.update(udpAddr("10.0.0.1", 5000), 57000, kT0 + 5000000);
    EXPECT_EQ(m.size(), 1u);
    EXPECT_FALSE(m.isEmpty_NonExpired(kT0 + 5000000));
}

TEST(JioMRUAddrs, ClearForAddrType) {
    JioMRUAddrs m;
    m.update(udpAddr("10.0.0.1", 1), 0, kT0);
    m.update(udpAddr("10.0.0.2", 1), 0, kT0);
    m.update(tcpAddr("10.0.0.3", 1), 0, kT0);
    m.update(tcpAddr("10.0.0.4", 1), 1000, kT0);
    EXPECT_EQ(m.clear4AddrType(kJioTypeUdp, kT0 + 2000000), 2);
    EXPECT_EQ(visit(m, kT0 + 2000000), (std::vector<std::string>{"ipv4:tcp:10.0.0.3:1..."}));
    EXPECT_EQ(m.size(), 1u);
}

TEST(JioMRUAddrs, FailedSendsAreCountedOutAndLogged) {
    JprLogCapture log;
    JioMRUAddrs m;
    m.update(udpAddr("10.0.0.1", 1), 57000, kT0);
    m.update(tcpAddr("10.0.0.2", 2), 57000, kT0);
    int calls = 0;
    EXPECT_EQ(m.foreach_NonExpired(
                  [&](const JioAddr::Ptr&) {
                      ++calls;
                      return MRUA_TYPE_UNSUPPORTED;
                  },
                  kT0),
              0);
    // A failed send does not end this walk: both addresses are tried, and the result of 0 counts
    // successes only.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(log.count("error (3) sending outbound msg via "), 2u);
    EXPECT_TRUE(log.contains("error (3) sending outbound msg via ipv4:udp:10.0.0.1:1...; drop it"));
}

TEST(JioMRUAddrs, AnnexAndEmptyAddress) {
    JprLogCapture log;
    JioMRUAddrs m;
    auto list = std::make_shared<JioAddr::QList>();
    list->push_back(udpAddr("10.0.0.1", 1));
    list->push_back(udpAddr("10.0.0.2", 1));
    list->push_back(udpAddr("10.0.0.1", 1));
    // The return value counts list elements, repeats included, while the set keeps one entry per
    // address: three elements, two entries.
    EXPECT_EQ(m.annex(list, kT0), 3);
    EXPECT_EQ(m.size(), 2u);
    m.update(JioAddr::Ptr(), 0, kT0);
    EXPECT_EQ(m.size(), 2u);
    EXPECT_TRUE(log.contains("internal error: NULL JioAddrPtr received."));
}

TEST(JioMRUAddrs, Listing) {
    JioMRUAddrs m;
    m.update(udpAddr("10.0.0.1", 1), 0, kT0);
    m.update(udpAddr("10.0.0.2", 2), 1000, kT0);
    std::ostringstream os;
    m.toStream(os, kT0 + 2000000);
    const std::string s = os.str();
    // rfind with position 0 is a starts-with test, so the check stops before the printed expiry
    // time. The listing does not skip expired entries: the second one ended 1 s after kT0 and is
    // shown as stale at 2 s.
    EXPECT_EQ(s.rfind("\tMRU-Address(es):\n\t  ipv4:udp:10.0.0.1:1...\t[static].\n\t  ipv4:udp:10.0.0.2:2...\t[expires at ", 0), 0u) << s;
    EXPECT_NE(s.find(" (STALED) ]\n"), std::string::npos) << s;
}

// One message, one address: the most recently refreshed entry that takes
// it; the next ones only when a send fails; expired entries are dropped.
TEST(JioMRUAddrs, SendViaLatestTakesTheMostRecentEntryThatTakesIt) {
    // The entries expire at 57000000, 57000500 and 57001000 after kT0, in the order they are
    // added. Newest first is therefore the reverse of insertion, and it puts TCP ahead of UDP,
    // unlike foreach_NonExpired. The row with two expired entries runs at 57000600, when only the
    // TCP one is still valid; the last row runs one microsecond after the final expiry.
    const auto build = [](JioMRUAddrs& m) {
        m.update(udpAddr("198.51.100.2", 5000), 57000, kT0);
        m.update(udpAddr("198.51.100.3", 5000), 57000, kT0 + 500);
        m.update(tcpAddr("198.51.100.2", 6000), 57000, kT0 + 1000);
    };
    struct Case {
        const char* name;
        std::int64_t now;
        std::vector<std::string> failing;  // addresses whose send fails
        int result;
        std::vector<std::string> tried;
        // Entries still held afterwards. A failed send does not remove a live entry, so only
        // expiry lowers this below 3.
        std::size_t left;
    } cases[] = {
        {"the latest takes it", kT0 + 2000, {}, 1, {"ipv4:tcp:198.51.100.2:6000..."}, 3},
        {"the latest fails: the next",
         kT0 + 2000,
         {"ipv4:tcp:198.51.100.2:6000..."},
         1,
         {"ipv4:tcp:198.51.100.2:6000...", "ipv4:udp:198.51.100.3:5000..."},
         3},
        {"every send fails",
         kT0 + 2000,
         {"ipv4:tcp:198.51.100.2:6000...", "ipv4:udp:198.51.100.3:5000...", "ipv4:udp:198.51.100.2:5000..."},
         0,
         {"ipv4:tcp:198.51.100.2:6000...", "ipv4:udp:198.51.100.3:5000...", "ipv4:udp:198.51.100.2:5000..."},
         3},
        {"two expired behind a failing one",
         kT0 + 57000000 + 600,
         {"ipv4:tcp:198.51.100.2:6000..."},
         0,
         {"ipv4:tcp:198.51.100.2:6000..."},
         1},
        {"all expired", kT0 + 57001001, {}, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JioMRUAddrs m;
        build(m);
        std::vector<std::string> tried;
        const int r = m.sendVia_Latest(
            [&](const JioAddr::Ptr& a) {
                const std::string text = a->toString();
                tried.push_back(text);
                for (const auto& f : c.failing) {
                    // Any code other than MRUA_SENT makes the walk go on to the next address.
                    if (text == f) return MRUA_TCP_NO_CONN;
                }
                return MRUA_SENT;
            },
            c.now);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(tried, c.tried);
        // Expired entries met on the way are dropped.
        EXPECT_EQ(m.size(), c.left);
    }
}
