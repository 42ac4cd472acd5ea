// Which interfaces carry an address, and which one a TAP descriptor is, on
// real interfaces in a network namespace of the test's own: the own VIP is
// known by the index of the session's TAP, whatever another interface holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "JprNetNs.h"
#include "JprSkip.h"
#include "JviAddrQuery.h"
#include "JviTestRun.h"

using namespace jelvan;
using namespace jelvan::testkit;
using boost::asio::ip::make_address_v4;

namespace {

// A TAP of the test's own in the namespace it runs in; its descriptor.
int openTap(const char* name) {
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    ifreq ifr{};
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::vector<std::uint32_t> indexes(const std::vector<JviAddrHolder>& holders) {
    std::vector<std::uint32_t> out;
    for (const JviAddrHolder& h : holders) out.push_back(h.index);
    return out;
}

}  // namespace

TEST(AddrQueryNetns, HoldersByIndexAndTheTapOfADescriptor) {
    JPR_SKIP_UNLESS_ROOT();
    TestNs ns("adq");
    if (!ns.made()) JPR_SKIP_NO_NAMESPACES("");
    testsupport::InNetNs in(ns.name());
    ASSERT_TRUE(in.entered());
    const int tap8 = openTap("tap8");
    ASSERT_GE(tap8, 0) << "no /dev/net/tun";
    const int tap9 = openTap("tap9");
    ASSERT_GE(tap9, 0);
    const std::uint32_t index8 = ::if_nametoindex("tap8"), index9 = ::if_nametoindex("tap9");
    ASSERT_NE(index8, 0u);
    EXPECT_EQ(JviAddrQuery::tapIndex(tap8), index8);
    EXPECT_EQ(JviAddrQuery::tapIndex(tap9), index9);
    EXPECT_EQ(JviAddrQuery::tapIndex(-1), 0u);
    EXPECT_EQ(JviAddrQuery::tapIndex(0), 0u) << "standard input is no TAP";

    const auto vip = make_address_v4("203.0.113.2");
    std::vector<JviAddrHolder> holders;
    ASSERT_TRUE(JviAddrQuery::holders(vip, holders));
    EXPECT_TRUE(holders.empty());
    // Another interface takes the VIP first (a narrower prefix, too).
    ASSERT_TRUE(ns.run("addr add 203.0.113.2/32 dev tap9"));
    ASSERT_TRUE(JviAddrQuery::holders(vip, holders));
    EXPECT_EQ(indexes(holders), std::vector<std::uint32_t>{index9});
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].name, "tap9");
    // Its other addresses and the loopback's are not the VIP.
    ASSERT_TRUE(ns.run("addr add 203.0.113.3/24 dev tap8"));
    ASSERT_TRUE(JviAddrQuery::holders(vip, holders));
    EXPECT_EQ(indexes(holders), std::vector<std::uint32_t>{index9});
    // An interface that has it with a second prefix is one holder still.
    ASSERT_TRUE(ns.run("addr add 203.0.113.2/24 dev tap9"));
    ASSERT_TRUE(JviAddrQuery::holders(vip, holders));
    EXPECT_EQ(indexes(holders), std::vector<std::uint32_t>{index9});
    ASSERT_TRUE(JviAddrQuery::holders(make_address_v4("127.0.0.1"), holders));
    EXPECT_EQ(indexes(holders), std::vector<std::uint32_t>{::if_nametoindex("lo")});
    // Renamed, the interface keeps its index: the name is for messages only.
    ASSERT_TRUE(ns.run("link set tap9 name tap7"));
    ASSERT_TRUE(JviAddrQuery::holders(vip, holders));
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].index, index9);
    EXPECT_EQ(holders[0].name, "tap7");
    EXPECT_EQ(JviAddrQuery::tapIndex(tap9), index9);
    ::close(tap8);
    ::close(tap9);
}
