// Log-ins on a qubrix network in namespaces, with the real operator node,
// the real daemon and the real front ends: how far a log-in gets, what a
// wrong password, duplicated account records and a stopped operator node
// give, the order in which the daemon starts and stops its facades, and a
// second log-in in one daemon. Needs root (skipped without).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "JprSkip.h"
#include "JprTestDir.h"
#include "JprTestScale.h"
#include "JprWaitFor.h"
#include "QtnTestNet.h"

using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::scaledMs;
using jelvan::testsupport::waitWithinMs;
using namespace qtn;

namespace {

// The daemon's own limits (40 s joining, 30 s logging in) and margins: a
// log-in that runs past this is a hang.
const int kLoginDeadlineMs = scaledMs(150000);
const int kDaemonEndMs = scaledMs(30000);
// A join's limit that a stopped node runs out, set in the daemon's environment.
const int kShortJoiningLimitMs = scaledMs(6000) > 40000 ? 40000 : scaledMs(6000);
// The main job: the operator's set-up, two log-ins and the teardown.
const int kMainJobMs = scaledMs(600000);
const std::vector<std::string> kNews = {"first news of the lab", "second news of the lab"};

// Where each text first appears in text; npos for a missing one.
std::vector<std::size_t> positionsIn(const std::string& text, const std::vector<std::string>& needles) {
    std::vector<std::size_t> at;
    for (const auto& n : needles) at.push_back(text.find(n));
    return at;
}

void expectInOrder(const std::string& text, const std::vector<std::string>& needles) {
    const auto at = positionsIn(text, needles);
    for (std::size_t i = 0; i < at.size(); ++i) {
        ASSERT_NE(at[i], std::string::npos) << "missing: " << needles[i];
        if (i > 0) {
            EXPECT_LT(at[i - 1], at[i]) << needles[i - 1] << " before " << needles[i];
        }
    }
}

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

class LoginLab : public ::testing::Test {
protected:
    void SetUp() override {
        JPR_SKIP_UNLESS_ROOT();
        work = JprTestDir::fresh("lab");
        net = std::make_unique<QtnTestNet>(work, QTN_OPERATOR_PATH, QTN_CLI_PATH, nullptr);
        if (!net->wire({"alice"})) GTEST_SKIP() << net->why();
        password = randomPassword();
        ASSERT_TRUE(net->makeOperator({password}, kNews)) << net->why();
    }
    void start() {
        ASSERT_TRUE(net->startNode()) << net->why();
        ASSERT_TRUE(net->setUpMachine(0)) << net->why();
    }
    void TearDown() override {
        if (net) {
            EXPECT_TRUE(net->teardown(HasFailure())) << "left behind in " << work;
        }
    }
    std::string daemonLog() { return readTextFile(net->daemonLog(0)); }
    // One log-in with qubrix-cli, a whole run of the daemon to its end.
    void logInToItsEnd(int i) {
        SCOPED_TRACE("log-in " + std::to_string(i));
        const LoginResult r = net->logIn(0, password, kLoginDeadlineMs);
        ASSERT_TRUE(r.loggedIn) << r.transcript;
        ASSERT_TRUE(net->machineIdle(0, kDaemonEndMs)) << "the daemon did not end";
    }

