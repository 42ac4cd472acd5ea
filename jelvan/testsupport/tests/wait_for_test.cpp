// The tests' one wait: its pause between polls and its deadline.
#include <gtest/gtest.h>

#include <chrono>

#include "JprWaitFor.h"

using namespace std::chrono;
using jelvan::testsupport::waitPollPause;
using jelvan::testsupport::waitWithinMs;

TEST(WaitFor, APollsPauseGrowsWithWhatThePollCost) {
    struct Case {
        milliseconds pause;
        microseconds took;
        milliseconds expected;
    } cases[] = {
        {milliseconds(1), microseconds(30), milliseconds(1)},        // reading a file: the cheap pause
        {milliseconds(20), microseconds(5000), milliseconds(20)},    // under a third of the cheap pause: kept
        {milliseconds(20), microseconds(16000), milliseconds(48)},   // a program started: three times its cost
        {milliseconds(2), microseconds(10000), milliseconds(30)},    // dear from the first poll on
        {milliseconds(20), microseconds(400000), milliseconds(250)}, // never more than the cap
    };
    for (const Case& c : cases) {
        EXPECT_EQ(duration_cast<milliseconds>(waitPollPause(c.pause, c.took)), c.expected)
            << c.pause.count() << " ms, took " << c.took.count() << " us";
    }
}

TEST(WaitFor, AConditionThatComesTrueEndsTheWaitAndOneThatNeverDoesFailsAtTheDeadline) {
    int polls = 0;
    EXPECT_TRUE(waitWithinMs([&] { return ++polls == 5; }, 60000));
    EXPECT_EQ(polls, 5);
    // A dear condition still gets its last poll at the deadline, not a cap's pause past it.
    int late = 0;
    const steady_clock::time_point start = steady_clock::now();
    EXPECT_FALSE(waitWithinMs(
        [&] {
            ++late;
            return false;
        },
        50));
    EXPECT_GE(steady_clock::now() - start, milliseconds(50));
    EXPECT_GE(late, 2);
}
