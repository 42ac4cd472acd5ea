/*
 * Runs real child processes through JprProcess and checks what they received, how they ended and
 * which of them are found by name. The fixture gives each test a fresh directory, a log capture
 * and a list of child pids; start() and startAsNobody() fill the list and TearDown kills and reaps
 * what is left on it. Argument tests launch a helper that dumps its argv to a file, which is read
 * back and compared. The others watch /proc to learn when a child has reached the state they need,
 * since a fork, an exec or a signal takes effect at no fixed time.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/token_functions.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "JprLog.h"
#include "JprLogCapture.h"
#include "JprProcess.h"
#include "JprSkip.h"
#include "JprTestDir.h"
#include "JprThreadState.h"
#include "JprWaitFor.h"

using namespace jelvan;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::readFile;
namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

namespace {

const char kDumpProgram[] = QBX_ARGV_DUMP_PROGRAM;
const char kSleep[] = "/bin/sleep";

// The run state letter of a process, or 0 when there is none.
char procState(pid_t pid) {
    // The name in parentheses may itself hold a ')', so the search runs from the end; the state
    // letter is two characters further on.
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// True while thread tid of this program sleeps in waitpid (the wait4 call).
bool sleepsInWaitpid(pid_t tid) {
    // The kernel writes the number of the blocking call first, for example "61 0x..." for wait4 on
    // x86-64, or the word "running" when the thread is not blocked. The digit check keeps such
    // text from being parsed as call 0.
    const std::string call = readFile("/proc/self/task/" + std::to_string(tid) + "/syscall");
    return testsupport::threadSleeps(tid) && !call.empty() && std::isdigit(static_cast<unsigned char>(call[0])) &&
           std::atol(call.c_str()) == SYS_wait4;
}

// A zombie still has its /proc directory, so true means that the child was reaped and not merely
// that it ended.
bool procGone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// Polls a condition the system reports, under a generous deadline.
using testsupport::waitFor;

std::string upper(std::string s) {
    // toupper is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Names no other test program uses, so checkOrKill cannot touch a stranger.
std::string uniqueName(const char* prefix, const char* suffix = "") {
    char pid[16];
    // Padding to seven digits fixes the length: "QbxKo" and pid 1234 give "QbxKo0001234", 12
    // characters. That stays under the 15 the kernel keeps of a process name, so tests can compare
    // comm with the whole name.
    std::snprintf(pid, sizeof pid, "%07d", static_cast<int>(getpid()) % 10000000);
    return std::string(prefix) + pid + suffix;
}

// Written by the signal handler and read by other threads, so it has to be atomic.
std::atomic<int> gSignalsSeen{0};
void countSignal(int) { gSignalsSeen.fetch_add(1); }

// Counts SIGUSR1 with a handler installed without SA_RESTART, so a blocking
// call of the thread that gets it returns EINTR.
class InterruptingSignal {
public:
    InterruptingSignal() {
        struct sigaction handler = {};
        handler.sa_handler = countSignal;
        sigemptyset(&handler.sa_mask);
        handler.sa_flags = 0;
        mInstalled = sigaction(SIGUSR1, &handler, &mSaved) == 0;
        // Each guard counts from zero, so a test can expect an exact number of signals. Two guards
        // must not overlap, because they share this counter.
        gSignalsSeen = 0;
    }
    ~InterruptingSignal() {
        // Restores the earlier handling only if it was really replaced; otherwise mSaved holds
        // nothing worth installing.
        if (mInstalled) sigaction(SIGUSR1, &mSaved, nullptr);
    }
    bool installed() const { return mInstalled; }

private:
    struct sigaction mSaved = {};
    bool mInstalled = false;
};

class ProcTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = JprTestDir::fresh();
        dumpPath = dir / "argv.bin";
        // Children inherit the environment, so the variable must be set before the first start().
        // The dump helper exits without writing when it is missing.
        setenv("QBX_ARGV_DUMP_FILE", dumpPath.c_str(), 1);
        savedCwd = fs::current_path();
        capture = std::make_unique<JprLogCapture>(JLL_DEBUG);
    }

    void TearDown() override {
        // No child outlives its test: end what still runs, reap everything.
        for (pid_t pid : children) {
            int st = 0;
            // 0 means the child is still running. A child that a test has already reaped gives -1
            // and is not signalled, which matters because its pid may belong to another process by
            // now.
            if (waitpid(pid, &st, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
            }
        }
        capture.reset();
        unsetenv("QBX_ARGV_DUMP_FILE");
        std::error_code ec;
        // The working directory is put back before the removal, since a test may have moved into
        // dir. The error_code forms keep a failure here from throwing out of TearDown.
        fs::current_path(savedCwd, ec);
        fs::remove_all(dir, ec);
    }

    // Tests start children through this instead of calling create directly, so that TearDown knows
    // their pids. When create throws, nothing is recorded.
    std::shared_ptr<JprProcess> start(const std::string& command, const std::string& arguments, bool waitForEnd) {
        std::shared_ptr<JprProcess> p = JprProcess::create(command, arguments, waitForEnd, false);
        if (p && p->impl().pid > 0) children.push_back(p->impl().pid);
        return p;
    }

    // A copy of the sleep program under another name, so the kernel names
    // the process after it.
    fs::path sleeperCopy(const std::string& name) {
        const fs::path p = dir / name;
        // copy_file throws when the target exists, so a name can be copied once per test;
        // startAsNobody checks for an earlier copy first.
        fs::copy_file(kSleep, p);
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
        return p;
    }

    // Splits at each NUL, so empty arguments survive: the bytes "a", NUL, NUL give {"a", ""}. Text
    // after the last NUL is dropped, as the helper ends every element with one.
    Argv dumpedArgv() const {
        Argv out;
        const std::string text = readFile(dumpPath);
        std::string::size_type from = 0;
        for (std::string::size_type nul; (nul = text.find('\0', from)) != std::string::npos; from = nul + 1)
            out.push_back(text.substr(from, nul - from));
        return out;
    }

    std::string log() const { return capture->text(); }

    static constexpr uid_t kNobody = 65534;
    // The sleep program under that name (its copy, or the one made before),
    // run as nobody; pid once the kernel names it so. Needs root.
    void startAsNobody(const std::string& name, pid_t& pid) {
        // The other user must reach the program: let it through both directories.
        for (const fs::path& d : {fs::path(JprTestDir::base()), dir})
            fs::permissions(d, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
        const std::string program = fs::exists(dir / name) ? (dir / name).string() : sleeperCopy(name).string();
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The group has to change first: once setuid has given up root, setgid would be
            // refused.
            if (setgid(kNobody) == 0 && setuid(kNobody) == 0)
                execl(program.c_str(), program.c_str(), "30", nullptr);
            // _exit skips the exit handlers and stdio buffers copied from the test program, which
            // must not run or be flushed twice. It is reached when an id change or execl fails.
            _exit(127);
        }
        // Recorded before the assertions below, so the child is cleaned up even when one of them
        // fails.
        children.push_back(pid);
        const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
        const pid_t started = pid;
        // Until execl succeeds the child still carries the test program's name. The wait also
        // stops at a zombie, so a failed start is reported at once by the next assertion instead
        // of after 20 seconds. The name must fit in 15 characters, or comm would never equal it.
        ASSERT_TRUE(waitFor([&] { return readFile(comm) == name + "\n" || procState(started) == 'Z'; },
                            std::chrono::seconds(20)));
        ASSERT_NE(procState(pid), 'Z') << "the other user's program did not start";
    }

    fs::path dir;
    fs::path dumpPath;
    fs::path savedCwd;
    std::unique_ptr<JprLogCapture> capture;
    // May hold pids that a test has already reaped; TearDown copes with those.
    std::vector<pid_t> children;
};

}  // namespace

// Each row is one argument line and the argv that must come out of it. Only blanks separate, so a
// tab stays inside its word, and only double quotes group, so apostrophes are plain characters.
// Quotes may open in mid-word, and empty quoted arguments vanish: the line with "" on both sides
// of x yields x alone.
TEST_F(ProcTest, ChildReceivesTheSplitArgumentLine) {
    struct Case {
        const char* arguments;
        Argv expected;
    } cases[] = {
        {"one  two", {"one", "two"}},
        {"first \"two words\" third", {"first", "two words", "third"}},
        {"a\\ b c", {"a b", "c"}},
        {"say \\\"hi\\\"", {"say", "\"hi\""}},
        {"back\\\\slash", {"back\\slash"}},
        {"line\\nbreak", {"line\nbreak"}},
        {"tab\tkept x", {"tab\tkept", "x"}},
        {"it's 'not quoted'", {"it's", "'not", "quoted'"}},
        {"  lead trail  ", {"lead", "trail"}},
        {"\"\" x \"\"", {"x"}},
        {"in\"side quo\"tes", {"inside quotes"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        // Without this, a child that wrote nothing would be judged by the previous row's dump.
        fs::remove(dumpPath);
        const auto p = start(kDumpProgram, c.arguments, true);
        ASSERT_TRUE(p) << c.arguments;
        EXPECT_EQ(p->impl().status, JprProcImpl_Base::ENDED);
        Argv expected{kDumpProgram};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(dumpedArgv(), expected) << c.arguments;
    }
}

TEST_F(ProcTest, CommandFormsNameTheProgram) {
    // All links lead to the same dump helper, so its argv[0] shows which spelling of the command
    // was really executed.
    fs::create_symlink(kDumpProgram, dir / "my dump");
    fs::create_symlink(kDumpProgram, dir / "ad");   // shorter than a bundle suffix
    fs::create_symlink(kDumpProgram, dir / "'qd");  // a leading apostrophe, never closed
    // "ad" and "'qd" are given without a directory, so the links must lie in the current one.
    // TearDown moves back.
    fs::current_path(dir);
    const std::string spaced = (dir / "my dump").string();
    struct Case {
        std::string command;
        std::string arguments;
        Argv expected;
        bool warned;
    } cases[] = {
        {"\"" + std::string(kDumpProgram) + "\" ignored tail", "x", {kDumpProgram, "x"}, false},
        {spaced, "x y", {spaced, "x", "y"}, false},
        {"'" + spaced + "'more", "x", {spaced, "x"}, false},
        {"ad", "x", {"ad", "x"}, false},
        {"'qd", "x", {"'qd", "x"}, true},
    };
    for (const Case& c : cases) {
        fs::remove(dumpPath);
        const std::string before = log();
        const auto p = start(c.command, c.arguments, true);
        ASSERT_TRUE(p) << c.command;
        EXPECT_EQ(dumpedArgv(), c.expected) << c.command;
        // The search starts where the log ended before this row, so a warning from an earlier row
        // does not count.
        const bool warned = log().find("bad cmd string: no matching quote found: " + c.command, before.size()) !=
                            std::string::npos;
        EXPECT_EQ(warned, c.warned) << c.command;
    }
}

TEST_F(ProcTest, RefusedCommandsThrowBeforeAnyChild) {
    // Once C++ has read the literals, the first line holds the unknown escape \q and the second
    // ends in a lone backslash.
    for (const char* arguments : {"bad\\qescape", "ends in\\"}) {
        EXPECT_THROW(start(kDumpProgram, arguments, true), boost::escaped_list_error) << arguments;
        EXPECT_FALSE(fs::exists(dumpPath)) << arguments;
    }
    EXPECT_THROW(start("", "x", true), std::out_of_range);
    EXPECT_TRUE(children.empty());
}

TEST_F(ProcTest, UnexecutableProgramExitsOneAndFailedWaitIsReported) {
    // The apostrophe is never closed, so it stays part of the program name. One launch thus gives
    // both the quote warning and a program that cannot be executed.
    const std::string command = "'" + (dir / "missing").string();
    const auto p = start(command, "", false);
    ASSERT_TRUE(p);
    // The exec fails in the child, after create has returned an object. The parent learns of it
    // only by waiting, so the status is still RUNNING.
    EXPECT_EQ(p->impl().status, JprProcImpl_Base::RUNNING);
    EXPECT_NE(log().find("bad cmd string: no matching quote found: " + command), std::string::npos);

    // Reaping the child behind the object's back makes its own wait fail.
    int st = 0;
    // This takes the exit status directly, so the object's later waitpid finds no such child and
    // fails with ECHILD.
    ASSERT_EQ(waitpid(p->impl().pid, &st, 0), p->impl().pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_EQ(p->impl().wait(0), -1);
    EXPECT_EQ(p->impl().status, JprProcImpl_Base::WAIT_FAILED);
    EXPECT_NE(log().find("waitpid() error : " + std::to_string(ECHILD)), std::string::npos);
    // A failed wait is final: a further wait is refused because of the state, even a blocking one.
    EXPECT_EQ(p->impl().wait(-1), -1);
    EXPECT_NE(log().find("wrong wait state : 5"), std::string::npos);
}

TEST_F(ProcTest, WaitForEndReapsAndLaterWaitsSayEnded) {
    const auto p = start(kSleep, "1", true);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->impl().status, JprProcImpl_Base::ENDED);
    EXPECT_TRUE(procGone(p->impl().pid));
    // A wait on a child already known to have ended still answers 1, but logs that there was
    // nothing to wait for.
    EXPECT_EQ(p->impl().wait(0), 1);
    EXPECT_NE(log().find("wrong wait state : 2"), std::string::npos);
}

// The shell ends itself, either with exit or by signalling its own pid through $$. "exit 3" must
// give status 3 and signal 0, "kill -TERM $$" status 0 and signal SIGTERM. A status of 0 therefore
// means success only when endSignal() is 0 as well.
TEST_F(ProcTest, EndTellsExitStatusOrSignal) {
    struct Case {
        const char* line;
        int exitStatus;
        int endSignal;
    } cases[] = {
        {"-c \"exit 0\"", 0, 0},
        {"-c \"exit 3\"", 3, 0},
        {"-c \"exit 255\"", 255, 0},
        {"-c \"kill -TERM $$\"", 0, SIGTERM},
        {"-c \"kill -KILL $$\"", 0, SIGKILL},
    };
    for (const Case& c : cases) {
        const auto p = start("/bin/sh", c.line, true);
        ASSERT_TRUE(p) << c.line;
        EXPECT_EQ(p->impl().status, JprProcImpl_Base::ENDED) << c.line;
        EXPECT_EQ(p->impl().exitStatus(), c.exitStatus) << c.line;
        EXPECT_EQ(p->impl().endSignal(), c.endSignal) << c.line;
    }
}

TEST_F(ProcTest, WaitWithTimeLimitIsRefused) {
    const auto p = start(kSleep, "30", false);
    ASSERT_TRUE(p);
    // The argument selects the kind of wait: 0 looks once and returns 0 while the child runs, -1
    // blocks until the end, and a positive limit such as 3 is refused with -1. The refusal leaves
    // the status at RUNNING, so the blocking wait below still works.
    EXPECT_EQ(p->impl().wait(0), 0);
    EXPECT_EQ(p->impl().wait(3), -1);
    EXPECT_NE(log().find("cannot wait w/ timeout period 3"), std::string::npos);
    EXPECT_EQ(p->impl().status, JprProcImpl_Base::RUNNING);

    ASSERT_EQ(kill(p->impl().pid, SIGTERM), 0);
    EXPECT_EQ(p->impl().wait(-1), 1);
    EXPECT_EQ(p->impl().status, JprProcImpl_Base::ENDED);
    EXPECT_TRUE(procGone(p->impl().pid));
}

TEST_F(ProcTest, StoppedChildIsNotEnded) {
    const auto p = start(kSleep, "1", false);
    ASSERT_TRUE(p);
    const pid_t pid = p->impl().pid;
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    // kill returns before the stop has necessarily taken effect, so the state letter is polled
    // until it shows T.
    ASSERT_TRUE(waitFor([&] { return procState(pid) == 'T'; }, std::chrono::seconds(20)));
    EXPECT_EQ(p->impl().wait(0), 0);
    EXPECT_EQ(p->impl().status, JprProcImpl_Base::RUNNING);

    // The blocking wait starts while the child is stopped and must outlast
    // the stop, a signal to the waiting thread and the continue.
    InterruptingSignal interrupt;
    ASSERT_TRUE(interrupt.installed());
    // Each step waits until the waiter sleeps in waitpid: first in its
    // wait, then back in it after the signal's handler ran.
    const pthread_t waiter = pthread_self();
    const pid_t waiterTid = testsupport::currentTid();
    // The results of both waits are ignored on purpose of control flow: SIGCONT is sent even after
    // a timeout, so the blocking wait below can end and the test cannot hang on a stopped child.
    std::thread resume([pid, waiter, waiterTid] {
        waitFor([&] { return sleepsInWaitpid(waiterTid); }, std::chrono::seconds(20));
        pthread_kill(waiter, SIGUSR1);
        waitFor([&] { return gSignalsSeen.load() == 1 && sleepsInWaitpid(waiterTid); }, std::chrono::seconds(20));
        kill(pid, SIGCONT);
    });
    const int r = p->impl().wait(-1);
    // Taken right after the return, before join gives the system more time, so it shows whether
    // wait itself had reaped the child.
    const bool goneAtReturn = procGone(pid);
    // Joined before any check, because destroying a thread that is still joinable would terminate
    // the program.
    resume.join();
    EXPECT_EQ(gSignalsSeen.load(), 1);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(p->impl().status, JprProcImpl_Base::ENDED);
    EXPECT_TRUE(goneAtReturn);
}

TEST_F(ProcTest, CheckOrKillFindsAndEndsByNameIgnoringCase) {
    const std::string name = uniqueName("QbxKo");
    const auto p = start(sleeperCopy(name).string(), "30", false);
    ASSERT_TRUE(p);
    const pid_t pid = p->impl().pid;
    // Between fork and exec the child still has the test program's name, so a lookup made too
    // early would miss it.
    ASSERT_TRUE(waitFor([&] { return readFile("/proc/" + std::to_string(pid) + "/comm") == name + "\n"; },
                        std::chrono::seconds(20)));

    // substr(5) drops the prefix and keeps the digits: "QbxKo0001234" is asked for as
    // "qBXkO0001234". The two queries below, one character longer and one shorter, show that the
    // whole name has to match.
    EXPECT_TRUE(JprProcess::checkOrKill("qBXkO" + name.substr(5), false));
    EXPECT_EQ(p->impl().wait(0), 0);  // looking does not end it
    EXPECT_FALSE(JprProcess::checkOrKill(name + "x", false));
    EXPECT_FALSE(JprProcess::checkOrKill(name.substr(0, name.size() - 1), false));

    EXPECT_TRUE(JprProcess::checkOrKill(upper(name), true));
    // The child is killed but not yet reaped, so it stays a zombie until wait(-1) collects it.
    ASSERT_TRUE(waitFor([&] { return procState(pid) == 'Z'; }, std::chrono::seconds(20)));
    EXPECT_FALSE(JprProcess::checkOrKill(name, false));  // a zombie is not a live process
    EXPECT_EQ(p->impl().wait(-1), 1);
    EXPECT_FALSE(JprProcess::checkOrKill(name, true));
}

TEST_F(ProcTest, CheckOrKillNeverMatchesItself) {
    // The kernel fills at most 16 bytes, so the zeroed 17th always terminates the name.
    char savedName[17] = {};
    ASSERT_EQ(prctl(PR_GET_NAME, savedName), 0);
    const std::string name = uniqueName("qbxSelf");
    // Renames the calling thread. The name is 14 characters, "qbxSelf" and seven digits, so the
    // kernel keeps it whole.
    ASSERT_EQ(prctl(PR_SET_NAME, name.c_str()), 0);
    const bool selfMatched = JprProcess::checkOrKill(name, true);  // a match would end this program
    const auto p = start(sleeperCopy(name).string(), "30", false);
    ASSERT_TRUE(p);
    ASSERT_TRUE(waitFor([&] { return procState(p->impl().pid) == 'S'; }, std::chrono::seconds(20)));
    // Now the child and this program carry the same name. The call must end the child only; a
    // signal to this program would stop the test run here.
    const bool childMatched = JprProcess::checkOrKill(name, true);
    prctl(PR_SET_NAME, savedName);

    EXPECT_FALSE(selfMatched);
    EXPECT_TRUE(childMatched);
    EXPECT_EQ(p->impl().wait(-1), 1);
}

TEST_F(ProcTest, LongNamesMatchBeyondTheKernelsCut) {
    // With pid 1234 this is "qbx0001234LongSleeperCopy", of which the kernel keeps the first 15
    // characters, "qbx0001234LongS". The rest has to come from the executable's path or the
    // command line.
    const std::string copied = uniqueName("qbx", "LongSleeperCopy");  // 25 characters
    const std::string linked = uniqueName("qbx", "LinkSleeperProg");
    ASSERT_EQ(copied.size(), 25u);
    // The executable link of this process leads to the real sleep program, so its full name can be
    // seen only in its command line. The copy above covers the other case.
    fs::create_symlink(kSleep, dir / linked);
    const auto a = start(sleeperCopy(copied).string(), "30", false);
    const auto b = start((dir / linked).string(), "30", false);
    ASSERT_TRUE(a && b);
    for (pid_t pid : {a->impl().pid, b->impl().pid})
        ASSERT_TRUE(waitFor([&] { return procState(pid) == 'S'; }, std::chrono::seconds(20)));

    std::string otherAt16 = copied;
    // Index 15 is the 16th character, the first one beyond the kernel's cut. The query thus agrees
    // with the kernel's name and still must not match.
    otherAt16[15] = 'X';
    struct Case {
        std::string query;
        bool found;
    } cases[] = {
        {upper(copied), true},
        {upper(linked), true},
        {copied.substr(0, 16) + "Whatever", true},  // only 16 characters count
        {otherAt16, false},                          // same kernel name, other program
        {copied.substr(0, 15), false},               // the kernel's name alone is shorter
    };
    for (const Case& c : cases) EXPECT_EQ(JprProcess::checkOrKill(c.query, false), c.found) << c.query;

    // The message gives the full length, the 16 characters that count and the name in lower case.
    std::string lowered = copied;
    for (char& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(log().find("program name too long to match: 25 (16, " + lowered + ")"), std::string::npos);

    EXPECT_TRUE(JprProcess::checkOrKill(copied, true));
    EXPECT_EQ(a->impl().wait(-1), 1);
    // The two names first differ at the 12th character, "Lo" against "Li", which lies within the
    // 16 compared, so ending one must spare the other.
    EXPECT_EQ(b->impl().wait(0), 0);
    EXPECT_TRUE(JprProcess::checkOrKill(linked, true));
    EXPECT_EQ(b->impl().wait(-1), 1);
}

TEST_F(ProcTest, OtherUsersProcessesAreLeftAlone) {
    JPR_SKIP_UNLESS_ROOT();
    const std::string name = uniqueName("QbxOu");
    pid_t pid = -1;
    // A fatal assertion inside the helper only returns from the helper; this wrapper stops the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(startAsNobody(name, pid));

    // Running as root, the test would be allowed to signal this process, so the refusal must come
    // from comparing users.
    EXPECT_FALSE(JprProcess::checkOrKill(name, true));
    EXPECT_NE(procState(pid), 'Z');
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);  // still running
}

// Another user's process of a name is seen (and whose it is), never our own,
// and only when it runs the program named: a copy of another program under
// that name counts for nothing. Where its executable cannot be seen (asked
// as a user), the caller's judgment of its user decides.
TEST_F(ProcTest, OtherUsersRunningNamesTheirUsersOnly) {
    JPR_SKIP_UNLESS_ROOT();
    const std::string name = uniqueName("QbxOr");
    const std::string program = (dir / name).string();
    // Always says no, so any user reported with it was found by comparing the program file and not
    // by judgment.
    const auto never = [](std::uint32_t) { return false; };
    EXPECT_TRUE(JprProcess::otherUsersRunning(name, program, never).empty());
    const auto own = start(sleeperCopy(name).string(), "30", false);
    ASSERT_TRUE(own);
    ASSERT_TRUE(waitFor([&] { return procState(own->impl().pid) == 'S'; }, std::chrono::seconds(20)));
    EXPECT_TRUE(JprProcess::otherUsersRunning(name, program, never).empty()) << "our own process is not another user's";
    pid_t pid = -1;
    ASSERT_NO_FATAL_FAILURE(startAsNobody(name, pid));
    EXPECT_EQ(JprProcess::otherUsersRunning(upper(name), program, never), std::vector<std::uint32_t>{kNobody});
    EXPECT_TRUE(JprProcess::otherUsersRunning(name + "x", program, never).empty());
    // The same name, another file: a program named like ours is not ours.
    const fs::path other = dir / "elsewhere";
    fs::create_directory(other);
    // Same name and same content, but a different file. The process must not count for it, and
    // neither for the missing path below.
    fs::copy_file(kSleep, other / name);
    EXPECT_TRUE(JprProcess::otherUsersRunning(name, (other / name).string(), never).empty());
    EXPECT_TRUE(JprProcess::otherUsersRunning(name, (dir / "absent").string(), never).empty());
    // Asked as a user who cannot see another user's executable (this thread
    // alone takes the user's ids): the judgment decides, and is asked about
    // that user only.
    for (const bool judged : {false, true}) {
        std::vector<std::uint32_t> asked, seen;
        // The raw call changes the ids of this thread alone, while the C library's setresuid would
        // change them for the whole program. The id is 65533, neither root nor nobody, so both
        // running copies belong to other users. If the call fails, asked stays empty and the check
        // below reports it.
        std::thread asUser([&] {
            if (::syscall(SYS_setresuid, kNobody - 1, kNobody - 1, kNobody - 1) != 0) return;
            seen = JprProcess::otherUsersRunning(name, program, [&](std::uint32_t uid) {
                asked.push_back(uid);
                return judged;
            });
        });
        asUser.join();
        // The order of the questions follows the process listing, so it is sorted before
        // comparing.
        std::sort(asked.begin(), asked.end());
        EXPECT_EQ(asked, (std::vector<std::uint32_t>{0, kNobody})) << "the root-run copy and nobody's";
        EXPECT_EQ(seen, judged ? (std::vector<std::uint32_t>{0, kNobody}) : std::vector<std::uint32_t>{});
    }
    EXPECT_EQ(JprProcess::userName(0), "root");
    // A uid without an account is still given a readable name made from the number.
    EXPECT_EQ(JprProcess::userName(4000000000u), "uid 4000000000");
    // Only the test's own copy is ended here; nobody's copy is left to TearDown.
    EXPECT_TRUE(JprProcess::checkOrKill(name, true));
    EXPECT_EQ(own->impl().wait(-1), 1);
}

// Signals arrive about every 100 ms during a 1500 ms sleep. A sleep that gave up at the first
// interruption would last roughly 100 ms and fail the last check.
TEST(Snooze, LastsTheWholeTimeDespiteSignals) {
    InterruptingSignal interrupt;
    ASSERT_TRUE(interrupt.installed());
    std::atomic<bool> done{false};
    const pthread_t sleeper = pthread_self();
    std::thread interrupter([&] {
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!done.load()) pthread_kill(sleeper, SIGUSR1);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    jprSnooze(1500);
    const auto slept = std::chrono::steady_clock::now() - start;
    const int seen = gSignalsSeen.load();
    done = true;
    // The thread must be finished before the guard restores the old handling of SIGUSR1, whose
    // default action would end the program if one more signal came.
    interrupter.join();

    // Shows that the sleep really was interrupted; without a signal the duration check would prove
    // nothing.
    EXPECT_GE(seen, 1);
    EXPECT_GE(slept, std::chrono::milliseconds(1500));
}