    // A daemon that a front end of the test started without daemon mode: a
    // log-in that falls back leaves it running, up on the network.
    void startHeldDaemon() {
        daemon = net->startInMachine(0, {net->machine(0).dir + "/bin/qubrix", "-p", "7777"}, false, false,
                                     daemonOut());
        ASSERT_GT(daemon.pid, 0);
        fe = net->startInMachine(0, {QTN_FRONTEND_PATH, "7777"}, false, true, net->machine(0).dir + "/fe.out");
        ASSERT_TRUE(waitHeard("connected", 1)) << heard();
    }
    std::string daemonOut() const { return net->machine(0).dir + "/daemon.out"; }
    std::string heard() const { return readTextFile(net->machine(0).dir + "/fe.out"); }
    bool waitHeard(const std::string& text, std::size_t times) const {
        return waitWithinMs([&] { return count(heard(), text) >= times; }, kLoginDeadlineMs);
    }
    std::string attachLine(const std::string& pw) const {
        return "attach " + net->machine(0).dir + "/bin/networks testnet alice " + pw;
    }
    void tell(const std::string& line) { ASSERT_TRUE(writeAll(fe.inFd, line + "\n")); }
    // Ends the daemon with an exit order; nothing of it stays in the machine.
    void exitDaemon() {
        tell("exit");
        // Where the daemon stopped, when it did not end: its last log lines.
        EXPECT_TRUE(waitHeard("status 12", 1)) << heard() << "\nthe daemon's last lines:\n"
                                               << lastLines(net->daemonLog(0), 40);
        closeFd(fe.inFd);
        const bool idle = net->machineIdle(0, kDaemonEndMs);
        std::string left;
        for (pid_t pid : processesInMachine(net->machine(0).init.pid)) {
            left += readTextFile("/proc/" + std::to_string(pid) + "/cmdline") + "\n";
        }
        EXPECT_TRUE(idle) << "still running:\n" << left;
    }

    std::string work, password;
    std::unique_ptr<QtnTestNet> net;
    Started daemon, fe;
};

TEST_F(LoginLab, TheRightPasswordLogsInAndShowsTheNewsUntilTheVirtualInterface) {
    start();
    const LoginResult r = net->logIn(0, password, kLoginDeadlineMs);
    EXPECT_TRUE(r.joined) << r.transcript;
    EXPECT_TRUE(r.loggedIn) << r.transcript;
    // No TAP helpers lie beside this machine's daemon: the log-in ends at
    // the virtual interface, which says so.
    EXPECT_TRUE(r.noInterface) << r.transcript;
    EXPECT_EQ(r.status, 255);
    expectInOrder(r.transcript, {"[20%] joining the network", "[40%] network joined; logging in",
                                 "[60%] logged in; opening the virtual network interface"});
    // Each news item once, as a notice, before the log-in's end was told.
    std::vector<std::string> news = r.news, want = kNews;
    std::sort(news.begin(), news.end());
    EXPECT_EQ(news, want) << r.transcript;
    for (const auto& item : kNews) EXPECT_LT(r.transcript.find(item), r.transcript.find("[60%]"));

    ASSERT_TRUE(net->machineIdle(0, kDaemonEndMs)) << "the daemon did not end";
    const std::string log = daemonLog();
    EXPECT_NE(log.find("authenticating User alice ...."), std::string::npos);
    EXPECT_NE(log.find("done checking User alice ...."), std::string::npos);
    // The facades in the order of a start, then of a stop.
    expectInOrder(log, {"JCERT subsystem is started.", "PIF subsystem is started", "JOIN subsystem is started",
                        "established connection with Peers", "DhtCmd subsystem is started",
                        "KACHE subsystem is started", "authenticating User alice"});
    expectInOrder(log, {"detaching from Qubrix Network", "shutting down KACHE subsystem...",
                        "shutting down DhtCmd subsystem...", "shutting down JOIN subsystem...",
                        "shutting down JCERT subsystem...", "shutting down PIF subsystem..."});
}

TEST_F(LoginLab, AWrongPasswordIsRefusedWithTheReasonAndAFailingExit) {
    start();
    const LoginResult r = net->logIn(0, "not-" + password, kLoginDeadlineMs);
    EXPECT_TRUE(r.joined) << r.transcript;
    EXPECT_FALSE(r.loggedIn) << r.transcript;
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.transcript.find("WARNING: Cannot Sign In:\r\nWrong Username or Password for user\r\n'alice.testnet'"),
              std::string::npos)
        << r.transcript;
    EXPECT_NE(daemonLog().find("Login Failed: Cannot Sign In:"), std::string::npos);
}

