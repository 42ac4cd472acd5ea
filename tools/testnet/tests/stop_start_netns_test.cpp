// A script's `qubrix-cli stop` followed at once by `qubrix-cli start USER`,
// round after round, with the real operator node, daemon and front end in
// namespaces and the machine's virtual interface: the stop returns only
// once its daemon has ended, so the start that follows is never refused,
// also in the rounds where the operator node is paused (SIGSTOP) while the
// old daemon logs out and leaves, which then runs into its own limits.
// Needs root (skipped without).
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "JprTestScale.h"
#include "QtnTestNet.h"
#include "qtn_net_fixture.h"

using jelvan::testsupport::scaledMs;
using namespace qtn;

// Named: the test programs are built as one unit with the other tests here.
namespace stopstart {

const int kLoginDeadlineMs = scaledMs(150000);
// A stop waits 16 s for the daemon's answer and then at most 30 s for its
// end; a stop still running past this is a hang.
const int kStopMs = scaledMs(120000);
constexpr int kRounds = 20;
// Every this many rounds the node is paused while the daemon stops.
constexpr int kPausedEvery = 4;

class StopStart : public QtnNetTest {
protected:
    void SetUp() override {
        wireNet("stopstart", {"alice"});
        if (IsSkipped() || HasFatalFailure()) return;
        startNet(vifTools());
    }
    // A daemon process of the machine, as a start sees it: one that has
    // ended and waits to be reaped (a zombie) counts for nothing.
    bool daemonRuns() {
        for (const pid_t pid : processesInMachine(net->machine(0).init.pid)) {
            const std::string stat = readTextFile("/proc/" + std::to_string(pid) + "/stat");
            const std::size_t close = stat.rfind(')');
            const std::size_t open = stat.find('(');
            if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) continue;
            const char state = stat[close + 2];
            if (stat.substr(open + 1, close - open - 1) == "qubrix" && state != 'Z' && state != 'X') return true;
        }
        return false;
    }
    // Resumes the node should a round end early, so that the teardown's
    // logout meets a node that answers.
    void resumeNode() {
        if (paused && net->nodePid() > 0) ::kill(net->nodePid(), SIGCONT);
        paused = false;
    }
    void TearDown() override {
        resumeNode();
        QtnNetTest::TearDown();
    }
    bool paused = false;
};

TEST_F(StopStart, AStartRightAfterAStopIsNeverRefused) {
    LoginResult in = net->logIn(0, passwords[0], kLoginDeadlineMs);
    ASSERT_TRUE(in.online) << in.transcript << "\n" << lastLines(net->daemonLog(0), 40);
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool pause = round % kPausedEvery == 0;
        if (pause) {
            ASSERT_EQ(::kill(net->nodePid(), SIGSTOP), 0);
            paused = true;
        }
        const CommandResult stop = net->cli(0, {"stop"}, kStopMs);
        // Its effect, before anything else runs: no daemon of the session left.
        const bool left = daemonRuns();
        resumeNode();
        ASSERT_EQ(stop.status, 0) << stop.output << "\n" << lastLines(net->daemonLog(0), 40);
        ASSERT_FALSE(left) << "the stop returned while its daemon still ran:\n" << stop.output;
        in = net->logIn(0, passwords[0], kLoginDeadlineMs);
        EXPECT_EQ(in.transcript.find("already running"), std::string::npos) << in.transcript;
        ASSERT_TRUE(in.online) << in.transcript << "\n" << lastLines(net->daemonLog(0), 40);
    }
}

}  // namespace stopstart
