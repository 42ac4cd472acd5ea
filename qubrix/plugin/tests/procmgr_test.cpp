// The back end's process jobs with real children: /bin/true, /bin/false,
// /bin/sleep and /bin/sh as programs (never as a job's shell).
#include <gtest/gtest.h>

#include <set>

#include "JprLogCapture.h"
#include "JprTestDir.h"
#include "QbxProcMgr.h"
#include "plugin_test_util.h"

using namespace jelvan;
using namespace plugintest;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::JprTestDir;

namespace {

// Each test gets its own thread, manager and answer list. The helpers run the manager calls on
// that thread through runOn and hand back the return value, while the answers come by callback and
// must be waited for.
class ProcMgr : public ::testing::Test {
protected:
    void SetUp() override {
        thread = JpsThread::create("proc facade");
        answers = std::make_unique<Answers>(thread);
        mgr = runOn<QbxProcMgr::Ptr>(thread, [this] { return QbxProcMgr::create(thread); });
    }
    void TearDown() override {
        // The manager is released on its own thread and before the join, since a function posted
        // to a thread that has ended would not run. Jobs a test leaves running, such as a 30
        // second sleep, end with the manager.
        runOn(thread, [this] { mgr.reset(); });
        thread->join();
    }
    // Gives 0 when the child was started and -1 when not; either way an answer goes to the list
    // under the tag.
    int launch(std::uint32_t id, const std::string& cmd, const QasArgList& args, bool wait, const std::string& tag,
               bool shell = false) {
        return runOn<int>(thread, [=] { return mgr->launchProc(id, cmd, args, shell, wait, answers->make(tag)); });
    }
    // Gives 1 when a job was found and killed, 0 when the id has none.
    int kill(std::uint32_t id, const std::string& tag) {
        return runOn<int>(thread, [=] { return mgr->killProc(id, answers->make(tag)); });
    }
    int pidOf(std::uint32_t id) {
        return runOn<int>(thread, [=] { return mgr->getJobPid(id); });
    }
    std::size_t jobs() {
        return runOn<std::size_t>(thread, [=] { return mgr->getNumJobs(); });
    }

    JpsThread::Ptr thread;
    std::unique_ptr<Answers> answers;
    QbxProcMgr::Ptr mgr;
};

// Only exit code 0 counts as done: exit 3 and death by a signal both give EAC_JOB_FAILED. In the
// signal case $$ is the shell's own process id, so it ends itself. The last case has no slash and
// is found on PATH.
TEST_F(ProcMgr, AWaitedJobIsAnsweredByHowItEnded) {
    struct Case {
        const char* tag;
        std::string program;
        QasArgList args;
        EventAnswerCode expected;
    } cases[] = {
        {"true", "/bin/true", {}, EAC_DONE},
        {"false", "/bin/false", {}, EAC_JOB_FAILED},
        {"exit3", "/bin/sh", {"-c", "exit 3"}, EAC_JOB_FAILED},
        {"signal", "/bin/sh", {"-c", "kill -TERM $$"}, EAC_JOB_FAILED},
        {"on-path", "true", {}, EAC_DONE},
    };
    std::uint32_t id = 0xBE000100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // The 0 tells only that the child started, so /bin/false gives it too; how it ended comes
        // with the answer.
        EXPECT_EQ(launch(id++, c.program, c.args, true, c.tag), 0);
        ASSERT_TRUE(waitFor([&] { return answers->countOf(c.tag) == 1; }, std::chrono::seconds(30)));
        EXPECT_TRUE(answers->has(c.tag, c.expected));
    }
    // Ended jobs leave the table once reaped.
    EXPECT_TRUE(waitFor([&] { return jobs() == 0; }, std::chrono::seconds(30)));
}

TEST_F(ProcMgr, AJobThatCannotStartIsAnsweredNotStarted) {
    JprLogCapture log;
    EXPECT_EQ(launch(0xBE000001, "/nonexistent/vncserver", {"-x"}, true, "missing"), -1);
    EXPECT_EQ(launch(0xBE000002, "no-such-program-anywhere", {}, false, "missing-on-path"), -1);
    // A failed start is reported twice, by the -1 and by an answer, so a caller who only listens
    // for the answer is not left waiting.
    ASSERT_TRUE(waitFor([&] { return answers->got().size() == 2; }, std::chrono::seconds(30)));
    EXPECT_TRUE(answers->has("missing", EAC_JOB_NOT_STARTED));
    EXPECT_TRUE(answers->has("missing-on-path", EAC_JOB_NOT_STARTED));
    EXPECT_TRUE(log.contains("cannot run service command: /nonexistent/vncserver '-x' : "));
    EXPECT_EQ(jobs(), 0u);
}

