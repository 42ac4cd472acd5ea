// qubrix-operator from the outside: usage, each command's errors and exit
// codes, add-user with a password from a pipe and from a pseudo-terminal,
// and run: a wrong database, an unreadable key or an address it cannot bind
// exits 1, SIGUSR1 logs the stats line, SIGTERM stops it; run as a server:
// its start and stop lines, the directory's lock, the reasons of bind
// failures, SIGHUP reopening the log, status, the journal target and the
// modes of its files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>
#include <fstream>
#include <sstream>
#include <thread>

#include "JprSkip.h"
#include "JprTestNetns.h"
#include "JprWaitFor.h"
#include "QopTestKit.h"

namespace {

using Outcome = qoptest::Ran;

// Runs the program with a shell-quoted argument line; stdin from input.
Outcome runProgram(const std::string& args, const std::string& input = "") {
    // The input goes through a regular file, so a program that reads past it meets end of file
    // instead of waiting. The arguments are pasted into a shell line, so a caller quotes a word
    // with a space itself, as in --network 'a b'.
    const std::string dir = qoptest::freshDir("cli-io");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the shell opens it.
    std::ofstream(dir + "/in") << input;
    return qoptest::runShell(std::string(QOP_PROGRAM) + " " + args + " < " + dir + "/in");
}

// A file that cannot be opened reads as an empty string, so a poll may call this before the node
// has made its log.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One network for the whole program (its RSA keys take a moment). The node
// serves on loopback, in a network namespace of this program's own when it
// can have one (root), so its port meets no other test's.
const std::string& network() {
    // Built on the first call and then shared by the tests of this process, accounts and log
    // included. A test that adds a user needs a name no other test adds here, or add-user exits 3.
    static const std::string dir = [] {
        const std::string d = qoptest::freshDir("cli-net") + "/op";
        const Outcome r =
            runProgram("init --dir " + d + " --network lab.test --address 127.0.0.1 --udp-port 4433 --key-bits 1024");
        // EXPECT and not ASSERT: the fatal macros return without a value, which a lambda returning
        // a string cannot do. A failed init is charged to the test that called first.
        EXPECT_EQ(r.status, 0) << r.out;
        return d;
    }();
    return dir;
}

// googletest sets an environment up before the first test runs, so the programs the tests start
// later inherit the network namespace entered here. It also owns and deletes the object registered
// below.
class PrivateNetwork : public ::testing::Environment {
public:
    void SetUp() override { jelvan::testsupport::enterPrivateNetwork(); }
};
::testing::Environment* const gPrivateNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

}  // namespace

