// The rows of /proc/net/tcp and /proc/net/tcp6 and the descriptor links of
// /proc/PID/fd, with a table of hostile lines.
#include <gtest/gtest.h>

#include <boost/asio/ip/address_v4.hpp>

#include "JchSockOwner.h"

using namespace jich;

namespace {

// Builds an endpoint from dotted text and a port in host order. make_address_v4 throws on bad
// text, so a typo here fails the test instead of comparing against a wrong address.
JchTcpEndpoint ep(const char* addr, std::uint16_t port) {
    return JchTcpEndpoint(boost::asio::ip::make_address_v4(addr), port);
}

const char* const kV4 =
    "   3: 0100007F:A1B2 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 65534        0 4711 1 "
    "0000000000000000 20 4 30 10 -1";
// An IPv6 address is four such words, each swapped on its own: FFFF0000 stands for the bytes 00 00
// FF FF and 0100007F for 7F 00 00 01. The two ends are those of kV4 exchanged.
const char* const kV6 =
    "   0: 0000000000000000FFFF00000100007F:1F90 0000000000000000FFFF00000100007F:A1B2 01 00000000:00000000 "
    "00:00000000 00000000     0        0 81234 1 0000000000000000 20 4 30 10 -1";

TEST(ProcNetTcp, RowsOfBothTables) {
    JchProcNetTcpRow row;
    ASSERT_TRUE(jchParseProcNetTcpLine(kV4, false, row));
    EXPECT_FALSE(row.v6);
    // The parsed address is back in network order, so 0100007F gives 127 first and 1 last.
    EXPECT_EQ(row.local[0], 127);
    EXPECT_EQ(row.local[3], 1);
    EXPECT_EQ(row.localPort, 0xA1B2);
    EXPECT_EQ(row.remotePort, 8080);
    EXPECT_EQ(row.state, 0x01);
    EXPECT_EQ(row.uid, 65534u);
    EXPECT_EQ(row.inode, 4711u);
    EXPECT_TRUE(jchRowMatches(row, ep("127.0.0.1", 0xA1B2), ep("127.0.0.1", 8080)));
    EXPECT_FALSE(jchRowMatches(row, ep("127.0.0.1", 8080), ep("127.0.0.1", 0xA1B2))) << "the other end";
    EXPECT_FALSE(jchRowMatches(row, ep("127.0.0.2", 0xA1B2), ep("127.0.0.1", 8080)));

    // An IPv6 listener's socket for an IPv4 peer: ::ffff:127.0.0.1.
    ASSERT_TRUE(jchParseProcNetTcpLine(kV6, true, row));
    // The same row object is parsed into a second time, so values of the IPv4 row must not
    // survive.
    EXPECT_TRUE(row.v6);
    EXPECT_EQ(row.local[10], 0xff);
    EXPECT_EQ(row.local[12], 127);
    EXPECT_EQ(row.inode, 81234u);
    EXPECT_TRUE(jchRowMatches(row, ep("127.0.0.1", 8080), ep("127.0.0.1", 0xA1B2)));
}

TEST(ProcNetTcp, HostileLinesAreNotRows) {
    const std::string v4 = kV4;
    // The flag says which table the line is read as, so a sound row of one table also serves as a
    // bad row of the other. 4294967296 is 2^32 and 18446744073709551616 is 2^64, each one past the
    // largest value of its width.
    struct Case {
        const char* name;
        std::string line;
        bool v6;
    } cases[] = {
        {"the header line",
         "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode", false},
        {"empty", "", false},
        {"only blanks", "      ", false},
        {"a v4 row read as v6", kV4, true},
        {"a v6 row read as v4", kV6, false},
        {"cut after the local address", "   3: 0100007F:A1B2", false},
        {"cut before the inode", v4.substr(0, v4.find("4711")), false},
        {"no colon after the slot", "   3 0100007F:A1B2 0100007F:1F90 01 0:0 0:0 0 0 0 1", false},
        {"address not hex", "   3: 01000G7F:A1B2 0100007F:1F90 01 0:0 0:0 0 0 0 1", false},
        {"port of five digits", "   3: 0100007F:A1B20 0100007F:1F90 01 0:0 0:0 0 0 0 1", false},
        {"state of three digits", "   3: 0100007F:A1B2 0100007F:1F90 010 0:0 0:0 0 0 0 1", false},
        {"negative uid", "   3: 0100007F:A1B2 0100007F:1F90 01 0:0 0:0 0 -1 0 1", false},
        {"uid above 32 bits", "   3: 0100007F:A1B2 0100007F:1F90 01 0:0 0:0 0 4294967296 0 1", false},
        {"inode above 64 bits", "   3: 0100007F:A1B2 0100007F:1F90 01 0:0 0:0 0 0 0 18446744073709551616", false},
        {"inode not a number", "   3: 0100007F:A1B2 0100007F:1F90 01 0:0 0:0 0 0 0 12x", false},
    };
    for (const Case& c : cases) {
        JchProcNetTcpRow row;
        // A marker that is the inode of no line above: if it is still there afterwards, the failed
        // parse did not write it.
        row.inode = 99;
        EXPECT_FALSE(jchParseProcNetTcpLine(c.line, c.v6, row)) << c.name;
        EXPECT_EQ(row.inode, 99u) << c.name << ": the row is left alone";
    }
}

TEST(ProcNetTcp, SocketLinks) {
    struct Case {
        const char* link;
        bool ok;
        std::uint64_t inode;
    } cases[] = {
        {"socket:[4711]", true, 4711},
        {"socket:[18446744073709551615]", true, 18446744073709551615ull},
        {"socket:[18446744073709551616]", false, 0},
        {"socket:[]", false, 0},
        {"socket:[12", false, 0},
        {"socket:[1a]", false, 0},
        {"pipe:[4711]", false, 0},
        {"/dev/null", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        // 18446744073709551615 is the largest 64-bit value and must parse; the next number up must
        // be refused, not wrapped to 0.
        std::uint64_t inode = 0;
        EXPECT_EQ(jchParseSocketLink(c.link, inode), c.ok) << c.link;
        if (c.ok) {
            EXPECT_EQ(inode, c.inode) << c.link;
        }
    }
}

}  // namespace
