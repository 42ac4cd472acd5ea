// The bounds on what a master's peers can cost, with time stepped: the
// limit of log lines (and the count left out), the budget of partial
// frames, and the parser giving back the buffer of a big frame.
#include <gtest/gtest.h>

#include <string>

#include "JchInputLimits.h"
#include "JprMgmtFrame.h"

using namespace jich;

namespace {

constexpr std::uint64_t kT0 = 5000000;

TEST(LogLimiter, TenLinesAWindowThenTheCountLeftOut) {
    JchLogLimiter limiter(10, 60000);
    std::size_t before = 99;
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(limiter.admit(kT0 + i, before)) << i;
        EXPECT_EQ(before, 0u);
    }
    for (int i = 0; i < 25; ++i) EXPECT_FALSE(limiter.admit(kT0 + 100 + i, before));
    EXPECT_EQ(limiter.suppressed(), 25u);
    // The window's last millisecond still belongs to it.
    EXPECT_FALSE(limiter.admit(kT0 + 59999, before));
    EXPECT_EQ(limiter.takeSuppressed(kT0 + 59999), 0u) << "the window is not over";
    // The next line opens a window and hands over what the last one left out.
    EXPECT_TRUE(limiter.admit(kT0 + 60000, before));
    EXPECT_EQ(before, 26u);
    EXPECT_EQ(limiter.suppressed(), 0u);
}

TEST(LogLimiter, TheTimerReportsWhenNoLineFollows) {
    JchLogLimiter limiter(2, 1000);
    std::size_t before = 0;
    EXPECT_TRUE(limiter.admit(kT0, before));
    EXPECT_TRUE(limiter.admit(kT0 + 1, before));
    EXPECT_FALSE(limiter.admit(kT0 + 2, before));
    EXPECT_FALSE(limiter.admit(kT0 + 3, before));
    EXPECT_EQ(limiter.windowEndMs(), kT0 + 1000);
    EXPECT_EQ(limiter.takeSuppressed(kT0 + 1000), 2u);
    EXPECT_EQ(limiter.takeSuppressed(kT0 + 5000), 0u) << "reported once";
    // A later line opens a fresh window with nothing to hand over.
    EXPECT_TRUE(limiter.admit(kT0 + 7000, before));
    EXPECT_EQ(before, 0u);
}

TEST(FrameBudget, OverTheLimitTheLargestIsNamed) {
    int a = 0, b = 0, c = 0;
    JchFrameBudget budget(1000);
    EXPECT_EQ(budget.update(&a, 400), nullptr);
    EXPECT_EQ(budget.update(&b, 500), nullptr);
    EXPECT_EQ(budget.update(&c, 100), nullptr) << "exactly at the limit";
    EXPECT_EQ(budget.total(), 1000u);
    // c grows: the total is over, and b holds the most.
    EXPECT_EQ(budget.update(&c, 101), &b);
    budget.forget(&b);
    EXPECT_EQ(budget.total(), 501u);
    // A holder that shrinks or finishes its frame gives its bytes back.
    EXPECT_EQ(budget.update(&a, 0), nullptr);
    EXPECT_EQ(budget.held(&a), 0u);
    EXPECT_EQ(budget.total(), 101u);
    // One holder alone over the limit names itself.
    EXPECT_EQ(budget.update(&a, 2000), &a);
}

TEST(FrameParser, ABigFramesBufferIsGivenBack) {
    JprMgmtFrameParser parser(kJchMaxFrameBytes, 64 * 1024);
    const std::string payload(1024 * 1024, 'p');
    const std::string frame = jchMakeFrameHeader(payload.size()) + payload;
    for (std::size_t off = 0; off < frame.size(); off += 16384) {
        parser.append(frame.data() + off, std::min<std::size_t>(16384, frame.size() - off));
    }
    EXPECT_GE(parser.capacity(), payload.size());
    std::string_view out;
    ASSERT_EQ(parser.next(out), JprMgmtFrameParser::FRAME);
    EXPECT_EQ(out, payload) << "read where it lies";
    // The connection asks for the next frame at once: the megabyte goes then.
    ASSERT_EQ(parser.next(out), JprMgmtFrameParser::NEED_MORE);
    EXPECT_LE(parser.capacity(), 64u * 1024u) << "the connection keeps no megabyte";
    // Small frames keep their small buffer.
    const std::string small = jchMakeFrameHeader(3) + "abc";
    parser.append(small.data(), small.size());
    ASSERT_EQ(parser.next(out), JprMgmtFrameParser::FRAME);
    EXPECT_EQ(out, "abc");
}

}  // namespace