TEST(QopCli, UsageAndUsageErrors) {
    // Each row is one run: its arguments, its exit status and a piece of what it must print. For a
    // parse error main prints the message and the usage text and returns before runCommand. The
    // last row parses well and fails in op.join instead, hence its status 1.
    struct Case {
        const char* args;
        int status;
        const char* says;
    } cases[] = {
        {"--help", 0, "Usage: qubrix-operator COMMAND"},
        {"run --help", 0, "Exit status: 0 done, 1 failed, 2 usage error, 3 exists already."},
        {"status --help", 0, "status exits 0 when the node runs and 4 when it does not."},
        {"status", 2, "status needs --dir DIR"},
        {"status --dir /tmp/qop-never extra", 2, "status takes no argument 'extra'"},
        {"", 2, "no command given"},
        {"destroy --dir /tmp", 2, "unknown command 'destroy'"},
        {"init --network x --address 198.51.100.1", 2, "init needs --dir DIR"},
        {"init --dir /tmp/qop-never --address 198.51.100.1", 2, "init needs --network NAME and --address IPV4"},
        {"init --dir /tmp/qop-never --network x --address 198.51.100.1 --udp-port 70000", 2, "bad port '70000'"},
        {"init --dir /tmp/qop-never --network x --address 198.51.100.1 --key-bits 100", 2, "bad key size"},
        {"init --dir /tmp/qop-never --network 'a b' --address 198.51.100.1", 2, "bad network name"},
        {"init --dir /tmp/qop-never --network x --address nowhere", 2, "bad address 'nowhere'"},
        {"init --dir /tmp/qop-never --network x --address 198.51.100.1 --vip-pool 203.0.113.7/24", 2,
         "bad VIP pool '203.0.113.7/24': host bits are set"},
        {"init --dir /tmp/qop-never --network x --address 198.51.100.1 --vip-pool", 2, "option --vip-pool needs a value"},
        {"run --dir /tmp/qop-never --vip-pool 203.0.113.0/24", 2, "unknown option '--vip-pool' for run"},
        {"init --dir /tmp/qop-never --network x --address 198.51.100.1 --account-port 0", 2,
         "bad port '0' for --account-port"},
        {"init --dir /tmp/qop-never --network x --address 198.51.100.1 --account-host 'a b'", 2,
         "bad account host name 'a b'"},
        {"run --dir /tmp/qop-never --account-port 8443", 2, "unknown option '--account-port' for run"},
        {"add-user --dir /tmp/qop-never alice --password secret", 2, "never taken from the command line"},
        {"add-user --dir /tmp/qop-never", 2, "add-user takes exactly one argument"},
        {"certify --dir /tmp/qop-never ABC --days x", 2, "bad number of days 'x'"},
        {"run --dir /tmp/qop-never --days 3", 2, "run takes --days only with --auto-certify"},
        {"run --dir /tmp/qop-never --key-bits 1024", 2, "unknown option '--key-bits' for run"},
        {"certify --dir /tmp/qop-never ABC --out", 2, "option --out needs a value"},
        {"news --dir /tmp/qop-never", 2, "news takes exactly one argument"},
        {"run --dir /tmp/qop-never --log-files 0", 2, "bad number of log files '0': 1 to 10000"},
        {"run --dir /tmp/qop-never --log-files ten", 2, "bad number of log files 'ten'"},
        {"init --dir /tmp/qop-never --network x --address 198.51.100.1 --store postgresql://q@h/d --store-file /f", 2,
         "init takes --store or --store-file, not both"},
        {"init --dir /tmp/qop-never --join /tmp/qop-src --network x --address 198.51.100.1", 2,
         "init --join takes the network's settings from the node it joins"},
        {"init --dir /tmp/qop-never --join /tmp/qop-src", 2, "init --join needs --address IPV4"},
        {"run --dir /tmp/qop-never --store postgresql://q@h/d", 2, "unknown option '--store' for run"},
        {"init --dir /tmp/qop-never --network x --address 198.51.100.1 --store postgresql://q:hunter2@h/d", 2,
         "the store's password never goes on a command line"},
        {"remove-node --dir /tmp/qop-never", 2, "remove-node takes exactly one argument"},
        {"init --dir /tmp/qop-never --join /tmp/qop-never-src --address 198.51.100.2", 1,
         "cannot join the network of '/tmp/qop-never-src'"},
    };
    for (const Case& c : cases) {
        const Outcome r = runProgram(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        // A part of the output is compared, not the whole, because a usage error is followed by
        // the full usage text.
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
        EXPECT_EQ(r.out.find("hunter2"), std::string::npos) << "a password is never echoed: " << r.out;
    }
}

// The steps build on each other: the first alice must be new (0) for the second to exist already
// (3), and the init at the top must leave the shared network as it was, since the later commands
// still load it.
TEST(QopCli, CommandsOnANetwork) {
    const std::string& d = network();
    Outcome r = runProgram("init --dir " + d + " --network lab.test --address 198.51.100.9");
    EXPECT_EQ(r.status, 3) << r.out;
    // The line break ends the password, as the Enter key would at a prompt.
    r = runProgram("add-user --dir " + d + " alice", "wonderland\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("account 'alice.lab.test' added"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("wonderland"), std::string::npos) << "the password is never shown";
    r = runProgram("add-user --dir " + d + " alice", "wonderland\n");
    EXPECT_EQ(r.status, 3) << r.out;
    // With an empty standard input qopReadPassword fails, and runCommand returns the usage status
    // 2 without calling addUser.
    r = runProgram("add-user --dir " + d + " bob", "");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("no password given"), std::string::npos) << r.out;
    r = runProgram("certify --dir " + d + " 80A15EED0000000100000002000000AB --days 5");
    EXPECT_EQ(r.status, 0) << r.out;
    // A malformed HIT is an error of usage (2), whereas a directory that cannot be loaded, further
    // down, is a failure (1).
    r = runProgram("certify --dir " + d + " NOTAHIT");
    EXPECT_EQ(r.status, 2) << r.out;
    r = runProgram("news --dir " + d + " 'welcome to the lab'");
    EXPECT_EQ(r.status, 0) << r.out;
    // The HIT is well formed here, so the missing directory alone decides the result: op.load
    // fails before certify is reached, and its message names operator.xml.
    r = runProgram("certify --dir " + d + "/missing 80A15EED0000000100000002000000AB");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("operator.xml"), std::string::npos) << r.out;
    EXPECT_EQ(readAll(d + "/operator.log").find("wonderland"), std::string::npos);
}

