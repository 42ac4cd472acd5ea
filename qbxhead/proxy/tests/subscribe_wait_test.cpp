// The wait for the back end's subscription, with time stepped by the test:
// a subscription that comes late is taken at the next look, a quarter of a
// check at most after it came; one line per check begun; the end after the
// seventh check.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "QbxFeConstants.h"
#include "QbxSubscribeWait.h"

using namespace jelvan;

namespace {

constexpr std::uint64_t kT0 = 5000000;  // any start: only differences count

struct Outcome {
    bool found = false;
    std::uint64_t atMs = 0;  // since the start: when the look that ended the wait ran
    std::vector<int> logged;
};

// Looks at kT0 and after each step's sleep; each look costs lookMs. The
// back end has subscribed from subscribedAtMs on (never when negative).
Outcome run(long long subscribedAtMs, unsigned int lookMs) {
    QbxSubscribeWait wait(kT0);
    Outcome o;
    std::uint64_t now = 0;
    for (int looks = 0; looks < 100000; ++looks) {
        const bool there = subscribedAtMs >= 0 && now >= static_cast<std::uint64_t>(subscribedAtMs);
        now += lookMs;
        if (there) {
            o.found = true;
            o.atMs = now - lookMs;
            return o;
        }
        const QbxSubscribeWait::Step step = wait.afterMiss(kT0 + now);
        for (int c = step.logFrom; c < step.logTo; ++c) o.logged.push_back(c);
        if (step.giveUp) {
            o.atMs = now;
            return o;
        }
        EXPECT_GT(step.sleepMs, 0u);
        EXPECT_LE(step.sleepMs, kBackendSubscribePollMs);
        now += step.sleepMs;
    }
    ADD_FAILURE() << "the wait never ended";
    return o;
}

std::vector<int> checksUpTo(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(i);
    return v;
}

TEST(SubscribeWait, ALateSubscriptionIsTakenAtTheNextLook) {
    struct Case {
        long long subscribedAtMs;
        unsigned int lookMs;
    } cases[] = {{0, 0},    {1, 0},    {30, 0},   {130, 2},  {999, 0},
                 {1000, 0}, {1001, 3}, {2490, 1}, {6500, 0}, {6990, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subscribedAtMs);
        const Outcome o = run(c.subscribedAtMs, c.lookMs);
        ASSERT_TRUE(o.found);
        EXPECT_GE(o.atMs, static_cast<std::uint64_t>(c.subscribedAtMs));
        EXPECT_LT(o.atMs - c.subscribedAtMs, kBackendSubscribePollMs + c.lookMs) << "not the next look";
        // One line per check begun while it was missing, in order, none
        // for a check that began after it came.
        const int told = static_cast<int>(o.logged.size());
        EXPECT_EQ(o.logged, checksUpTo(told));
        EXPECT_EQ(told == 0, c.subscribedAtMs == 0);
        EXPECT_LE(told, static_cast<int>((c.subscribedAtMs + c.lookMs) / kBackendSubscribePauseMs) + 1);
    }
}

TEST(SubscribeWait, NoSubscriptionEndsTheWaitAfterTheLastCheck) {
    for (unsigned int lookMs : {0u, 1u, 7u}) {
        SCOPED_TRACE(lookMs);
        const Outcome o = run(-1, lookMs);
        EXPECT_FALSE(o.found);
        EXPECT_EQ(o.logged, checksUpTo(kBackendSubscribeChecks));
        const std::uint64_t totalMs = static_cast<std::uint64_t>(kBackendSubscribeChecks) * kBackendSubscribePauseMs;
        EXPECT_GE(o.atMs, totalMs);
        EXPECT_LT(o.atMs, totalMs + kBackendSubscribePollMs + lookMs);
    }
}

// A thread that stalls past the start of checks still tells each of them
// once, and the limit holds.
TEST(SubscribeWait, AStallStillTellsEveryCheckOnce) {
    QbxSubscribeWait wait(kT0);
    std::vector<int> logged;
    auto miss = [&](std::uint64_t ms) {
        const QbxSubscribeWait::Step s = wait.afterMiss(kT0 + ms);
        for (int c = s.logFrom; c < s.logTo; ++c) logged.push_back(c);
        return s;
    };
    EXPECT_FALSE(miss(0).giveUp);
    EXPECT_FALSE(miss(3500).giveUp);
    EXPECT_EQ(logged, checksUpTo(4));
    const QbxSubscribeWait::Step nearEnd = miss(6990);
    EXPECT_FALSE(nearEnd.giveUp);
    EXPECT_EQ(nearEnd.sleepMs, 10u) << "never past the limit";
    EXPECT_TRUE(miss(9000).giveUp);
    EXPECT_EQ(logged, checksUpTo(kBackendSubscribeChecks));
    // A clock read before the start counts as the start.
    QbxSubscribeWait early(kT0);
    const QbxSubscribeWait::Step s = early.afterMiss(kT0 - 5);
    EXPECT_EQ(s.logFrom, 0);
    EXPECT_EQ(s.logTo, 1);
    EXPECT_FALSE(s.giveUp);
}

}  // namespace
