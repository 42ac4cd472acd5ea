// Process jobs: the title's syntax, which programs run, and the answers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "JprLogCapture.h"
#include "JprTestDir.h"
#include "JprWaitFor.h"
#include "JuiProcMgr.h"
#include "QbxProcJob.h"

using namespace jelvan;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::readFile;

namespace {

// The two halves fail separately: "0x1FFFFFFFF" exceeds 32 bits and gives id 0 but still command
// 3, while a trailing space or another letter case spoils only the word. A single ":" is no
// separator, so both numbers are 0.
TEST(ProcJobTitle, ParsesTheJobIdAndTheExactCommandWord) {
    struct Case {
        const char* title;
        std::uint32_t id;
        int cmd;
    } cases[] = {
        {"0x7f::launch2go", 127, 1},
        {"7f::launch2go", 127, 1},
        {"0xFE000001::launch2wait", 0xFE000001u, 2},
        {"0xfe0000ab::killnow", 0xFE0000ABu, 3},
        {"0x5::launch2GO", 5, 0},
        {"0x5::launch2go ", 5, 0},
        {"0xzz::killnow", 0, 3},
        {"::killnow", 0, 3},
        {"0x1FFFFFFFF::killnow", 0, 3},
        {"no separator", 0, 0},
        {"0x5:launch2go", 0, 0},
    };
    for (const Case& c : cases) {
        const auto r = QbxUtils::parseProcJobEvtTitle(c.title);
        EXPECT_EQ(r.first, c.id) << c.title;
        EXPECT_EQ(r.second, c.cmd) << c.title;
    }
}

// The 4 in the second message is the position of "::" in the title. What follows the last colon is
// the exception's own text and is left unchecked.
TEST(ProcJobTitle, MalformedTitlesAreLogged) {
    JprLogCapture capture(JLL_DEBUG);
    QbxUtils::parseProcJobEvtTitle("no separator");
    EXPECT_EQ(capture.count("NO ProcJobID for Process Event Title: no separator"), 1u);
    QbxUtils::parseProcJobEvtTitle("0xzz::killnow");
    EXPECT_TRUE(capture.contains("Bad ProcJobID for Process Event Msg: 0xzz::killnow (4) : "));
}

// The parser accepts more than this test does: "fe000001" lacks its "0x", and nine digits move the
// separator from position 10 to 11. "0x01000001" has the right form but the wrong high byte.
TEST(ProcJobTitle, FrontendJobIdsHaveOneForm) {
    struct Case {
        const char* title;
        bool ok;
    } cases[] = {{"0xfe000001::launch2go", true}, {"0xFE00ABCD::x", true}, {"0x7f::launch2go", false},
                 {"fe000001::launch2go", false},  {"0x01000001::launch2go", false}, {"0xfe00000g::launch2go", false},
                 {"0xfe0000011::launch2go", false}, {"", false}};
    for (const Case& c : cases) EXPECT_EQ(QbxUtils::isFrontendJobTitle(c.title), c.ok) << c.title;
}

// Collects the answers a manager sends and lets a test wait for them.
class Answers {
public:
    // The returned function holds a pointer to this object, which must therefore outlive whatever
    // may still call it. The lock lets answers arrive from another thread.
    JuiProcMgr::AnswerFunc func() {
        return [this](EventAnswerCode code, std::int32_t id) {
            std::lock_guard<std::mutex> g(mLock);
            mGot.emplace_back(static_cast<std::uint32_t>(code), id);
            mCv.notify_all();
        };
    }
    // Returns true as soon as at least n answers are there, counting those that came before the
    // call, and false after 30 seconds.
    bool waitFor(std::size_t n) {
        std::unique_lock<std::mutex> g(mLock);
        return mCv.wait_for(g, std::chrono::seconds(30), [&] { return mGot.size() >= n; });
    }
    // Hands out a copy made under the lock, so a test can sort or index it while further answers
    // arrive.
    std::vector<std::pair<std::uint32_t, std::int32_t>> got() {
        std::lock_guard<std::mutex> g(mLock);
        return mGot;
    }

private:
    std::mutex mLock;
    std::condition_variable mCv;
    std::vector<std::pair<std::uint32_t, std::int32_t>> mGot;
};

// Gives each test a fresh directory that plays the program directory, with a manager whose answers
// are collected. Tests that need another program overwrite the script there before they send an
// event.
class ProcMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = JprTestDir::fresh("jobs");
        out = dir + "/args.txt";
        // The browser launcher of this "installation": writes its arguments, then
        // exits with the status named in its first argument.
        writeScript(dir + "/qbxapp-proxy-browser",
                    "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" + out + ".tmp'\nmv '" + out + ".tmp' '" + out +
                        "'\nexit \"${1:-0}\"\n");
        mgr = JuiProcMgr::create(answers.func(), dir);
    }
    static void writeScript(const std::string& path, const std::string& text) {
        // The temporary stream closes at the end of this statement, so the text is complete before
        // the file is made executable and run.
        std::ofstream(path) << text;
        ::chmod(path.c_str(), 0755);
    }
    // Content, not mere existence, is what counts. Scripts whose output is read back write to a
    // ".tmp" file and rename it, so the reader cannot meet a half-written one.
    bool waitForFile(const std::string& path) {
        return jelvan::testsupport::waitFor([&] { return !readFile(path).empty(); }, std::chrono::seconds(30));
    }

    std::string dir;
    std::string out;
    // Declared before the manager and so destroyed after it: the answer function points into this
    // object.
    Answers answers;
    JuiProcMgr::Ptr mgr;
};