TEST(QopCli, AddUserReadsThePasswordFromATerminalWithoutEcho) {
    const std::string& d = network();
    int master = -1;
    // forkpty gives the child a new terminal as its controlling terminal and as its standard
    // input, output and error. Whatever the program prints, and whatever the terminal echoes,
    // comes back on master.
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(QOP_PROGRAM, QOP_PROGRAM, "add-user", "--dir", d.c_str(), "carol", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string seen;
    bool sent = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // The wait is cut into steps of 200 ms so that the loop looks at its deadline again even
        // when the program stays silent.
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            char buf[512];
            const ssize_t n = ::read(master, buf, sizeof buf);
            // On Linux, reading the master once the other side is closed fails with EIO rather
            // than returning 0, so both count as the end.
            if (n <= 0) break;  // the program ended
            seen.append(buf, static_cast<std::size_t>(n));
        }
        // The password is held back until the prompt has appeared. Sent earlier, it could be
        // echoed by the terminal before the program had switched echo off, and the check at the
        // end would fail for no fault of the program. The flag keeps it from being sent twice,
        // since the prompt stays in seen.
        if (!sent && seen.find("Password for carol.lab.test: ") != std::string::npos) {
            const std::string pw = "tty-secret\n";
            ASSERT_EQ(::write(master, pw.data(), pw.size()), static_cast<ssize_t>(pw.size()));
            sent = true;
        }
    }
    int st = 0;
    // A program still waiting well after the deadline fails the test instead of hanging it.
    pid_t ended = 0;
    // With WNOHANG waitpid gives 0 while the child still runs, its pid once it has ended and -1 on
    // an error, so any value but 0 ends the wait.
    jelvan::testsupport::waitFor([&] { return (ended = ::waitpid(child, &st, WNOHANG)) != 0; },
                                 std::chrono::seconds(10));
    // The child is killed and reaped before the assertions below, which may leave the test at
    // once.
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &st, 0);
        ADD_FAILURE() << "add-user still running after 60 s; it printed:\n" << seen;
    }
    ::close(master);
    ASSERT_TRUE(sent) << seen;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << seen;
    EXPECT_NE(seen.find("account 'carol.lab.test' added"), std::string::npos) << seen;
    // seen holds all that came back from the terminal, so an echoed password would show up in it.
    EXPECT_EQ(seen.find("tty-secret"), std::string::npos) << "echoed: " << seen;
}

