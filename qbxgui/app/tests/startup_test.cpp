// The start-up decisions of qubrix-gui without a window: which mode, how an
// orphan is stopped (checked and waited for, with a limit) and the texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JgaStartup.h"

using namespace jelvan;

namespace {

TEST(GuiStartup, ModeByWhatRuns) {
    struct Case {
        bool own, other, sessInfo;
        JgaStartMode expected;
    };
    const Case cases[] = {
        {false, false, false, JgaStartMode::Launch},
        // A session file without a back end is stale: launching writes a new one.
        {false, false, true, JgaStartMode::Launch},
        {true, false, true, JgaStartMode::Attach},
        {false, true, true, JgaStartMode::Attach},
        {true, true, true, JgaStartMode::Attach},
        {true, false, false, JgaStartMode::AskOrphan},
        {true, true, false, JgaStartMode::AskOrphan},
        // Never a second back end beside another user's, never a stop of it.
        {false, true, false, JgaStartMode::ForeignOrphan},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jgaChooseStartMode(c.own, c.other, c.sessInfo), c.expected)
            << "own " << c.own << " other " << c.other << " session " << c.sessInfo;
    }
}

TEST(GuiStartup, TheCookieIsRemovedOnlyWhenWeLaunch) {
    EXPECT_TRUE(jgaRemovesCookie(JgaStartMode::Launch));
    EXPECT_FALSE(jgaRemovesCookie(JgaStartMode::Attach));
}

// A process table the test steps: the orphan leaves after `leavesAfter`
// looks (or never, -1), and a signal may fail.
struct FakeTable {
    bool signalWorks = true;
    int leavesAfter = 0;
    int looks = 0;
    int kills = 0;
    std::vector<int> pauses;
    bool signalled = false;

    bool checkOrKill(bool kill) {
        if (kill) {
            ++kills;
            signalled = signalWorks;
            return signalWorks;
        }
        return running();
    }
    bool running() {
        ++looks;
        if (!signalled) return true;
        return leavesAfter < 0 || looks <= leavesAfter;
    }
};

JgaStopResult stopWith(FakeTable& t, int checks) {
    return jgaStopOrphan([&t](bool kill) { return t.checkOrKill(kill); }, [&t] { return t.running(); },
                         [&t](int ms) { t.pauses.push_back(ms); }, JgaStopLimits{checks, 200});
}

TEST(GuiStartup, AnOrphanThatLeavesAtOnceIsStopped) {
    FakeTable t;
    EXPECT_EQ(stopWith(t, 5), JgaStopResult::Stopped);
    EXPECT_EQ(t.kills, 1);
    EXPECT_TRUE(t.pauses.empty());
}

TEST(GuiStartup, TheStopIsWaitedForUntilTheOrphanHasGone) {
    FakeTable t;
    t.leavesAfter = 3;
    EXPECT_EQ(stopWith(t, 5), JgaStopResult::Stopped);
    EXPECT_EQ(t.kills, 1) << "signalled once";
    EXPECT_EQ(t.pauses, (std::vector<int>{200, 200, 200}));
}

TEST(GuiStartup, AnOrphanThatStaysFailsAtTheLimit) {
    FakeTable t;
    t.leavesAfter = -1;
    EXPECT_EQ(stopWith(t, 5), JgaStopResult::StillRunning);
    EXPECT_EQ(t.pauses.size(), 5u) << "bounded by the limit";
}

TEST(GuiStartup, OneThatLeavesAtTheLastLookCounts) {
    FakeTable t;
    t.leavesAfter = 5;  // gone at the sixth look, the one after the fifth pause
    EXPECT_EQ(stopWith(t, 5), JgaStopResult::Stopped);
}

TEST(GuiStartup, AnOrphanThatCannotBeSignalledIsNotWaitedFor) {
    FakeTable t;
    t.signalWorks = false;
    EXPECT_EQ(stopWith(t, 5), JgaStopResult::NotSignalled);
    EXPECT_TRUE(t.pauses.empty());
}

TEST(GuiStartup, ProxyFailureTextNamesTheModesReason) {
    const std::string attach = JgaStartTexts::proxyFailure(true, "/run/qubrix/.qubrix-session-info", "");
    EXPECT_EQ(attach,
              "Cannot attach to Qubrix main system\n\nstale Qubrix session file : \n/run/qubrix/.qubrix-session-info"
              "\n\nPlease kill residue Qubrix process before restarting.");
    const std::string launch = JgaStartTexts::proxyFailure(false, "/run/x", "File '/opt/q/qubrix' not exist !");
    EXPECT_EQ(launch.find("Cannot attach to Qubrix main system\n\nError launching Qubrix main process.\n\n"), 0u);
    EXPECT_EQ(launch.find("/run/x"), std::string::npos);
    EXPECT_NE(launch.find("(File '/opt/q/qubrix' not exist !)"), std::string::npos) << launch;
}

}  // namespace