TEST_F(LoginLab, DuplicatedAccountRecordsAreAnInternalErrorNamingBothHITs) {
    // A second account record under alice's name, with the same password,
    // made beside the operator's own before the node serves.
    const CommandResult dup = runCommand({QTN_DUP_ACCOUNT_PATH, net->operatorDir(), "alice"}, password + "\n", 120000);
    ASSERT_EQ(dup.status, 0) << dup.output;
    start();
    const LoginResult r = net->logIn(0, password, kLoginDeadlineMs);
    EXPECT_FALSE(r.loggedIn) << r.transcript;
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.transcript.find("ERROR: Internal Error:\r\nDuplicated Account Records are found for user\r\n"
                                "'alice.testnet'. (2)"),
              std::string::npos)
        << r.transcript;
    const std::string log = daemonLog();
    const std::size_t at = log.find(", HITs: ");
    ASSERT_NE(at, std::string::npos) << log;
    // Both records' HITs: 32 hexadecimal digits each, separated by a blank.
    const std::string hits = log.substr(at + 8, 66);
    EXPECT_EQ(std::count_if(hits.begin(), hits.end(), ::isxdigit), 64) << hits;
}

TEST_F(LoginLab, AStoppedOperatorNodeFailsTheLogInWithItsMessage) {
    // The join's limit shortened from the built-in 40 s: what is tested is
    // the message and the front end's end, not the length of the wait.
    net->machine(0).env = {"QUBRIX_JOINING_LIMIT_MS=" + std::to_string(kShortJoiningLimitMs)};
    start();
    net->stopNode();
    const LoginResult r = net->logIn(0, password, kLoginDeadlineMs);
    // The front end ended by itself, with the back end's reason.
    EXPECT_NE(r.status, -1) << "still waiting at the deadline:\n" << r.transcript;
    EXPECT_EQ(r.status, 255);
    EXPECT_FALSE(r.joined);
    EXPECT_NE(r.transcript.find("ERROR: Timeout waiting for connecting to network"), std::string::npos)
        << r.transcript;
    // Each step as it happened: the seed contacted, before the reply.
    const std::string seed = "contacting seed " + net->nodeAddress(0) + ":";
    const std::size_t contacted = r.transcript.find(seed);
    EXPECT_NE(contacted, std::string::npos) << r.transcript;
    EXPECT_LT(contacted, r.transcript.find("ERROR: Timeout waiting for connecting to network")) << r.transcript;
    // After it, which network was tried through which seed, and that no
    // other network is there to name (never the same one as an example).
    EXPECT_NE(r.transcript.find("The network tried was 'testnet', through its seed " + net->nodeAddress(0) + ":"),
              std::string::npos)
        << r.transcript;
    EXPECT_NE(r.transcript.find("; no other network is installed here; without QUBRIX_NETWORK the built-in one is "
                                "used"),
              std::string::npos)
        << r.transcript;
    EXPECT_EQ(r.transcript.find("QUBRIX_NETWORK=testnet"), std::string::npos) << r.transcript;
    EXPECT_TRUE(net->machineIdle(0, kDaemonEndMs));
    EXPECT_NE(daemonLog().find("QUBRIX_JOINING_LIMIT_MS: a join fails after " +
                               std::to_string(kShortJoiningLimitMs) + " ms (a test setting)"),
              std::string::npos);
}

// While a log-in is still joining (the operator node stopped, so the join
// lasts its whole limit), `qubrix-cli status` says that the log-in has not
// finished, not that a file is missing: a session not to use yet (255).
TEST_F(LoginLab, StatusDuringAJoinSaysTheLogInHasNotFinished) {
    // Long enough for the status asked at the first progress line to find
    // the join still running, however slow the machine.
    net->machine(0).env = {"QUBRIX_JOINING_LIMIT_MS=" + std::to_string(std::min(40000, scaledMs(20000)))};
    start();
    net->stopNode();
    CommandResult status;
    const LoginResult r = net->logIn(0, password, kLoginDeadlineMs, [&](const std::string& line) {
        if (status.status == -1 && line.find("[20%] joining the network") != std::string::npos) {
            status = net->cli(0, {"status"}, kDaemonEndMs);
        }
    });
    EXPECT_FALSE(r.joined) << r.transcript;
    EXPECT_EQ(status.status, 255) << status.output;
    const std::string said =
        "Qubri process is running on local system, but it is not online yet: its log-in has not finished (the "
        "session info file at '";
    const std::string end = "/.qubrix-session-info' is written once it is online).\n";
    EXPECT_EQ(status.output.rfind(said, 0), 0u) << status.output;
    EXPECT_TRUE(status.output.size() > end.size() &&
                status.output.compare(status.output.size() - end.size(), end.size(), end) == 0)
        << status.output;
    EXPECT_TRUE(net->machineIdle(0, kDaemonEndMs));
}

