// The UDP offloads' pure parts: which datagrams of a send batch go as one
// segmented buffer, how a coalesced receive buffer splits back, and the
// environment switch.
#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "JioXportConstants.h"
#include "detail/JioUdpOffload.h"

using namespace jelvan;
using namespace jelvan::jio_detail;
namespace asio = boost::asio;

namespace {

// Cases pick peers by index. Peer 1 differs from peer 0 in address, peer 2 only in port, so both
// halves of the endpoint are tested as run boundaries.
const asio::ip::udp::endpoint kPeers[] = {{asio::ip::make_address_v4("198.51.100.2"), 4000},
                                          {asio::ip::make_address_v4("198.51.100.3"), 4000},
                                          {asio::ip::make_address_v4("198.51.100.2"), 4001}};

struct SegRun {
    std::size_t first, count, seg;
    bool operator==(const SegRun& o) const { return first == o.first && count == o.count && seg == o.seg; }
};

// Lets gtest print the runs readably when a comparison fails.
std::ostream& operator<<(std::ostream& os, const SegRun& r) {
    return os << "{" << r.first << "," << r.count << "," << r.seg << "}";
}

// n datagrams of `bytes` bytes to peer 0.
std::vector<std::size_t> same(std::size_t n, std::size_t bytes) { return std::vector<std::size_t>(n, bytes); }

}  // namespace

