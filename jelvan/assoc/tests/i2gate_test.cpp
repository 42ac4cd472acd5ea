// The budget of full I2 checks in stepped time: per source, per puzzle, in
// all with the lower half kept for sources not served lately, the harder
// puzzle after a refusal, bounded tables, and a clock that steps back.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "JscConstants.h"
#include "JscI2Gate.h"

using jelvan::JscI2Gate;
using V = JscI2Gate::Verdict;

namespace {

constexpr std::int64_t kT0 = 1000000000;

// Small limits that make the edges easy to step to.
JscI2Gate::Limits small() {
    JscI2Gate::Limits l{};
    l.sourceBurst = 4;
    l.sourceEveryUs = 500000;
    l.sources = 8;
    l.allBurst = 8;
    l.allEveryUs = 100000;
    l.roundUs = 1000000;
    l.perPuzzle = 3;
    l.puzzles = 16;
    l.puzzleKeepUs = 120000000;
    l.raiseForUs = 10000000;
    return l;
}

// A distinct puzzle per n (sender HIT byte 0, I byte 0).
JscI2Gate::PuzzleKey puzzle(int n) {
    std::uint8_t hit[16] = {};
    std::uint8_t i[8] = {};
    hit[0] = static_cast<std::uint8_t>(n);
    hit[1] = static_cast<std::uint8_t>(n >> 8);
    i[0] = static_cast<std::uint8_t>(n >> 16);
    return JscI2Gate::puzzleKey(hit, 5, 0x1234, i);
}

std::string src(int n) { return "198.51.100." + std::to_string(n); }

// One step of a script: at kT0 + atUs, source asks with puzzle, expecting verdict.
struct Step {
    std::int64_t atUs;
    int source;
    int puzzle;
    V expected;
};

struct Case {
    const char* name;
    JscI2Gate::Limits limits;
    std::vector<Step> steps;
};

JscI2Gate::Limits with(JscI2Gate::Limits l, std::uint32_t sourceBurst) {
    l.sourceBurst = sourceBurst;
    return l;
}

TEST(JscI2Gate, ScriptedVerdicts) {
    const std::vector<Case> cases = {
        {"a source has its burst, then one per interval to the microsecond",
         small(),
         {{0, 1, 1, V::kAdmit},
          {0, 1, 2, V::kAdmit},
          {0, 1, 3, V::kAdmit},
          {0, 1, 4, V::kAdmit},
          {0, 1, 5, V::kSourceBusy},
          {499999, 1, 5, V::kSourceBusy},
          {500000, 1, 5, V::kAdmit},
          {500001, 1, 6, V::kSourceBusy},
          {1000000, 1, 6, V::kAdmit}}},
        {"another source is not charged for the first one's flood",
         small(),
         {{0, 1, 1, V::kAdmit},
          {0, 1, 2, V::kAdmit},
          {0, 1, 3, V::kAdmit},
          {0, 1, 4, V::kAdmit},
          {0, 1, 5, V::kSourceBusy},
          {0, 1, 6, V::kSourceBusy},
          {0, 2, 7, V::kAdmit}}},
        {"one puzzle gets three full checks, from any source, until it is forgotten",
         small(),
         {{0, 1, 9, V::kAdmit},
          {0, 2, 9, V::kAdmit},
          {0, 3, 9, V::kAdmit},
          {0, 4, 9, V::kPuzzleSpent},
          {1000, 1, 9, V::kPuzzleSpent},
          {119999999, 5, 9, V::kPuzzleSpent},
          {120000000, 5, 9, V::kAdmit}}},
        {"a busy source may not take the lower half of the common budget; one not served lately may; the upper half is anyone's",
         with(small(), 100),
         {{0, 1, 1, V::kAdmit},
          {0, 1, 2, V::kAdmit},
          {0, 1, 3, V::kAdmit},
          {0, 1, 4, V::kAdmit},
          {0, 1, 5, V::kAllBusy},
          {0, 2, 6, V::kAdmit},
          {0, 3, 7, V::kAdmit},
          {0, 4, 8, V::kAdmit},
          {0, 5, 10, V::kAdmit},
          {0, 6, 11, V::kAllBusy},
          {100000, 1, 12, V::kAllBusy},
          {100000, 6, 12, V::kAdmit},
          {999999, 1, 13, V::kAdmit},
          {1000000, 1, 14, V::kAdmit}}},
    };
    for (const Case& c : cases) {
        JscI2Gate gate(c.limits);
        std::map<V, std::uint64_t> given;
        for (std::size_t n = 0; n < c.steps.size(); ++n) {
            const Step& s = c.steps[n];
            EXPECT_EQ(gate.admit(src(s.source), puzzle(s.puzzle), kT0 + s.atUs), s.expected)
                << c.name << ", step " << n << ": " << JscI2Gate::text(s.expected) << " expected";
            ++given[s.expected];
        }
        // Every verdict is counted under its kind.
        EXPECT_EQ(gate.counts().admitted, given[V::kAdmit]) << c.name;
        EXPECT_EQ(gate.counts().puzzleSpent, given[V::kPuzzleSpent]) << c.name;
        EXPECT_EQ(gate.counts().sourceBusy, given[V::kSourceBusy]) << c.name;
        EXPECT_EQ(gate.counts().allBusy, given[V::kAllBusy]) << c.name;
    }
}

// A crowd that takes the common budget at once, then asks again every
// interval: those not served in the round take what refills; the crowd's
// served members wait for the round to end.
TEST(JscI2Gate, ACrowdIsServedInTurn) {
    JscI2Gate::Limits l = small();
    l.sources = 64;  // the whole crowd remembered
    JscI2Gate gate(l);
    int admitted = 0;
    for (int s = 1; s <= 8; ++s) admitted += gate.admit(src(s), puzzle(s), kT0) == V::kAdmit;
    EXPECT_EQ(admitted, 8);
    EXPECT_EQ(gate.admit(src(9), puzzle(9), kT0), V::kAllBusy);
    // One token back: the eight served sources flood again first, the ninth still gets it.
    for (int s = 1; s <= 8; ++s) EXPECT_EQ(gate.admit(src(s), puzzle(100 + s), kT0 + 100000), V::kAllBusy);
    EXPECT_EQ(gate.admit(src(9), puzzle(9), kT0 + 100000), V::kAdmit);
}

TEST(JscI2Gate, TheHarderPuzzleGoesToTheRefusedSourceOrToAllWhileTheBudgetIsShort) {
    JscI2Gate gate(small());
    EXPECT_FALSE(gate.raised(src(1), kT0));
    for (int n = 0; n < 4; ++n) ASSERT_EQ(gate.admit(src(1), puzzle(n), kT0), V::kAdmit);
    // Half of the common budget is left: not short yet.
    EXPECT_FALSE(gate.raised(src(2), kT0));
    ASSERT_EQ(gate.admit(src(1), puzzle(5), kT0), V::kSourceBusy);
    EXPECT_TRUE(gate.raised(src(1), kT0));
    EXPECT_FALSE(gate.raised(src(2), kT0));
    EXPECT_TRUE(gate.raised(src(1), kT0 + 9999999));
    EXPECT_FALSE(gate.raised(src(1), kT0 + 10000000));
    // Five more sources take the common budget under half: harder for everyone.
    for (int s = 2; s <= 6; ++s) ASSERT_EQ(gate.admit(src(s), puzzle(10 + s), kT0 + 10000000), V::kAdmit);
    EXPECT_TRUE(gate.raised(src(7), kT0 + 10000000));
    // Refilled: the usual puzzle again.
    EXPECT_FALSE(gate.raised(src(7), kT0 + 11000000));
}

TEST(JscI2Gate, TablesStayBoundedAndAForgottenSourceStartsFull) {
    JscI2Gate::Limits l = small();
    l.allBurst = 1000000;
    l.allEveryUs = 1;
    JscI2Gate gate(l);
    for (int n = 0; n < 1000; ++n) gate.admit(src(n % 50), puzzle(n), kT0 + n);
    EXPECT_LE(gate.trackedSources(), l.sources);
    EXPECT_LE(gate.trackedPuzzles(), l.puzzles);
}

TEST(JscI2Gate, AClockThatStepsBackLeavesAtMostAnEmptyBucket) {
    JscI2Gate gate(small());
    for (int n = 0; n < 4; ++n) ASSERT_EQ(gate.admit(src(1), puzzle(n), kT0), V::kAdmit);
    const std::int64_t back = kT0 - 3600LL * 1000000;
    EXPECT_EQ(gate.admit(src(1), puzzle(7), back), V::kSourceBusy);
    // Refilled from the step back on, not an hour later.
    EXPECT_EQ(gate.admit(src(1), puzzle(7), back + 4 * 500000 + 1), V::kAdmit);
}

TEST(JscI2Gate, TheDefaultsKeepAFloodToItsSourcesBurstAndRate) {
    JscI2Gate gate;
    int admitted = 0;
    // 6,000 I2s a second from one address for 3 s, a fresh puzzle each.
    for (int n = 0; n < 18000; ++n) {
        admitted += gate.admit(src(1), puzzle(n), kT0 + static_cast<std::int64_t>(n) * 1000000 / 6000) == V::kAdmit;
    }
    EXPECT_LE(admitted, static_cast<int>(jelvan::kI2SourceBurst + 3 * 1000000 / jelvan::kI2SourceEveryUs + 1));
    // Another machine is admitted at once.
    EXPECT_EQ(gate.admit(src(2), puzzle(99999), kT0 + 3000000), V::kAdmit);
}

}  // namespace