TEST_F(LoginLab, OneDaemonLogsInAgainAfterALogoutAndChecksThePasswordEachTime) {
    start();
    startHeldDaemon();
    // First log-in: up to the virtual interface, then back to 4 (network up).
    tell(attachLine(password));
    ASSERT_TRUE(waitHeard("status 6", 1)) << heard();
    ASSERT_TRUE(waitHeard("status 4", 1)) << heard();
    // Logged out: the user is gone, the network stays.
    tell("logout");
    ASSERT_TRUE(waitHeard("event 2: logoff: not logged in", 1)) << heard();
    // The same daemon checks the password again: a wrong one is refused.
    tell(attachLine("not-" + password));
    ASSERT_TRUE(waitHeard("event 4: Cannot Sign In:", 1)) << heard();
    ASSERT_TRUE(waitHeard("status 4", 2)) << heard();
    // And the right one logs in again, with the news again.
    tell(attachLine(password));
    ASSERT_TRUE(waitHeard("status 6", 2)) << heard();
    ASSERT_TRUE(waitHeard("status 4", 3)) << heard();
    for (const auto& item : kNews) EXPECT_EQ(count(heard(), "event 3: " + item), 2u) << heard();
    EXPECT_TRUE(isRunning(daemon.pid)) << "the daemon ended: " << readTextFile(daemonOut());
    const std::string log = daemonLog();
    EXPECT_EQ(count(log, "done checking User alice"), 2u);
    // One join for all three log-ins.
    EXPECT_EQ(count(log, "JOIN subsystem is started"), 1u);
    exitDaemon();
}

TEST_F(LoginLab, AnOperatorNodeThatStopsAfterTheJoinFailsTheNextLogInWithItsMessage) {
    start();
    startHeldDaemon();
    tell(attachLine(password));
    ASSERT_TRUE(waitHeard("status 6", 1)) << heard();
    ASSERT_TRUE(waitHeard("status 4", 1)) << heard();
    net->stopNode();
    // The network object is still up: the account's look-up finds no DHT
    // and gives up within its own bound, well inside the session's.
    tell(attachLine(password));
    ASSERT_TRUE(waitHeard("status 5", 2)) << heard();
    ASSERT_TRUE(waitHeard("event 4: Cannot Sign In:", 1)) << heard();
    EXPECT_NE(heard().find("Network error while querying for 'alice.testnet'"), std::string::npos) << heard();
    EXPECT_EQ(count(heard(), "Timeout waiting for login to finish"), 0u) << heard();
    exitDaemon();
}

// Ten log-ins, each a daemon's whole run (join, base exchange with the node,
// the account, the news, the fall-back at the virtual interface, the exit),
// against one node whose log keeps its warnings and errors only: none is
// left that is not about a real fault. The daemon's own exits are clean too.
TEST_F(LoginLab, TenLogInsLeaveNoWarningOrErrorInTheOperatorsLog) {
    ASSERT_TRUE(net->startNode({"--log-level", "200"})) << net->why();
    ASSERT_TRUE(net->setUpMachine(0)) << net->why();
    constexpr int kLogIns = 10;
    for (int i = 1; i <= kLogIns; ++i) ASSERT_NO_FATAL_FAILURE(logInToItsEnd(i));
    // Lines the node may write at warning or error level that name a real
    // fault of a peer, each with its reason (none is expected of these peers).
    const std::vector<std::string> allowed = {};
    std::istringstream lines(readTextFile(net->operatorDir() + "/operator.log"));
    std::string unexpected;
    for (std::string l; std::getline(lines, l);) {
        if (l.empty()) continue;
        bool ok = false;
        for (const auto& a : allowed) ok = ok || l.find(a) != std::string::npos;
        if (!ok) unexpected += l + "\n";
    }
    EXPECT_TRUE(unexpected.empty()) << "warnings and errors of the node:\n" << unexpected;
    // A normal exit of the daemon refuses no state move and no stop.
    const std::string log = daemonLog();
    EXPECT_EQ(count(log, "done checking User alice"), static_cast<std::size_t>(kLogIns));
    EXPECT_EQ(count(log, "illegal state update"), 0u);
    EXPECT_EQ(count(log, "check if state flow can be relaxed"), 0u);
    EXPECT_EQ(count(log, "incorrect status before shutdown"), 0u);
}