TEST(QopCli, RunChecksItsDatabaseAndKeysAndStopsOnSigterm) {
    const std::string& d = network();
    // The database path lies in a directory that does not exist. runProgram returns when the
    // program ends, so these failing starts need no signal: runner.open fails and runNode reports
    // 1.
    Outcome r = runProgram("run --dir " + d + " --db " + d + "/nowhere/store.db");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("cannot open database"), std::string::npos) << r.out;
    std::ofstream(d + "/text.db") << "no database here, only words of text\n";
    r = runProgram("run --dir " + d + " --db " + d + "/text.db");
    EXPECT_EQ(r.status, 1) << r.out;

    // A copy of the network whose news key is unreadable.
    const std::string bad = qoptest::freshDir("cli-badkey") + "/op";
    // The damage is done to a copy, because later tests still need the shared network's keys.
    ASSERT_EQ(std::system(("cp -a " + d + " " + bad).c_str()), 0);
    std::ofstream(bad + "/keys/news.key") << "<mykey name=\"news\">garbage</mykey>";
    r = runProgram("run --dir " + bad);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("news.key"), std::string::npos) << r.out;

    // An address that is not this host's: it cannot serve there.
    const std::string away = qoptest::freshDir("cli-away") + "/op";
    // init accepts an address this host does not have, since it binds nothing; the failure comes
    // with run. No port is given, so runCommand, finding both ports 0, sets the UDP port to 443,
    // and the message reads (udp 443, tcp 0).
    r = runProgram("init --dir " + away + " --network away.test --address 198.51.100.9 --key-bits 1024");
    ASSERT_EQ(r.status, 0) << r.out;
    r = runProgram("run --dir " + away);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("cannot serve on 198.51.100.9 (udp 443, tcp 0)"), std::string::npos) << r.out;

    // A log in a directory of its own starts empty, so the stats lines counted below are this
    // run's. The network's default operator.log also collects the lines of other tests' runs.
    const std::string log = qoptest::freshDir("cli-run") + "/operator.log";
    // The program is started by fork and exec, without a shell between, so that child is the
    // node's own pid and the signals below reach it. If exec fails, _exit leaves without running
    // the test program's exit handlers a second time.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(QOP_PROGRAM, QOP_PROGRAM, "run", "--dir", d.c_str(), "--log", log.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const bool serving = jelvan::testsupport::waitFor(
        [&] { return readAll(log).find("qubrix-operator serving network 'lab.test'") != std::string::npos; },
        std::chrono::seconds(60));
    ASSERT_TRUE(serving) << readAll(log);
    // SIGUSR1 asks for the stats line, twice two lines, and stops nothing.
    const auto statsLines = [&log] {
        // The log is read afresh on each call, and the search goes on one character after the last
        // hit until none is left.
        const std::string text = readAll(log);
        std::size_t n = 0;
        for (std::size_t at = text.find("stats saves="); at != std::string::npos; at = text.find("stats saves=", at + 1))
            ++n;
        return n;
    };
    // The second signal waits for the line of the first. Two pending signals of the same number
    // merge into one, so sending both at once could yield a single line.
    for (std::size_t want = 1; want <= 2; ++want) {
        ::kill(child, SIGUSR1);
        jelvan::testsupport::waitFor([&] { return statsLines() >= want; }, std::chrono::seconds(30));
        // Equality, not at least: one signal must give one line.
        ASSERT_EQ(statsLines(), want) << readAll(log);
    }
    int st = 0;
    // A result of 0 means the child has not ended; its status is left to be collected after
    // SIGTERM.
    EXPECT_EQ(::waitpid(child, &st, WNOHANG), 0) << "SIGUSR1 ended the node";
    const std::string text = readAll(log);
    const std::size_t line = text.rfind("stats saves=");
    // rfind found the start of the newest stats line; the length is the distance from there to its
    // line break, so fields of the first stats line cannot satisfy the checks.
    const std::string stats = text.substr(line, text.find('\n', line) - line);
    for (const char* field : {" refused=", " loads=", " packets-in=", " bytes-in=", " answers=", " answer-bytes=",
                              " pushes=", " push-bytes=", " pushes-acked=", " pushes-dropped="})
        EXPECT_NE(stats.find(field), std::string::npos) << field << " in " << stats;
    ::kill(child, SIGTERM);
    ::waitpid(child, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_NE(readAll(log).find("qubrix-operator stopped"), std::string::npos) << readAll(log);
}

