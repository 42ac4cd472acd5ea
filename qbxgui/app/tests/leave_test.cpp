// What the GUI's end does to the back end it launched, without a window:
// which back ends end with it, and the end itself (asked once, waited for
// with a limit, killed only past it), stepped through a child the test plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "JgaLeave.h"

using namespace jelvan;

namespace {

TEST(GuiLeave, OnlyALaunchedBackEndWithoutASessionEndsWithTheGui) {
    struct Case {
        const char* name;
        int pid;
        bool loggedIn, sessionOnItsPort, ends;
    };
    const Case cases[] = {
        {"launched, never logged in", 4242, false, false, true},
        {"attached (none launched)", 0, false, false, false},
        {"launched and logged in", 4242, true, false, false},
        {"launched, its session told only by its record", 4242, false, true, false},
        {"attached and logged in", 0, true, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jgaEndsLaunchedBackend(c.pid, c.loggedIn, c.sessionOnItsPort), c.ends) << c.name;
    }
}

// The launched child as the test plays it: it ends after `endsAfter` looks
// once asked (never: -1), and after `killedAfter` looks once killed.
struct Child {
    bool deliverable = true;
    int endsAfter = 0;
    int killedAfter = 0;
    bool asked = false, killed = false;
    int looksSinceAsk = 0, looksSinceKill = 0;
    std::vector<std::string> steps;
    std::vector<int> pauses;

    JgaEndSteps endSteps() {
        JgaEndSteps s;
        s.askToEnd = [this] {
            steps.push_back("ask");
            asked = deliverable;
            return deliverable;
        };
        s.ended = [this] {
            steps.push_back("look");
            if (!deliverable) return true;
            if (killed) return killedAfter >= 0 && ++looksSinceKill > killedAfter;
            return asked && endsAfter >= 0 && ++looksSinceAsk > endsAfter;
        };
        s.kill = [this] {
            steps.push_back("kill");
            killed = true;
            return true;
        };
        s.sleepMs = [this](int ms) { pauses.push_back(ms); };
        return s;
    }
};

const JgaEndLimits kLimits{4, 50, 2};

TEST(GuiLeave, ABackEndThatEndsAtOnceIsAskedOnceAndNotWaitedFor) {
    Child c;
    EXPECT_EQ(jgaEndLaunchedBackend(c.endSteps(), kLimits), JgaEndResult::Ended);
    EXPECT_EQ(c.steps, (std::vector<std::string>{"ask", "look"}));
    EXPECT_TRUE(c.pauses.empty());
}

TEST(GuiLeave, TheOrderlyEndIsWaitedForUntilItHasEnded) {
    Child c;
    c.endsAfter = 3;
    EXPECT_EQ(jgaEndLaunchedBackend(c.endSteps(), kLimits), JgaEndResult::Ended);
    EXPECT_EQ(c.pauses, (std::vector<int>{50, 50, 50}));
    EXPECT_FALSE(c.killed) << "never killed while it ends within the limit";
}

TEST(GuiLeave, OneThatEndsAtTheLastLookIsNotKilled) {
    Child c;
    c.endsAfter = 4;  // gone at the fifth look, the one after the fourth pause
    EXPECT_EQ(jgaEndLaunchedBackend(c.endSteps(), kLimits), JgaEndResult::Ended);
    EXPECT_FALSE(c.killed);
}

TEST(GuiLeave, OneStillThereAtTheLimitIsKilledAndReaped) {
    Child c;
    c.endsAfter = -1;
    c.killedAfter = 1;
    EXPECT_EQ(jgaEndLaunchedBackend(c.endSteps(), kLimits), JgaEndResult::Killed);
    EXPECT_EQ(c.pauses.size(), 5u) << "four pauses before the kill, one after it";
    EXPECT_EQ(std::count(c.steps.begin(), c.steps.end(), "ask"), 1) << "asked once";
    EXPECT_EQ(std::count(c.steps.begin(), c.steps.end(), "kill"), 1);
}

TEST(GuiLeave, OneThatOutlivesTheKillIsReportedNotWaitedForEver) {
    Child c;
    c.endsAfter = -1;
    c.killedAfter = -1;
    EXPECT_EQ(jgaEndLaunchedBackend(c.endSteps(), kLimits), JgaEndResult::StillRunning);
    EXPECT_EQ(c.pauses.size(), 6u) << "bounded: both limits";
}

TEST(GuiLeave, OneThatHadAlreadyGoneIsReapedNotKilled) {
    Child c;
    c.deliverable = false;
    EXPECT_EQ(jgaEndLaunchedBackend(c.endSteps(), kLimits), JgaEndResult::NotSignalled);
    EXPECT_EQ(c.steps, (std::vector<std::string>{"ask", "look"}));
    EXPECT_TRUE(c.pauses.empty());
}

}  // namespace