// A machine keeps its identity across starts: five starts of the daemon,
// each logged in and held until it knows its host certificate (signed by
// the node's auto-certify at the first start, found in the DHT at the
// others), are one machine to the node: one HIT, one certificate datum; and
// its key stays the user's alone. A new identity per start would leave five.
TEST_F(LoginLab, FiveLogInsLeaveOneCertificateAndOneIdentityOnTheNode) {
    start();
    constexpr std::size_t kStarts = 5;
    const std::string keyFile = net->homeOf(0) + "/.qubrix/testnet/machine-key.xml";
    std::string hit;
    for (std::size_t i = 1; i <= kStarts; ++i) {
        SCOPED_TRACE("start " + std::to_string(i));
        std::remove((net->machine(0).dir + "/fe.out").c_str());
        startHeldDaemon();
        tell(attachLine(password));
        ASSERT_TRUE(waitHeard("status 6", 1)) << heard();
        ASSERT_TRUE(waitHeard("status 4", 1)) << heard();
        const std::string log = daemonLog();
        const std::size_t at = log.find("machine identity ");
        ASSERT_NE(at, std::string::npos) << log;
        if (hit.empty()) hit = log.substr(at + 17, 32);
        // Held until it knows its certificate: the node has seen it and certified it (or had).
        waitWithinMs([&] { return count(daemonLog(), "JCert for " + hit) >= i; }, kLoginDeadlineMs);
        ASSERT_GE(count(daemonLog(), "JCert for " + hit), i) << lastLines(net->daemonLog(0), 40);
        if (i == 1) {
            // The running node's status counts the machine's association and its certificate.
            // (Rewritten every few seconds: the first look may predate the certificate.)
            const auto counted = [](const CommandResult& r) {
                return r.output.find("associations: 1\n") != std::string::npos &&
                       r.output.find("machines certified: 1 (1 certificate datums)") != std::string::npos;
            };
            CommandResult st;
            const auto status = [&] {
                return runCommand({QTN_OPERATOR_PATH, "status", "--dir", net->operatorDir()}, "", 60000);
            };
            waitWithinMs([&] { return counted(st = status()); }, kLoginDeadlineMs);
            EXPECT_EQ(st.status, 0) << st.output;
            EXPECT_NE(st.output.find("associations: 1\n"), std::string::npos) << st.output;
            EXPECT_NE(st.output.find("machines certified: 1 (1 certificate datums)"), std::string::npos) << st.output;
        }
        exitDaemon();
    }
    const std::string log = daemonLog();
    EXPECT_EQ(count(log, "machine identity " + hit + " kept in '" + keyFile + "'"), 1u) << log;
    EXPECT_EQ(count(log, "machine identity " + hit + " from '" + keyFile + "'"), kStarts - 1);
    EXPECT_EQ(count(log, "machine identity "), kStarts) << "another identity";
    struct stat sb {};
    ASSERT_EQ(::stat(keyFile.c_str(), &sb), 0) << keyFile;
    EXPECT_EQ(sb.st_mode & 07777, 0600u);
    EXPECT_EQ(sb.st_uid, ::geteuid());
    EXPECT_NE(readTextFile(keyFile).find("HIT=\"" + hit + "\""), std::string::npos);
    // The node certified that one machine once: its store, read with the node stopped.
    net->stopNode();
    const CommandResult status = runCommand({QTN_OPERATOR_PATH, "status", "--dir", net->operatorDir()}, "", 60000);
    EXPECT_EQ(status.status, 4) << status.output;
    EXPECT_NE(status.output.find("machines certified: 1 (1 certificate datums)"), std::string::npos) << status.output;
    EXPECT_EQ(count(readTextFile(net->operatorDir() + "/operator.log"), "auto-certified "), 1u);
}