// The first line names the program and the others become its arguments. The script prints its own
// path first, which shows that the bare name was resolved to the program directory.
TEST_F(ProcMgrTest, LaunchToGoStartsTheProgramWithTheLinesAsArgumentsAndAnswersDone) {
    EXPECT_EQ(mgr->handleProcJobEvt("0xfe000001::launch2go", {"qbxapp-proxy-browser", "0", "203.0.113.7:80"}, 41), 0);
    ASSERT_TRUE(answers.waitFor(1));
    // The pair is the answer code, here 1 for done, and the id of the event that asked for the
    // launch.
    EXPECT_EQ(answers.got()[0], std::make_pair(1u, 41));
    ASSERT_TRUE(waitForFile(out));
    EXPECT_EQ(readFile(out), dir + "/qbxapp-proxy-browser|0|203.0.113.7:80|");
}

TEST_F(ProcMgrTest, JobProgramsAreOurOwnHelpersInTheProgramDirectory) {
    // The back end names them by its path in the installation, which is ours.
    struct Case {
        std::string named;
        std::string runs;  // empty: refused
    } cases[] = {
        {"vncviewer", dir + "/vncviewer"},
        {"qbxapp-proxy-browser", dir + "/qbxapp-proxy-browser"},
        {dir + "/vncviewer", dir + "/vncviewer"},
        {dir + "/qbxapp-proxy-browser", dir + "/qbxapp-proxy-browser"},
        {dir + "/./vncviewer", dir + "/vncviewer"},
        {dir + "//vncviewer", dir + "/vncviewer"},
        {"/usr/bin/vncviewer", ""},
        {"/tmp/qbxapp-proxy-browser", ""},
        {dir + "/sub/vncviewer", ""},
        {dir + "/sub/../vncviewer", ""},
        {dir + "/../" + dir.substr(dir.rfind('/') + 1) + "/vncviewer", ""},
        {"../vncviewer", ""},
        {"./vncviewer", ""},
        {dir + "/vncviewer/", ""},
        {dir + "/vncviewer2", ""},
        {dir + "/qbxapp-proxy-socks", ""},
        {dir + "/vncserver", ""},
        {"sh", ""},
        {"", ""},
        {dir, ""},
    };
    // Extra "/" and "/." parts are dropped, giving one plain path. A ".." is refused even where it
    // would lead back to the directory, and so is a relative name with a slash.
    for (const Case& c : cases) EXPECT_EQ(mgr->resolveJobProgram(c.named), c.runs) << "'" << c.named << "'";
}

TEST_F(ProcMgrTest, TheViewerNamedByTheBackEndsPathRunsOurWrapperNotOneFromPath) {
    // The setup installs only the browser launcher, so the viewer has to be written here.
    writeScript(dir + "/vncviewer", "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" + out + ".tmp'\nmv '" + out +
                                        ".tmp' '" + out + "'\n");
    mgr->handleProcJobEvt("0xfe000005::launch2go", {dir + "/vncviewer", "203.0.113.10", "-passwordfile", "/x"}, 11);
    ASSERT_TRUE(answers.waitFor(1));
    EXPECT_EQ(answers.got()[0], std::make_pair(1u, 11));
    ASSERT_TRUE(waitForFile(out));
    EXPECT_EQ(readFile(out), dir + "/vncviewer|203.0.113.10|-passwordfile|/x|");
}

// The exit status decides the answer: 0 gives 1, and 3 gives 0x80000004.
TEST_F(ProcMgrTest, LaunchToWaitAnswersWhenTheProgramEnds) {
    mgr->handleProcJobEvt("0xfe000002::launch2wait", {dir + "/qbxapp-proxy-browser", "0"}, 7);
    mgr->handleProcJobEvt("0xfe000003::launch2wait", {"qbxapp-proxy-browser", "3"}, 8);
    ASSERT_TRUE(answers.waitFor(2));
    auto got = answers.got();
    // The two programs run side by side and may end in either order, so the answers are sorted by
    // event id before they are compared.
    std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_EQ(got[0], std::make_pair(1u, 7));
    EXPECT_EQ(got[1], std::make_pair(0x80000004u, 8));
    EXPECT_EQ(mgr->getNumJobs(), 0u);
}

