// qubrix-operator from the outside: usage, each command's errors and exit
// codes, add-user with a password from a pipe and from a pseudo-terminal,
// and run: a wrong database, an unreadable key or an address it cannot bind
// exits 1, SIGUSR1 logs the stats line, SIGTERM stops it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "JprTestNetns.h"
#include "QopTestKit.h"

namespace {

using Outcome = qoptest::Ran;

// Runs the program with a shell-quoted argument line; stdin from input.
Outcome runProgram(const std::string& args, const std::string& input = "") {
    const std::string dir = qoptest::freshDir("cli-io");
    std::ofstream(dir + "/in") << input;
    return qoptest::runShell(std::string(QOP_PROGRAM) + " " + args + " < " + dir + "/in");
}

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
    static const std::string dir = [] {
        const std::string d = qoptest::freshDir("cli-net") + "/op";
        const Outcome r =
            runProgram("init --dir " + d + " --network lab.test --address 127.0.0.1 --udp-port 4433 --key-bits 1024");
        EXPECT_EQ(r.status, 0) << r.out;
        return d;
    }();
    return dir;
}

class PrivateNetwork : public ::testing::Environment {
public:
    void SetUp() override { jelvan::testsupport::enterPrivateNetwork(); }
};
::testing::Environment* const gPrivateNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

}  // namespace

TEST(QopCli, UsageAndUsageErrors) {
    struct Case {
        const char* args;
        int status;
        const char* says;
    } cases[] = {
        {"--help", 0, "Usage: qubrix-operator COMMAND"},
        {"run --help", 0, "Exit status: 0 done, 1 failed, 2 usage error, 3 exists already."},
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
    };
    for (const Case& c : cases) {
        const Outcome r = runProgram(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
}

TEST(QopCli, CommandsOnANetwork) {
    const std::string& d = network();
    Outcome r = runProgram("init --dir " + d + " --network lab.test --address 198.51.100.9");
    EXPECT_EQ(r.status, 3) << r.out;
    r = runProgram("add-user --dir " + d + " alice", "wonderland\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("account 'alice.lab.test' added"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("wonderland"), std::string::npos) << "the password is never shown";
    r = runProgram("add-user --dir " + d + " alice", "wonderland\n");
    EXPECT_EQ(r.status, 3) << r.out;
    r = runProgram("add-user --dir " + d + " bob", "");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("no password given"), std::string::npos) << r.out;
    r = runProgram("certify --dir " + d + " 80A15EED0000000100000002000000AB --days 5");
    EXPECT_EQ(r.status, 0) << r.out;
    r = runProgram("certify --dir " + d + " NOTAHIT");
    EXPECT_EQ(r.status, 2) << r.out;
    r = runProgram("news --dir " + d + " 'welcome to the lab'");
    EXPECT_EQ(r.status, 0) << r.out;
    r = runProgram("certify --dir " + d + "/missing 80A15EED0000000100000002000000AB");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("operator.xml"), std::string::npos) << r.out;
    EXPECT_EQ(readAll(d + "/operator.log").find("wonderland"), std::string::npos);
}

TEST(QopCli, AddUserReadsThePasswordFromATerminalWithoutEcho) {
    const std::string& d = network();
    int master = -1;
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
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            char buf[512];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;  // the program ended
            seen.append(buf, static_cast<std::size_t>(n));
        }
        if (!sent && seen.find("Password for carol.lab.test: ") != std::string::npos) {
            const std::string pw = "tty-secret\n";
            ASSERT_EQ(::write(master, pw.data(), pw.size()), static_cast<ssize_t>(pw.size()));
            sent = true;
        }
    }
    int st = 0;
    // A program still waiting well after the deadline fails the test instead of hanging it.
    pid_t ended = 0;
    for (int i = 0; i < 100 && (ended = ::waitpid(child, &st, WNOHANG)) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &st, 0);
        ADD_FAILURE() << "add-user still running after 60 s; it printed:\n" << seen;
    }
    ::close(master);
    ASSERT_TRUE(sent) << seen;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << seen;
    EXPECT_NE(seen.find("account 'carol.lab.test' added"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("tty-secret"), std::string::npos) << "echoed: " << seen;
}