// The node's log names users and machines: the owner's alone under a usual
// umask (an older, looser file is tightened), and rotation keeps the number
// of old files that --log-files says.
TEST(QopCli, RunKeepsItsLogPrivateAndItsHistoryBounded) {
    const std::string& d = network();
    const std::string dir = qoptest::freshDir("cli-logkeep");
    const std::string log = dir + "/operator.log";
    {
        // Full already: the node's first line moves it aside.
        std::ofstream(log) << std::string(1048576, 'o') << "\n";
        // Five old logs, with seconds 10 to 14 in their names. Dated 2001, they sort before a file
        // that the node rotates today.
        for (int i = 10; i < 15; ++i) std::ofstream(dir + "/operator_2001-Jan-01 00:00:" + std::to_string(i) + ".log");
    }
    // The mode is set looser than the node wants, so that the checks at the end can tell a
    // tightened file from one that was private from the start.
    ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
    // Lists the rotated files, oldest first. The prefix ends in an underscore and so leaves out
    // operator.log itself; readdir promises no order, and the names carry their time, so sorting
    // them sorts by age.
    const auto rotated = [&] {
        std::vector<std::string> names;
        if (DIR* dd = ::opendir(dir.c_str())) {
            while (const dirent* e = ::readdir(dd)) {
                if (std::string(e->d_name).rfind("operator_", 0) == 0) names.push_back(e->d_name);
            }
            ::closedir(dd);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    // A child inherits the umask at fork, so it is set before and put back after in the parent.
    // Under 022 a file created with 0666 would come out as 0644; a result of 0600 is therefore the
    // program's own doing.
    const mode_t savedMask = ::umask(022);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(QOP_PROGRAM, QOP_PROGRAM, "run", "--dir", d.c_str(), "--log", log.c_str(), "--log-files", "2",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::umask(savedMask);
    ASSERT_GE(child, 0);
    const bool serving = jelvan::testsupport::waitFor(
        [&] { return readAll(log).find("qubrix-operator serving network 'lab.test'") != std::string::npos; },
        std::chrono::seconds(60));
    ::kill(child, SIGTERM);
    // The node is reaped before the first assertion, so a start that failed leaves no process
    // behind.
    int st = 0;
    ::waitpid(child, &st, 0);
    ASSERT_TRUE(serving) << readAll(log);
    const std::vector<std::string> kept = rotated();
    // Five old files and the one just moved aside make six. With --log-files 2 the four oldest go
    // (seconds 10 to 13), which leaves second 14 and the new one.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], "operator_2001-Jan-01 00:00:14.log");  // the newest of the old ones
    struct stat sb;
    ASSERT_EQ(::stat((dir + "/" + kept[1]).c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u) << kept[1];
    // The file set up above had 1048576 letters and a line break, 1048577 bytes in all, so it was
    // moved aside whole and not cut.
    EXPECT_GT(sb.st_size, 1048576);
    ASSERT_EQ(::stat(log.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
}

namespace {

// A `run` of the program in the background, its standard output and error
// in one file of its own.
class Served {
public:
    // The words of prefix come before the program, for a wrapper such as setpriv. The wrapper must
    // replace itself by exec, as setpriv does, for pid() to be the node's.
    Served(const std::vector<std::string>& args, const std::string& name, const std::vector<std::string>& prefix = {})
        : mOut(qoptest::freshDir(name) + "/out") {
        std::vector<std::string> argv = prefix;
        argv.push_back(QOP_PROGRAM);
        argv.insert(argv.end(), args.begin(), args.end());
        mPid = ::fork();
        if (mPid == 0) {
            const int fd = ::open(mOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // 126 says that the output file could not be opened and 127 that the program could not
            // be started, which keeps both apart from the node's own statuses.
            if (fd < 0) ::_exit(126);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            // execvp wants an array of writable C strings closed by a null pointer. The pointers
            // lead into argv, which outlives the call, and a name without a slash, like setpriv,
            // is looked up in PATH.
            std::vector<char*> v;
            for (std::string& a : argv) v.push_back(&a[0]);
            v.push_back(nullptr);
            ::execvp(v[0], v.data());
            ::_exit(127);
        }
    }
    // A test that leaves early through ASSERT would otherwise keep a node alive that holds the
    // directory's lock and the port, and the tests after it could not start theirs. Once the child
    // has been reaped its pid may belong to another process, so nothing is sent then.
    ~Served() {
        if (mPid > 0 && !mEnded) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
    }
    pid_t pid() const { return mPid; }
    std::string out() const { return readAll(mOut); }
    // Waits (generously) until the output holds text or the program ended.
    bool waitFor(const std::string& text) {
        const auto holds = [&] { return out().find(text) != std::string::npos; };
        // The text is looked for once more after the wait, because the wait also ends when the
        // program does. A program that wrote the text and then exited still gives true; one that
        // exited without it gives false at once, not after a minute.
        return jelvan::testsupport::waitFor([&] { return holds() || ended(); }, std::chrono::seconds(60)) && holds();
    }
    // A child can be reaped once, so the first successful waitpid stores the result, and later
    // calls answer from mEnded and mStatus. A program ended by a signal has no exit status and is
    // recorded as -1.
    bool ended() {
        if (mEnded) return true;
        int st = 0;
        if (::waitpid(mPid, &st, WNOHANG) == mPid) {
            mEnded = true;
            mStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        }
        return mEnded;
    }
    // Its exit status after sig (0: none sent), waited for up to a minute; -2 still running.
    int stop(int sig) {
        // With sig 0 this just waits, for programs expected to end by themselves, such as a second
        // node on a locked directory.
        if (sig && !mEnded) ::kill(mPid, sig);
        jelvan::testsupport::waitFor([&] { return ended(); }, std::chrono::seconds(60));
        return mEnded ? mStatus : -2;
    }

private:
    std::string mOut;
    pid_t mPid = -1;
    bool mEnded = false;
    int mStatus = -1;
};

// The text stops right after "(pid " so that a test can check the number that follows against the
// pid it started.
const char* const kServing = "qubrix-operator serving network 'lab.test' on udp 127.0.0.1:4433 (pid ";

// Gives the permission bits with setuid, setgid and sticky, or -1 when stat fails, which the
// journal test uses to show that no log file was made.
int modeOf(const std::string& path) {
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0 ? static_cast<int>(sb.st_mode & 07777) : -1;
}

// A network apart from the shared one, for tests that change its owner or need a directory in
// which no node has run. The port comes in extra; without one, init falls back to UDP 443.
std::string networkAt(const std::string& name, const std::string& extra) {
    const std::string d = qoptest::freshDir(name) + "/op";
    const Outcome r = runProgram("init --dir " + d + " --network lab.test --address 127.0.0.1 --key-bits 1024 " + extra);
    EXPECT_EQ(r.status, 0) << r.out;
    return d;
}

}  // namespace

// init leaves what a machine needs beside midcfg.xml (the news publisher's
// HIT) and says what to do next; the private files are the operator's alone.
TEST(QopServer, InitWritesTheNewsPublisherAndPrintsTheNextSteps) {
    const std::string d = qoptest::freshDir("cli-init") + "/op";
    const Outcome r =
        runProgram("init --dir " + d + " --network lab.test --address 127.0.0.1 --key-bits 1024 --seed-domain seeds.test");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string text = readAll(d + "/operator.xml");
    const std::size_t at = text.find("news=\"");
    ASSERT_NE(at, std::string::npos) << text;
    // The text searched for, news=", is 6 characters long, so the HIT starts at at + 6 and takes
    // 32 characters.
    const std::string newsHit = text.substr(at + 6, 32);
    EXPECT_EQ(readAll(d + "/domains/lab.test/news-publisher"), newsHit + "\n");
    // Every element is a std::string because a braced list in a range-for must have a single
    // element type; a lone literal is therefore wrapped.
    for (const std::string& step :
         {std::string("Next steps:"), "qubrix-operator add-user USER --dir " + d,
          "qubrix-operator run --dir " + d + " --auto-certify", "copy " + d + "/domains/lab.test (midcfg.xml, news-publisher, account-ca.pem, account-service)",
          std::string("QUBRIX_NETWORK=lab.test qubrix-cli start USER"), "zone " + d + "/dns/seeds.test.zone"}) {
        EXPECT_NE(r.out.find(step), std::string::npos) << step << "\n" << r.out;
    }
    // Not a directory of the service unit: no unit named.
    EXPECT_EQ(r.out.find("systemctl"), std::string::npos) << r.out;
    // The default pool is among every machine's VIP ranges; another is named
    // for the machines' administrators to add.
    EXPECT_EQ(r.out.find("vip-ranges"), std::string::npos) << r.out;
    const std::string other = qoptest::freshDir("cli-init-pool") + "/op";
    const Outcome pooled = runProgram("init --dir " + other +
                                      " --network lab.test --address 127.0.0.1 --key-bits 1024 --vip-pool 203.0.113.128/25");
    ASSERT_EQ(pooled.status, 0) << pooled.out;
    EXPECT_NE(pooled.out.find("add the VIP pool 203.0.113.128/25 as a line to its vip-ranges"), std::string::npos)
        << pooled.out;
    // The keys and the store are the owner's alone, while the files under domains are meant to be
    // copied to the machines and may be read by others.
    struct Case {
        const char* file;
        int mode;
    } cases[] = {{"keys/node.key", 0600}, {"keys/network.key", 0600}, {"keys/news.key", 0600}, {"store.db", 0600},
                 {"domains/lab.test/midcfg.xml", 0644}, {"domains/lab.test/news-publisher", 0644}};
    for (const Case& c : cases) EXPECT_EQ(modeOf(d + "/" + c.file), c.mode) << c.file;
}

// The start line names addresses, log and database; status before, while
// and after the node runs; the lock file, status file and log modes.
TEST(QopServer, StartLineStatusAndFileModes) {
    const std::string& d = network();
    // Whether a node runs is decided by the lock, not by node.status, so a status file left by an
    // earlier run does not matter. Without a holder showStatus counts from the database and
    // returns 4.
    Outcome before = runProgram("status --dir " + d);
    EXPECT_EQ(before.status, 4) << before.out;
    for (const std::string& line : {"the node of " + d + " does not run", std::string("network: lab.test"),
                                    std::string("addresses: udp 127.0.0.1:4433"), "database: " + d + "/store.db",
                                    std::string("accounts: "), std::string("machines certified: ")})
        EXPECT_NE(before.out.find(line), std::string::npos) << line << "\n" << before.out;
    EXPECT_EQ(before.out.find("associations"), std::string::npos) << "nobody knows them without a node";

    const mode_t savedMask = ::umask(0);  // a careless umask: the modes are the program's own
    Served node({"run", "--dir", d}, "srv-status");
    ::umask(savedMask);
    ASSERT_TRUE(node.waitFor(kServing)) << node.out();
    const std::string start = node.out().substr(node.out().find(kServing));
    // kServing ends at "(pid ", so the number expected here ties the line to the process just
    // started.
    EXPECT_NE(start.find(std::to_string(node.pid()) + "); log: " + d + "/operator.log; database: " + d + "/store.db"),
              std::string::npos)
        << start;
    // The status file comes with the first tick.
    Outcome running;
    jelvan::testsupport::waitFor(
        [&] {
            // runNode first writes a status file that says just "starting", and status already
            // exits 0 then. Waiting for the associations line makes sure that the checks below see
            // a real count.
            running = runProgram("status --dir " + d);
            return running.out.find("associations: ") != std::string::npos;
        },
        std::chrono::seconds(60));
    EXPECT_EQ(running.status, 0) << running.out;
    for (const std::string& line :
         {"the node of " + d + " runs (pid " + std::to_string(node.pid()) + ")", std::string("network: lab.test"),
          std::string("addresses: udp 127.0.0.1:4433"), "log: " + d + "/operator.log", std::string("associations: 0"),
          std::string("machines certified: ")})
        EXPECT_NE(running.out.find(line), std::string::npos) << line << "\n" << running.out;
    // The status file begins with a pid line, which showStatus cuts off: of "pid: 123" and
    // "starting" on two lines just "starting" is printed. The pid shown to the user comes from the
    // lock.
    EXPECT_EQ(running.out.find("pid: "), std::string::npos) << running.out;
    struct Case {
        const char* file;
        int mode;
    } cases[] = {{"operator.log", 0600}, {"store.db", 0600}, {"operator.lock", 0644}, {"node.status", 0644}};
    for (const Case& c : cases) EXPECT_EQ(modeOf(d + "/" + c.file), c.mode) << c.file;
    EXPECT_EQ(readAll(d + "/operator.lock"), std::to_string(node.pid()) + "\n");
    EXPECT_EQ(node.stop(SIGTERM), 0) << node.out();
    const Outcome after = runProgram("status --dir " + d);
    EXPECT_EQ(after.status, 4) << after.out;
}

// The command-line cases of a running node, one table: a second run on the
// directory, a port another program holds, SIGTERM and SIGINT.
TEST(QopServer, LockBindFailureAndStopSignals) {
    const std::string& d = network();
    struct Case {
        const char* name;
        int signal;  // sent to the first node at the end
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Served first({"run", "--dir", d}, std::string("srv-first-") + c.name);
        ASSERT_TRUE(first.waitFor(kServing)) << first.out();
        // runNode takes the lock before it opens the log, so a refused run must leave the size
        // unchanged.
        const std::size_t logBefore = readAll(d + "/operator.log").size();
        // A second node on the directory: refused with the pid of the first, nothing written.
        Served second({"run", "--dir", d}, std::string("srv-second-") + c.name);
        // No signal is sent: the second run has to give up by itself.
        EXPECT_EQ(second.stop(0), 1) << second.out();
        EXPECT_NE(second.out().find("qubrix-operator: the operator directory " + d +
                                    " is in use by the running node of pid " + std::to_string(first.pid())),
                  std::string::npos)
            << second.out();
        EXPECT_EQ(second.out().find("serving"), std::string::npos) << second.out();
        EXPECT_EQ(readAll(d + "/operator.log").size(), logBefore) << "the second run wrote into the log";
        EXPECT_FALSE(first.ended()) << first.out();
        EXPECT_EQ(first.stop(c.signal), 0) << first.out();
        EXPECT_NE(first.out().find("qubrix-operator stopped: "), std::string::npos) << first.out();
        EXPECT_NE(first.out().find("(signal " + std::to_string(c.signal) + ")"), std::string::npos) << first.out();
        EXPECT_NE(readAll(d + "/operator.log").find("signal " + std::to_string(c.signal) + " received: stopping"),
                  std::string::npos);
    }
    // The lock went with the node: the next run serves.
    {
        // A plain UDP socket, without address reuse, takes the node's port on loopback. It stays
        // open while the program runs, so the node's own bind fails with EADDRINUSE.
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(4433);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0) << strerror(errno);
        const Outcome r = runProgram("run --dir " + d);
        ::close(fd);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("qubrix-operator: cannot serve on 127.0.0.1 (udp 4433, tcp 0): "), std::string::npos)
            << r.out;
        // The closing bracket and line break pin the system's reason to the end of the message.
        EXPECT_NE(r.out.find(" (udp 4433: Address already in use)\n"), std::string::npos) << r.out;
    }
    // The run that failed to bind had already taken the lock, so this start also shows that a
    // failed run does not keep the directory locked.
    Served again({"run", "--dir", d}, "srv-again");
    EXPECT_TRUE(again.waitFor(kServing)) << again.out();
    EXPECT_EQ(again.stop(SIGTERM), 0);
}

// A port below 1024 without the capability: the reason is the system's.
TEST(QopServer, APrivilegedPortWithoutTheCapabilitySaysPermissionDenied) {
    // Root is needed to give the directory away and to let setpriv change the user.
    JPR_SKIP_UNLESS_ROOT();
    JPR_SKIP_UNLESS_INSTALLED("/usr/bin/setpriv", "util-linux");
    const std::string d = networkAt("cli-low", "--udp-port 443");
    // The node will run as user 65534, and its keys have mode 0600. Without the new owner it would
    // fail on reading them and not get as far as the port.
    ASSERT_EQ(std::system(("chown -R 65534:65534 " + d).c_str()), 0);
    Served node({"run", "--dir", d}, "srv-low",
                {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all", "--bounding-set=-all"});
    EXPECT_EQ(node.stop(0), 1) << node.out();
    EXPECT_NE(node.out().find("qubrix-operator: cannot serve on 127.0.0.1 (udp 443, tcp 0): "), std::string::npos)
        << node.out();
    EXPECT_NE(node.out().find(" (udp 443: Permission denied)\n"), std::string::npos) << node.out();
}

// logrotate moves the log away and sends SIGHUP: a new file of the name
// gets the next lines, the moved one none, and the node still serves.
TEST(QopServer, SighupReopensTheLog) {
    const std::string& d = network();
    Served node({"run", "--dir", d}, "srv-hup");
    ASSERT_TRUE(node.waitFor(kServing)) << node.out();
    const std::string log = d + "/operator.log";
    const std::string moved = d + "/operator.log.1";
    // A rename does not touch an open descriptor, so until SIGHUP the node goes on writing into
    // the moved file. That is why the new name is not looked at before the signal.
    ASSERT_EQ(::rename(log.c_str(), moved.c_str()), 0);
    ::kill(node.pid(), SIGHUP);
    const auto logged = [&](const char* text) {
        return jelvan::testsupport::waitFor([&] { return readAll(log).find(text) != std::string::npos; },
                                            std::chrono::seconds(60));
    };
    logged("log reopened");
    // SIGHUP is signal 1. The search is repeated here as an expectation because the result of the
    // wait above is not used.
    EXPECT_NE(readAll(log).find("signal 1 received: log reopened"), std::string::npos);
    // The reopened file must be as private as the one made at the start.
    EXPECT_EQ(modeOf(log), 0600);
    EXPECT_FALSE(node.ended()) << node.out();
    // It still answers and logs into the new file.
    ::kill(node.pid(), SIGUSR1);
    EXPECT_TRUE(logged("stats saves="));
    EXPECT_EQ(readAll(moved).find("log reopened"), std::string::npos);
    EXPECT_EQ(node.stop(SIGTERM), 0) << node.out();
    EXPECT_NE(readAll(log).find("qubrix-operator stopped"), std::string::npos);
    std::remove(moved.c_str());
}

// Under systemd: the log on standard error with the journal's priorities,
// no file; its options with a file are usage errors.
TEST(QopServer, TheJournalTargetWritesNoFile) {
    // A fresh directory is needed for the last check on the node: the shared network may already
    // hold an operator.log from earlier runs.
    const std::string d = networkAt("cli-journal", "--udp-port 4433");
    Served node({"run", "--dir", d, "--log-target", "journal"}, "srv-journal");
    // A number in angle brackets at the start of a line is the syslog priority, which the journal
    // reads from standard error; 5 is notice.
    ASSERT_TRUE(node.waitFor("<5>qubrix-operator serving network 'lab.test'")) << node.out();
    EXPECT_NE(node.out().find("log: the journal (standard error)"), std::string::npos) << node.out();
    EXPECT_EQ(node.stop(SIGTERM), 0);
    EXPECT_NE(node.out().find("<5>qubrix-operator stopped: "), std::string::npos) << node.out();
    EXPECT_EQ(modeOf(d + "/operator.log"), -1) << "a log file was made";
    struct Case {
        const char* args;
        const char* says;
    } cases[] = {{"--log-target syslog", "bad log target 'syslog': file or journal"},
                 {"--log-target journal --log /tmp/x.log", "takes no --log, --log-files or --stderr"},
                 {"--log-target journal --log-files 3", "takes no --log"},
                 {"--log-target journal --stderr", "takes no --log"}};
    // These combinations are refused while the command line is parsed, before runNode could take
    // the lock or set up a log.
    for (const Case& c : cases) {
        const Outcome r = runProgram("run --dir " + d + " " + c.args);
        EXPECT_EQ(r.status, 2) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
}