// The main job as README's first command runs it, to its end.
TEST(MainJob, OnceRunsToTheEndAndLeavesNothingBehind) {
    JPR_SKIP_UNLESS_ROOT();
    const std::string parent = JprTestDir::fresh("mainjob");
    const CommandResult r = runCommand({QTN_TESTNET_PATH, "--once", "--work-dir", parent}, "", kMainJobMs);
    EXPECT_EQ(r.status, 0) << r.output;
    // The VIPs the node's DHCP leased, as the log-ins told them.
    const auto leased = [&r](const std::string& who) {
        const std::string head = "[" + who + "] online; VIP ";
        const std::size_t at = r.output.find(head);
        if (at == std::string::npos) return std::string();
        const std::size_t from = at + head.size();
        return r.output.substr(from, r.output.find(' ', from) - from);
    };
    const std::string a = leased("alice"), b = leased("bob");
    EXPECT_EQ(a.rfind("203.0.113.", 0), 0u) << r.output;
    EXPECT_EQ(b.rfind("203.0.113.", 0), 0u) << r.output;
    EXPECT_NE(a, b);
    for (const std::string& step :
         {std::string("network up: the operator node serves on 198.51.100.1"),
          std::string("leases VIPs from 203.0.113.128/25"), std::string("[alice] machine joined"),
          std::string("[alice] alice logged in as alice.testnet"), std::string("[alice] news: "),
          std::string("[alice] virtual network interface open"),
          "[alice] online; VIP " + a + " from the operator node's DHCP", std::string("[bob] bob logged in"),
          "[bob] online; VIP " + b + " from the operator node's DHCP", std::string("[alice] qubrix-cli buddy invite bob"),
          std::string("[alice] bob is invited (pending); qubrix-cli buddy list:\nMy Buddy List:\n    +--- bob (pending)\n"),
          std::string("[bob] alice's invitation waits for bob; qubrix-cli buddy list:\nMy Buddy List:\n    +--- alice (waiting)\n"),
          std::string("[bob] qubrix-cli buddy accept alice"),
          std::string("[alice] bob and his machine online; qubrix-cli buddy list:\nMy Buddy List:\n    +--- bob \n    |     +--- "),
          std::string("[bob] alice and her machine online; qubrix-cli buddy list:\nMy Buddy List:\n    +--- alice \n    |     +--- "),
          "[alice] ping bob (" + b + ") over the overlay: ",
          "[bob] ping alice (" + a + ") over the overlay: ",
          "alice's (" + a + ") and bob's (" + b + ") machines reach each other's VIPs",
          std::string("removed the namespaces")}) {
        EXPECT_NE(r.output.find(step), std::string::npos) << step << "\n" << r.output;
    }
    // Nothing of the run is left: its directory, namespaces or processes.
    const std::size_t at = r.output.find("work directory ");
    ASSERT_NE(at, std::string::npos);
    const std::string work = r.output.substr(at + 15, r.output.find('\n', at) - at - 15);
    EXPECT_TRUE(readTextFile(work + "/operator/operator.xml").empty()) << work;
    EXPECT_FALSE(::access(work.c_str(), F_OK) == 0) << work;
    EXPECT_TRUE(processesMentioning(work).empty());
    const std::size_t ns = r.output.find("namespaces qt");
    ASSERT_NE(ns, std::string::npos);
    const std::string prefix = r.output.substr(ns + 11, r.output.find('{', ns) - ns - 11);
    EXPECT_TRUE(QtnLab::namespacesWithPrefix(prefix).empty()) << prefix;
}

TEST(MainJob, RefusesWithAClearMessageWhenNotRoot) {
    JPR_SKIP_UNLESS_ROOT();
    const CommandResult r =
        runCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", QTN_TESTNET_PATH, "--once"}, "",
                   60000);
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_NE(r.output.find("qubrix-testnet: must run as root"), std::string::npos) << r.output;
}

}  // namespace