TEST_F(ProcMgr, AJobIsNeverRunThroughAShell) {
    JprLogCapture log;
    const std::string dir = JprTestDir::fresh("shell");
    const std::string marker = dir + "/ran";
    // The last argument asks for a shell. The program itself could run, so the marker file shows
    // whether the refusal came before any start.
    EXPECT_EQ(launch(0xBE000003, "/bin/touch", {marker}, true, "shell", true), -1);
    ASSERT_TRUE(waitFor([&] { return answers->countOf("shell") == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(answers->has("shell", EAC_JOB_NOT_STARTED));
    EXPECT_TRUE(log.contains("refused to run a job through a shell"));
    EXPECT_EQ(jobs(), 0u);
    EXPECT_TRUE(readAll(marker).empty());
    // readAll gives an empty string for an empty file too, and touch makes just that, so it takes
    // this check to prove that nothing ran.
    EXPECT_FALSE(std::ifstream(marker).good());
}

TEST_F(ProcMgr, ANotWaitedJobIsAnsweredAtOnceAndKilledByItsId) {
    EXPECT_EQ(launch(0xBE000004, "/bin/sleep", {"30"}, false, "go"), 0);
    ASSERT_TRUE(waitFor([&] { return answers->countOf("go") == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(answers->has("go", EAC_DONE));
    const int pid = pidOf(0xBE000004);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(processAlive(pid));
    EXPECT_EQ(kill(0xBE000004, "kill"), 1);
    EXPECT_TRUE(waitFor([&] { return !processAlive(pid); }, std::chrono::seconds(30)));
    EXPECT_EQ(jobs(), 0u);
    // A killed job's own kill callback is not answered; a second kill finds nothing.
    EXPECT_EQ(answers->countOf("kill"), 0u);
    EXPECT_EQ(kill(0xBE000004, "again"), 0);
    ASSERT_TRUE(waitFor([&] { return answers->countOf("again") == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(answers->has("again", EAC_NO_JOB_TO_KILL));
}

TEST_F(ProcMgr, AKilledWaitedJobReportsItsEndAsFailed) {
    EXPECT_EQ(launch(0xBE000005, "/bin/sleep", {"30"}, true, "wait"), 0);
    const int pid = pidOf(0xBE000005);
    ASSERT_GT(pid, 0);
    // A waited job says nothing while it runs. Its single answer comes after the child's end,
    // which is why the process can be checked below without another wait.
    EXPECT_EQ(answers->countOf("wait"), 0u);
    EXPECT_EQ(kill(0xBE000005, "kill"), 1);
    ASSERT_TRUE(waitFor([&] { return answers->countOf("wait") == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(answers->has("wait", EAC_JOB_FAILED));
    EXPECT_FALSE(processAlive(pid));
}

TEST_F(ProcMgr, AKillOfAnEndedOrUnknownJobSignalsNothing) {
    EXPECT_EQ(launch(0xBE000006, "/bin/true", {}, false, "go"), 0);
    // Once reaped, its process id is no longer ours: the entry is gone.
    ASSERT_TRUE(waitFor([&] { return jobs() == 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(kill(0xBE000006, "ended"), 0);
    EXPECT_EQ(kill(0xBE00ABCD, "unknown"), 0);
    // Three answers: "go" from the start and one for each kill that found no job.
    ASSERT_TRUE(waitFor([&] { return answers->got().size() == 3; }, std::chrono::seconds(30)));
    EXPECT_TRUE(answers->has("ended", EAC_NO_JOB_TO_KILL));
    EXPECT_TRUE(answers->has("unknown", EAC_NO_JOB_TO_KILL));
}

TEST_F(ProcMgr, ADuplicateJobIdStartsNoSecondChild) {
    JprLogCapture log;
    const std::string dir = JprTestDir::fresh("dup");
    EXPECT_EQ(launch(0xBE000007, "/bin/sleep", {"30"}, false, "first"), 0);
    // The id is refused while the first job holds it. The first child keeps its entry, so the
    // count stays at 1.
    EXPECT_EQ(launch(0xBE000007, "/bin/touch", {dir + "/second"}, false, "second"), -1);
    ASSERT_TRUE(waitFor([&] { return answers->got().size() == 2; }, std::chrono::seconds(30)));
    EXPECT_TRUE(answers->has("second", EAC_JOB_NOT_STARTED));
    EXPECT_TRUE(log.contains("Duuplicated Job: 0xbe000007 (/bin/touch '" + dir + "/second')"));
    EXPECT_FALSE(std::ifstream(dir + "/second").good());
    EXPECT_EQ(jobs(), 1u);
}

TEST_F(ProcMgr, AKillReachesWhatTheProgramStarted) {
    const std::string dir = JprTestDir::fresh("group");
    const std::string pidFile = dir + "/grandchild";
    // The shell puts sleep in the background, writes its process id ($!) to the file and waits, so
    // the sleep is a grandchild of the test that a signal to the shell alone would not end.
    EXPECT_EQ(launch(0xBE000008, "/bin/sh", {"-c", "sleep 30 & echo $! > " + pidFile + "; wait"}, false, "go"), 0);
    // The redirection creates the file before echo writes to it, so the test waits for content,
    // not for the file.
    ASSERT_TRUE(waitFor([&] { return !readAll(pidFile).empty(); }, std::chrono::seconds(30)));
    const int grandchild = std::stoi(readAll(pidFile));
    ASSERT_TRUE(processAlive(grandchild));
    EXPECT_EQ(kill(0xBE000008, "kill"), 1);
    EXPECT_TRUE(waitFor([&] { return !processAlive(grandchild); }, std::chrono::seconds(30)));
}

TEST_F(ProcMgr, AChildGetsNoneOfTheDaemonsDescriptors) {
    const std::string dir = JprTestDir::fresh("fds");
    const std::string out = dir + "/fds";
    // A descriptor of ours that a careless start would hand on.
    std::ofstream held(dir + "/held");
    // ls lists the descriptors of the shell, which has only moved its
    // standard output to the file.
    EXPECT_EQ(launch(0xBE000009, "/bin/sh", {"-c", "exec > " + out + "; ls -l /proc/$$/fd"}, true, "fds"), 0);
    ASSERT_TRUE(waitFor([&] { return answers->countOf("fds") == 1; }, std::chrono::seconds(30)));
    std::ifstream in(out);
    std::set<std::string> fds;
    std::string line;
    while (std::getline(in, line)) {
        const auto arrow = line.find(" -> ");
        // Lines without an arrow, such as the total that ls prints first, name no descriptor.
        if (arrow == std::string::npos) continue;
        // The number stands between the last space before the arrow and the arrow. The search
        // starts at arrow - 1 to step over the arrow's own leading space: in "00:00 10 -> /x"
        // arrow is 8, the space is at 5, and substr(6, 2) gives "10".
        const std::string fd = line.substr(line.rfind(' ', arrow - 1) + 1, arrow - line.rfind(' ', arrow - 1) - 1);
        fds.insert(fd);
        if (fd == "0" || fd == "2") {
            EXPECT_EQ(line.substr(arrow + 4), "/dev/null") << line;
        }
    }
    // Standard output goes to the redirection file, which sh opened itself.
    EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
}

TEST_F(ProcMgr, TheManagersEndKillsWhatStillRuns) {
    EXPECT_EQ(launch(0xBE00000A, "/bin/sleep", {"30"}, false, "a"), 0);
    EXPECT_EQ(launch(0xBE00000B, "/bin/sleep", {"30"}, true, "b"), 0);
    // The process ids must be taken now, as the manager cannot be asked once it is gone.
    const int a = pidOf(0xBE00000A), b = pidOf(0xBE00000B);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    runOn(thread, [this] { mgr.reset(); });
    EXPECT_TRUE(waitFor([&] { return !processAlive(a) && !processAlive(b); }, std::chrono::seconds(30)));
}

}  // namespace

namespace {

TEST_F(ProcMgr, NoMoreJobsThanTheLimitRunAtOnce) {
    runOn(thread, [this] { mgr->setMaxJobs(2); });
    EXPECT_EQ(launch(0xBE000011, "/bin/sleep", {"30"}, false, "a"), 0);
    EXPECT_EQ(launch(0xBE000012, "/bin/sleep", {"30"}, false, "b"), 0);
    // The third start finds two jobs in the table and is answered like a program that cannot
    // start.
    EXPECT_EQ(launch(0xBE000013, "/bin/sleep", {"30"}, false, "c"), -1);
    ASSERT_TRUE(waitFor([&] { return answers->countOf("c") == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(answers->has("c", EAC_JOB_NOT_STARTED));
    EXPECT_EQ(kill(0xBE000011, "kill"), 1);
    // No wait stands between the kill and this start, so the place must be free as soon as the
    // kill has returned.
    EXPECT_EQ(launch(0xBE000014, "/bin/sleep", {"30"}, false, "d"), 0);
    EXPECT_EQ(jobs(), 2u);
}

}  // namespace