TEST_F(ProcMgrTest, KillEndsAWaitedJobWhichIsThenAnsweredAsFailed) {
    // With exec the sleep takes the shell's place and pid, leaving a single process that ends on
    // the request. It would otherwise run for 300 seconds, far beyond the 30 the test waits.
    writeScript(dir + "/qbxapp-proxy-browser", "#!/bin/sh\necho started > '" + out + "'\nexec sleep 300\n");
    mgr->handleProcJobEvt("0xfe000004::launch2wait", {"qbxapp-proxy-browser"}, 9);
    ASSERT_TRUE(waitForFile(out));
    EXPECT_EQ(mgr->getNumJobs(), 1u);
    mgr->handleProcJobEvt("0xfe000004::killnow", {"qbxapp-proxy-browser"}, 10);
    ASSERT_TRUE(answers.waitFor(1));
    // The first answer must carry the launch's event id 9, not the kill's 10.
    EXPECT_EQ(answers.got()[0], std::make_pair(0x80000004u, 9));
    EXPECT_EQ(mgr->getNumJobs(), 0u);
}

// Whether process pid has ended (gone, or a zombie left for its new parent).
bool processEnded(const std::string& pid) {
    const std::string stat = readFile("/proc/" + pid + "/stat");
    // The program name in parentheses may itself contain ") ", so the last one is searched for;
    // the state letter follows it. In "812 (sh) Z 1" it is found at 7 and the letter is at 9.
    const std::size_t close = stat.rfind(") ");
    return stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0);
}

bool waitProcessEnded(const std::string& pid) {
    return jelvan::testsupport::waitFor([&] { return processEnded(pid); }, std::chrono::seconds(30));
}

TEST_F(ProcMgrTest, KillAsksTheJobAndWhatItStartedToEnd) {
    // As the browser launcher: a child of its own, and cleaning up when asked.
    writeScript(dir + "/qbxapp-proxy-browser", "#!/bin/sh\ntrap 'echo asked > \"" + dir +
                                                   "/asked\"; exit 0' TERM\nsleep 300 &\necho $$ $! > '" + out +
                                                   ".tmp'\nmv '" + out + ".tmp' '" + out + "'\nwait\n");
    // Answers from both rounds stay in the same list, so the count runs on: the first round waits
    // for one answer, the second for two.
    std::size_t answered = 0;
    for (const char* command : {"launch2go", "launch2wait"}) {
        // Both rounds use the same two files. Left in place, they would satisfy the second round's
        // waits at once with the first round's process ids.
        SCOPED_TRACE(command);
        ::unlink(out.c_str());
        ::unlink((dir + "/asked").c_str());
        const std::string title = std::string("0xfe000040::") + command;
        mgr->handleProcJobEvt(title, {"qbxapp-proxy-browser"}, 40);
        ASSERT_TRUE(waitForFile(out));
        const std::string pids = readFile(out);
        const std::string launcher = pids.substr(0, pids.find(' '));
        const std::string child = pids.substr(pids.find(' ') + 1);
        mgr->handleProcJobEvt("0xfe000040::killnow", {"qbxapp-proxy-browser"}, 41);
        // Only the script's TERM trap writes this file, and SIGKILL cannot be trapped, so its
        // presence proves that the job was asked first.
        EXPECT_TRUE(waitForFile(dir + "/asked"));
        EXPECT_TRUE(waitProcessEnded(launcher)) << launcher;
        EXPECT_TRUE(waitProcessEnded(child)) << child;
        EXPECT_EQ(mgr->getNumJobs(), 0u);
        // One answer per job: at its launch, or from its waiter once it
        // ended. Waited for, so that no waiter answers into a finished test.
        EXPECT_TRUE(answers.waitFor(++answered));
    }
}

TEST_F(ProcMgrTest, AJobThatIgnoresTheRequestIsKilledAfterTheGrace) {
    // An empty trap makes the shell ignore TERM, and the sleeps it starts inherit that, so only
    // SIGKILL ends the loop. The grace of 5000 ms fits well within the 30 seconds the test waits
    // for the answer.
    writeScript(dir + "/qbxapp-proxy-browser", "#!/bin/sh\ntrap '' TERM\necho $$ > '" + out + ".tmp'\nmv '" + out +
                                                   ".tmp' '" + out + "'\nwhile :; do sleep 1; done\n");
    mgr->handleProcJobEvt("0xfe000050::launch2wait", {"qbxapp-proxy-browser"}, 50);
    ASSERT_TRUE(waitForFile(out));
    const std::string launcher = readFile(out);
    mgr->handleProcJobEvt("0xfe000050::killnow", {"qbxapp-proxy-browser"}, 51);
    ASSERT_TRUE(answers.waitFor(1));
    EXPECT_EQ(answers.got()[0], std::make_pair(0x80000004u, 50));
    EXPECT_TRUE(waitProcessEnded(launcher)) << launcher;
}