// A run is one buffer that is cut at a fixed segment size, so all its datagrams share a peer and a
// size, except that the last may be shorter. That is why 100, 100, 60, 100 gives a run of three
// and then a run of one: the 60 joins, but closes the run.
TEST(UdpGsoRuns, DatagramsGroupIntoRunsTheKernelCanSegment) {
    // The largest size_t, meaning that no datagram is too long to be segmented.
    const std::size_t kAll = static_cast<std::size_t>(-1);
    struct Case {
        const char* name;
        std::vector<std::size_t> sizes;
        std::vector<int> peers;  // empty: all to peer 0
        // In order: the longest datagram that may share a run, the most datagrams in a run, the
        // most bytes in a run, and the most runs to return.
        std::size_t segLimit, maxSegs, maxBytes, maxRuns;
        std::vector<SegRun> expected;
    };
    // Some limits worked out: 46 datagrams of 1400 make 64400 bytes and a 47th would make 65800,
    // past 64 KB. With maxBytes 2900, 1400 + 1400 + 200 = 3000 leaves the last one out. With
    // maxRuns 2, grouping stops after two runs and the remaining datagrams are left for a later
    // call.
    const Case cases[] = {
        {"equal sizes to one peer", {100, 100, 100}, {}, kAll, 64, 65507, 32, {{0, 3, 100}}},
        {"a shorter one ends the run", {100, 100, 60, 100}, {}, kAll, 64, 65507, 32, {{0, 3, 100}, {3, 1, 100}}},
        {"a short one right after the first", {100, 60, 60}, {}, kAll, 64, 65507, 32, {{0, 2, 100}, {2, 1, 60}}},
        {"a longer one starts a run", {100, 150, 150}, {}, kAll, 64, 65507, 32, {{0, 1, 100}, {1, 2, 150}}},
        {"another peer starts a run", {100, 100, 100, 100}, {0, 0, 1, 1}, kAll, 64, 65507, 32,
         {{0, 2, 100}, {2, 2, 100}}},
        {"another port is another peer", {100, 100, 100}, {0, 2, 0}, kAll, 64, 65507, 32,
         {{0, 1, 100}, {1, 1, 100}, {2, 1, 100}}},
        {"a short one to another peer stays out", {100, 100, 60}, {0, 0, 1}, kAll, 64, 65507, 32,
         {{0, 2, 100}, {2, 1, 60}}},
        {"at most maxSegs a run", same(5, 100), {}, kAll, 2, 65507, 32, {{0, 2, 100}, {2, 2, 100}, {4, 1, 100}}},
        {"the kernel's 64 segments", same(66, 1000), {}, kAll, kJioUdpGsoMaxSegs, kJioUdpGsoMaxBytes, 32,
         {{0, 64, 1000}, {64, 2, 1000}}},
        {"the kernel's 64 KB", same(50, 1400), {}, kAll, kJioUdpGsoMaxSegs, kJioUdpGsoMaxBytes, 32,
         {{0, 46, 1400}, {46, 4, 1400}}},
        {"a short last one past 64 KB stays out", {1400, 1400, 200}, {}, kAll, 64, 2900, 32,
         {{0, 2, 1400}, {2, 1, 200}}},
        {"longer than the path takes go alone", {200, 200, 100, 100}, {}, 120, 64, 65507, 32,
         {{0, 1, 200}, {1, 1, 200}, {2, 2, 100}}},
        {"segmenting off", same(3, 100), {}, 0, 1, 65507, 32, {{0, 1, 100}, {1, 1, 100}, {2, 1, 100}}},
        {"one segment at most", same(3, 100), {}, kAll, 1, 65507, 32, {{0, 1, 100}, {1, 1, 100}, {2, 1, 100}}},
        {"at most maxRuns", {100, 100, 100, 100}, {0, 1, 0, 1}, kAll, 64, 65507, 2, {{0, 1, 100}, {1, 1, 100}}},
        {"an empty datagram goes alone", {0, 0, 100}, {}, kAll, 64, 65507, 32,
         {{0, 1, 0}, {1, 1, 0}, {2, 1, 100}}},
        {"nothing to send", {}, {}, kAll, 64, 65507, 32, {}},
    };
    for (const Case& c : cases) {
        std::vector<JioDatagram> ds;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            // Only size and peer decide the grouping, so the contents of the payload do not
            // matter.
            ds.push_back({std::make_shared<JioBytes>(c.sizes[i]), kPeers[c.peers.empty() ? 0 : c.peers[i]], {}, {}});
        }
        // A leading datagram outside the range must not join.
        ds.insert(ds.begin(), JioDatagram{std::make_shared<JioBytes>(c.sizes.empty() ? 1 : c.sizes[0]),
                                          kPeers[0], {}, {}});
        // One slot more than the limit passed on, so a result one run too long is read within
        // bounds and shows up as a mismatch.
        std::vector<JioGsoRun> out(c.maxRuns + 1);
        // The range starts at 1, past the leading datagram, which has the size and peer of a good
        // neighbour. With no sizes given the range is empty and no run may come back.
        const std::size_t n = jioGsoRuns(ds, 1, ds.size(), c.segLimit, c.maxSegs, c.maxBytes, out.data(), c.maxRuns);
        std::vector<SegRun> got;
        // Run indexes refer to the whole vector, so 1 is taken off for the leading datagram. Had
        // that one joined, 0 - 1 would wrap and fail the comparison.
        for (std::size_t i = 0; i < n; ++i) got.push_back({out[i].first - 1, out[i].count, out[i].segBytes});
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(UdpGroSplit, ACoalescedBufferSplitsIntoItsDatagramsOrIsDropped) {
    struct Piece {
        std::size_t offset, bytes;
        bool operator==(const Piece& o) const { return offset == o.offset && bytes == o.bytes; }
    };
    struct Case {
        const char* name;
        std::size_t bytes;
        // -1 stands for a buffer that came without a segment size and is one datagram as it is.
        // The type is signed for that reason, and 0 is an error of its own.
        int segBytes;
        std::vector<Piece> expected;
        const char* why;
    };
    // 3000 bytes at 1400 split at offsets 0, 1400 and 2800, the last piece taking the 200 left
    // over. Zero bytes are a valid empty datagram without a segment size, but are refused with
    // one. A refusal gives no pieces and a reason; success gives a null reason.
    const Case cases[] = {
        {"not coalesced", 1400, -1, {{0, 1400}}, nullptr},
        {"an empty datagram", 0, -1, {{0, 0}}, nullptr},
        {"equal datagrams", 4200, 1400, {{0, 1400}, {1400, 1400}, {2800, 1400}}, nullptr},
        {"the last one shorter", 3000, 1400, {{0, 1400}, {1400, 1400}, {2800, 200}}, nullptr},
        {"the last one a byte long", 2801, 1400, {{0, 1400}, {1400, 1400}, {2800, 1}}, nullptr},
        {"one datagram with its size", 1400, 1400, {{0, 1400}}, nullptr},
        {"segment size 0", 1400, 0, {}, "segment size 0"},
        {"segment size past the buffer", 1400, 1401, {}, "segment size past the buffer"},
        {"an empty coalesced buffer", 0, 1400, {}, "segment size past the buffer"},
    };
    for (const Case& c : cases) {
        // Starts with a stale piece, so the test fails unless the call clears the list, also when
        // it refuses the buffer.
        std::vector<JioGroPiece> out{{7, 7}};
        const char* why = jioGroSplit(c.bytes, c.segBytes, out);
        std::vector<Piece> got;
        for (const JioGroPiece& p : out) got.push_back({p.offset, p.bytes});
        EXPECT_TRUE(got == c.expected) << c.name << ": " << got.size() << " pieces";
        // A null reason is turned into an empty string first, since std::string must not be built
        // from a null pointer.
        EXPECT_EQ(std::string(why ? why : ""), std::string(c.why ? c.why : "")) << c.name;
    }
}

TEST(UdpOffloadSwitch, OnlyZeroTurnsTheOffloadsOff) {
    struct Case {
        const char* env;
        bool on, odd;
    };
    // Just the exact text 0 switches off. Unset and 1 are the expected ways to say on; anything
    // else, even an empty value or 00, leaves the offloads on but is flagged as odd.
    const Case cases[] = {{nullptr, true, false}, {"1", true, false}, {"0", false, false},
                          {"", true, true},       {"no", true, true}, {"00", true, true}};
    for (const Case& c : cases) {
        // Preset to the opposite of what is expected, so the check passes only if the call writes
        // the flag in every case.
        bool odd = !c.odd;
        EXPECT_EQ(jioUdpOffloadWanted(c.env, &odd), c.on) << (c.env ? c.env : "(unset)");
        EXPECT_EQ(odd, c.odd) << (c.env ? c.env : "(unset)");
    }
}