TEST(QopCli, RunChecksItsDatabaseAndKeysAndStopsOnSigterm) {
    const std::string& d = network();
    Outcome r = runProgram("run --dir " + d + " --db " + d + "/nowhere/store.db");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("cannot open database"), std::string::npos) << r.out;
    std::ofstream(d + "/text.db") << "no database here, only words of text\n";
    r = runProgram("run --dir " + d + " --db " + d + "/text.db");
    EXPECT_EQ(r.status, 1) << r.out;

    // A copy of the network whose news key is unreadable.
    const std::string bad = qoptest::freshDir("cli-badkey") + "/op";
    ASSERT_EQ(std::system(("cp -a " + d + " " + bad).c_str()), 0);
    std::ofstream(bad + "/keys/news.key") << "<mykey name=\"news\">garbage</mykey>";
    r = runProgram("run --dir " + bad);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("news.key"), std::string::npos) << r.out;

    // An address that is not this host's: it cannot serve there.
    const std::string away = qoptest::freshDir("cli-away") + "/op";
    r = runProgram("init --dir " + away + " --network away.test --address 198.51.100.9 --key-bits 1024");
    ASSERT_EQ(r.status, 0) << r.out;
    r = runProgram("run --dir " + away);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("cannot serve on 198.51.100.9 (udp 443, tcp 0)"), std::string::npos) << r.out;

    const std::string log = qoptest::freshDir("cli-run") + "/operator.log";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(QOP_PROGRAM, QOP_PROGRAM, "run", "--dir", d.c_str(), "--log", log.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool serving = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!serving && std::chrono::steady_clock::now() < deadline) {
        serving = readAll(log).find("qubrix-operator serving network 'lab.test'") != std::string::npos;
        if (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(serving) << readAll(log);
    // SIGUSR1 asks for the stats line, twice two lines, and stops nothing.
    const auto statsLines = [&log] {
        const std::string text = readAll(log);
        std::size_t n = 0;
        for (std::size_t at = text.find("stats saves="); at != std::string::npos; at = text.find("stats saves=", at + 1))
            ++n;
        return n;
    };
    for (std::size_t want = 1; want <= 2; ++want) {
        ::kill(child, SIGUSR1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (statsLines() < want && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(statsLines(), want) << readAll(log);
    }
    int st = 0;
    EXPECT_EQ(::waitpid(child, &st, WNOHANG), 0) << "SIGUSR1 ended the node";
    const std::string text = readAll(log);
    const std::size_t line = text.rfind("stats saves=");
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
        for (int i = 10; i < 15; ++i) std::ofstream(dir + "/operator_2001-Jan-01 00:00:" + std::to_string(i) + ".log");
    }
    ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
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
    const mode_t savedMask = ::umask(022);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(QOP_PROGRAM, QOP_PROGRAM, "run", "--dir", d.c_str(), "--log", log.c_str(), "--log-files", "2",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::umask(savedMask);
    ASSERT_GE(child, 0);
    bool serving = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!serving && std::chrono::steady_clock::now() < deadline) {
        serving = readAll(log).find("qubrix-operator serving network 'lab.test'") != std::string::npos;
        if (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(child, SIGTERM);
    int st = 0;
    ::waitpid(child, &st, 0);
    ASSERT_TRUE(serving) << readAll(log);
    const std::vector<std::string> kept = rotated();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], "operator_2001-Jan-01 00:00:14.log");  // the newest of the old ones
    struct stat sb;
    ASSERT_EQ(::stat((dir + "/" + kept[1]).c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u) << kept[1];
    EXPECT_GT(sb.st_size, 1048576);
    ASSERT_EQ(::stat(log.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
}