// An unreadable id becomes job id 0 while the command stays killnow, so the second event also ends
// in the answer for an unknown job, after a logged warning.
TEST_F(ProcMgrTest, KillOfAnUnknownJobAnswersNoSuchJob) {
    JprLogCapture capture(JLL_DEBUG);
    mgr->handleProcJobEvt("0xfe00000f::killnow", {"x"}, 12);
    mgr->handleProcJobEvt("0xzz::killnow", {"x"}, 13);
    ASSERT_TRUE(answers.waitFor(2));
    EXPECT_EQ(answers.got()[0], std::make_pair(0x80000006u, 12));
    EXPECT_EQ(answers.got()[1], std::make_pair(0x80000006u, 13));
    EXPECT_TRUE(capture.contains("Bad ProcJobID for Process Event Msg: 0xzz::killnow"));
}

// The first five cases have a valid job id and a program that is not accepted; the last two name
// an accepted program under an id without the front-end form. Either fault alone must be enough to
// refuse.
TEST_F(ProcMgrTest, UnknownProgramsAndForeignJobIdsAreRefusedAndAnsweredAsFailed) {
    JprLogCapture capture(JLL_DEBUG);
    writeScript(dir + "/evil", "#!/bin/sh\ntouch '" + dir + "/ran'\n");
    struct Case {
        const char* title;
        std::vector<std::string> lines;
    } cases[] = {
        {"0xfe000010::launch2go", {dir + "/evil"}},
        {"0xfe000011::launch2wait", {"/bin/sh", "-c", "touch " + dir + "/ran"}},
        {"0xfe000012::launch2go", {"../qbxapp-proxy-browser"}},
        {"0xfe000013::launch2go", {"/tmp/qbxapp-proxy-browser"}},
        {"0xfe000014::launch2go", {"/usr/bin/vncviewer"}},
        {"0x7f::launch2go", {"qbxapp-proxy-browser"}},
        {"7f::launch2wait", {"qbxapp-proxy-browser"}},
    };
    std::int32_t id = 100;
    for (const Case& c : cases) {
        // The call returns 0 for a refused job too; the refusal is told through the answer alone.
        EXPECT_EQ(mgr->handleProcJobEvt(c.title, std::list<std::string>(c.lines.begin(), c.lines.end()), id++), 0);
    }
    ASSERT_TRUE(answers.waitFor(7));
    for (const auto& a : answers.got()) EXPECT_EQ(a.first, 0x80000004u) << a.second;
    EXPECT_EQ(mgr->getNumJobs(), 0u);
    // The first file would come from the forbidden commands, the second from the installed
    // launcher, so together they cover both groups of cases.
    EXPECT_FALSE(std::ifstream(dir + "/ran").good());
    EXPECT_FALSE(std::ifstream(out).good());
}

// An empty list is the case that returns -1. A title without a separator parses to command 0,
// which is logged and returns 0; neither event is answered.
TEST_F(ProcMgrTest, EventsWithoutLinesOrCommandOnlyLog) {
    JprLogCapture capture(JLL_DEBUG);
    EXPECT_EQ(mgr->handleProcJobEvt("0xfe000020::launch2go", {}, 5), -1);
    EXPECT_TRUE(capture.contains("Process command not found: 0xfe000020::launch2go"));
    EXPECT_EQ(mgr->handleProcJobEvt("no separator", {"qbxapp-proxy-browser"}, 6), 0);
    EXPECT_TRUE(capture.contains("unknown AppProcJob command: 0"));
    EXPECT_EQ(answers.got().size(), 0u);
}

TEST_F(ProcMgrTest, AProgramThatCannotStartIsAnsweredNotStarted) {
    // Overwriting keeps the mode the setup gave the file, so the execute bits have to be taken
    // away explicitly. The start itself then fails, which has its own code, 0x80000003, apart from
    // the 0x80000004 of a refused or failed job.
    std::ofstream(dir + "/qbxapp-proxy-browser") << "not a program";
    ::chmod((dir + "/qbxapp-proxy-browser").c_str(), 0644);
    mgr->handleProcJobEvt("0xfe000030::launch2go", {"qbxapp-proxy-browser"}, 31);
    ASSERT_TRUE(answers.waitFor(1));
    EXPECT_EQ(answers.got()[0], std::make_pair(0x80000003u, 31));
}

}  // namespace
