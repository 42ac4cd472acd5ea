// The argument vector of a run of the TAP tool, for each kind of request.
#include <gtest/gtest.h>

#include <cerrno>

#include "JprLogCapture.h"
#include "JviTapArgs.h"
#include "JviTapImpl_unix.h"

using namespace jelvan;
using boost::asio::ip::make_address_v4;

namespace {

using Args = std::vector<std::string>;

JviTapRequest request(const std::string& name, int flags, std::vector<std::uint8_t> mac, const char* vip, int prefix,
                      int mtu, int link) {
    JviTapRequest rq;
    rq.name = name;
    rq.tapFlags = flags;
    rq.mac = std::move(mac);
    rq.vip = make_address_v4(vip);
    rq.prefixLength = prefix;
    rq.mtu = mtu;
    rq.linkState = link;
    return rq;
}

}  // namespace

TEST(TapArgs, EveryOptionInTheToolsOrder) {
    // The first byte is below 0x10, so the expected "0a" shows that each byte is written with two
    // digits.
    const std::vector<std::uint8_t> mac = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    // The number of complaints follows the address: none without a VIP, one with a VIP and a
    // usable prefix, two when the prefix had to be replaced. Link state has three meanings: 0
    // passes no option, 1 passes "1" and 2 passes "0".
    struct Case {
        const char* what;
        JviTapRequest rq;
        Args args;
        std::size_t complaints;
    } cases[] = {
        {"open with everything", request("tap0", 1, mac, "203.0.113.7", 24, 1400, 1),
         {"T", "--interface", "tap0", "--tap-flags", "0x1", "--mac", "0a:1b:2c:3d:4e:5f", "--ip", "203.0.113.7",
          "--netmask", "24", "--mtu", "1400", "--link-state", "1"},
         1},
        {"no name: the tool picks", request("", 1, {}, "0.0.0.0", 0, 1500, 1),
         {"T", "--tap-flags", "0x1", "--mtu", "1500", "--link-state", "1"}, 0},
        {"flags in lower-case hex", request("tap1", 0x1002, {}, "0.0.0.0", 0, 0, 0),
         {"T", "--interface", "tap1", "--tap-flags", "0x1002"}, 0},
        {"prefix 0 becomes 32", request("tap2", 0, {}, "203.0.113.8", 0, 0, 0),
         {"T", "--interface", "tap2", "--ip", "203.0.113.8", "--netmask", "32"}, 2},
        {"prefix 33 becomes 32", request("tap2", 0, {}, "203.0.113.8", 33, 0, 0),
         {"T", "--interface", "tap2", "--ip", "203.0.113.8", "--netmask", "32"}, 2},
        {"prefix 32 stays", request("tap2", 0, {}, "203.0.113.8", 32, 0, 0),
         {"T", "--interface", "tap2", "--ip", "203.0.113.8", "--netmask", "32"}, 1},
        {"no VIP: neither ip nor netmask", request("tap3", 0, {}, "0.0.0.0", 24, 0, 0), {"T", "--interface", "tap3"}, 0},
        {"MTU 0 is not passed", request("tap3", 0, {}, "0.0.0.0", 0, 0, 1), {"T", "--interface", "tap3", "--link-state", "1"}, 0},
        {"link state 2 sets it down", request("tap3", 0, {}, "0.0.0.0", 0, 0, 2),
         {"T", "--interface", "tap3", "--link-state", "0"}, 0},
        {"a MAC of 5 bytes sets none", request("tap3", 0, {1, 2, 3, 4, 5}, "0.0.0.0", 0, 0, 0), {"T", "--interface", "tap3"}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> complaints;
        // "T" stands in for the tool's path and comes back as the first argument, the place
        // argv[0] has in an exec.
        EXPECT_EQ(JviTapArgs::build("T", c.rq, &complaints), c.args) << c.what;
        EXPECT_EQ(complaints.size(), c.complaints) << c.what;
    }
}

TEST(TapArgs, BadPrefixIsExplained) {
    std::vector<std::string> complaints;
    JviTapArgs::build("T", request("tap2", 0, {}, "203.0.113.8", 33, 0, 0), &complaints);
    // An ASSERT, because the lines below index the vector and would read past its end if a
    // complaint were absent.
    ASSERT_EQ(complaints.size(), 2u);
    // The first text names the prefix as it was given, 33, and the second the 32 used instead.
    // Both are compared whole, including the line end that only the second has.
    EXPECT_EQ(complaints[0], "tap_suid_helper_exec: ip 203.0.113.8: bad netmask: 33, use 32");
    EXPECT_EQ(complaints[1], "tap_suid_helper_exec: netamsk: '203.0.113.8' (32)\n");
}

TEST(TapArgs, SeventeenCharacterNameFailsBeforeAnyRun) {
    testsupport::JprLogCapture log;
    // Linux interface names hold at most 15 characters, IFNAMSIZ being 16 with the closing zero.
    // This name has 17. The capture is set up first so that it sees whatever the opening logs.
    JviConfig cfg("tap45678901234567", make_address_v4("203.0.113.7"), 24, {}, 0);
    errno = 0;
    EXPECT_EQ(JviTapImpl_unix::openVTap(cfg), -1);
    EXPECT_EQ(errno, EINVAL);
    // The errno alone would not tell where the opening stopped; the absent log line shows that the
    // tool was not started.
    EXPECT_FALSE(log.contains("running tap helper"));
}
