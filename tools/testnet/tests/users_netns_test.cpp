// Several users of one machine, each a normal user of the test's own /etc,
// with the real operator node, daemon, front end and root-owned set-uid TAP
// helpers: a session-info file that another user planted in the shared run
// directory changes nothing for anybody; while one user's session runs,
// another user's status says whose it is and her log-in is refused before
// anything starts; a log-in whose files cannot be written (a full
// ~/.qubrix, a session-info file that cannot be saved) fails, says why and
// leaves nothing running; a VIP that another user's TAP holds is no
// success, and a pool outside the VIP ranges ends the log-in at once, in
// the helpers' words; a failed log-in leaves no daemon for the next start to
// find. Needs root (namespaces, the users); skipped without.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "JprPrivateMounts.h"
#include "JprSkip.h"
#include "JprTestScale.h"
#include "JprWaitFor.h"
#include "QtnTestNet.h"

using jelvan::testsupport::PrivateMounts;
using jelvan::testsupport::scaledMs;
using jelvan::testsupport::waitWithinMs;
using namespace qtn;

namespace {

// The daemon's own limits (40 s joining, 30 s logging in) and margins.
const int kLoginMs = scaledMs(150000);
const int kCommandMs = scaledMs(30000);
const int kEndMs = scaledMs(30000);
const char kAlice[] = "qbx-alice";
const char kEve[] = "qbx-eve";
const char kShared[] = "/run/qubrix/.qubrix-session-info";

// A session-info record as a daemon writes it (type 0xDF; the port, then
// the user, network and location as strings), naming a session of eve's.
std::string plantedRecord() {
    std::string r = std::string("\xDF\x05\x1E\x61", 4);  // port 7777
    for (const std::string& s : {std::string("eve-was-here"), std::string("testnet"), std::string("Eve's")}) {
        r += '\x20';
        r += static_cast<char>(s.size() >> 8);
        r += static_cast<char>(s.size() & 0xFF);
        r += s;
    }
    return r;
}

class SeveralUsers : public ::testing::Test {
protected:
    void SetUp() override {
        JPR_SKIP_UNLESS_ROOT();
        for (const char* p : {"/usr/bin/setpriv", "/usr/sbin/useradd"}) {
            JPR_SKIP_UNLESS_INSTALLED(p);
        }
        // The users, the node and the machine all see the test's own /etc.
        mounts = std::make_unique<PrivateMounts>();
        if (!mounts->entered() || !mounts->privateEtc()) GTEST_SKIP() << mounts->why();
        etcMade = true;
        // The users reach the machine's installation below it.
        work = makeTempDir("/tmp/qbx-users-XXXXXX");
        ASSERT_FALSE(work.empty());
        ASSERT_EQ(runCommand({"chmod", "0755", work}, "", kCommandMs).status, 0);
        ASSERT_TRUE(makeDir(work + "/net", 0755));
        net = std::make_unique<QtnTestNet>(work + "/net", QTN_OPERATOR_PATH, QTN_CLI_PATH, nullptr);
        // Two accounts; the second machine stays unused: both users share the first.
        if (!net->wire({"alice", "eve"})) GTEST_SKIP() << net->why();
        passwords = {randomPassword(), randomPassword()};
        ASSERT_TRUE(net->makeOperator(passwords, {})) << net->why();
        ASSERT_TRUE(net->startNode()) << net->why();
        ASSERT_TRUE(net->setUpMachine(0)) << net->why();
        // The TAP helpers as the install step places them: root's, set-uid.
        const std::string bin = net->machine(0).dir + "/bin";
        ASSERT_TRUE(QtnTestNet::installTapHelpers(bin, QTN_TAP_TOOL_PATH, bin + "/qubrix-tap-config", QTN_DHCPC_PATH));
        for (const char* name : {kAlice, kEve}) ASSERT_NO_FATAL_FAILURE(addUser(name));
    }
    void TearDown() override {
        if (net) {
            for (const char* name : {kAlice, kEve}) {
                if (!daemonsOf(name).empty()) cli(name, {"stop"});
            }
            net->machine(0).unixUser.clear();
            EXPECT_TRUE(net->teardown(HasFailure())) << "left behind in " << work;
        }
        if (etcMade) {
            EXPECT_EQ(mounts->hostAccountsChanged(), "") << "the machine's account files changed";
        }
        mounts.reset();
        if (!work.empty() && !HasFailure()) removeTree(work);
        if (HasFailure() && !work.empty()) std::cerr << "kept for a look: " << work << "\n";
    }

    std::string home(const std::string& name) const { return work + "/home/" + name; }
    // A user as an administrator adds one, with a home of their own (0700).
    void addUser(const std::string& name) {
        const CommandResult r =
            runCommand({"sh", "-c",
                        "install -d -m 0755 \"$1\" && useradd -M -d \"$1/$2\" -s /bin/sh \"$2\" && "
                        "install -d -m 0700 -o \"$2\" -g \"$2\" \"$1/$2\"",
                        "sh", work + "/home", name},
                       "", kCommandMs);
        ASSERT_EQ(r.status, 0) << r.output;
    }
    // What starts in the machine from now on runs as that user (root: "").
    void as(const std::string& name) {
        QtnTestNet::Machine& m = net->machine(0);
        m.unixUser = name;
        m.unixHome = name.empty() ? std::string() : home(name);
    }
    LoginResult logIn(const std::string& name, const std::string& account, const std::string& password) {
        as(name);
        return net->logIn(0, password, kLoginMs, nullptr, account);
    }
    CommandResult cli(const std::string& name, const std::vector<std::string>& args) {
        as(name);
        return net->cli(0, args, kCommandMs);
    }
    // A shell command in the machine (its mounts, its /run) as that user.
    CommandResult shell(const std::string& name, const std::string& script) {
        as(name);
        static int runs = 0;
        const std::string out = work + "/shell-" + std::to_string(++runs) + ".out";
        const Started s = net->startInMachine(0, {"sh", "-c", script}, false, false, out);
        CommandResult r;
        if (s.pid <= 0) return r;
        waitWithinMs([&] { return !isRunning(s.pid, &r.status); }, kCommandMs);
        if (isRunning(s.pid)) stopProcess(s.pid, 1000);
        r.output = readTextFile(out);
        return r;
    }
    // The machine's qubrix daemons of that user that run (a zombie has
    // ended; only its parent has not heard of it yet).
    std::vector<pid_t> daemonsOf(const std::string& name) {
        std::string uid = runCommand({"id", "-u", name}, "", kCommandMs).output;
        while (!uid.empty() && uid.back() == '\n') uid.pop_back();
        std::vector<pid_t> found;
        for (pid_t p : processesInMachine(net->machine(0).init.pid)) {
            const std::string dir = "/proc/" + std::to_string(p);
            if (readTextFile(dir + "/comm") != "qubrix\n") continue;
            const std::string status = readTextFile(dir + "/status");
            if (status.find("\nState:\tZ") != std::string::npos) continue;
            if (status.find("\nUid:\t" + uid + "\t") != std::string::npos) found.push_back(p);
        }
        return found;
    }
    bool machineIdle() { return net->machineIdle(0, kEndMs); }
    std::string daemonLog(const std::string& name) { return lastLines(home(name) + "/.qubrix/qubrix.log", 30); }

    std::unique_ptr<PrivateMounts> mounts;
    bool etcMade = false;
    std::string work;
    std::vector<std::string> passwords;
    std::unique_ptr<QtnTestNet> net;
};

TEST_F(SeveralUsers, APlantedSessionFileChangesNothingAndASecondUserIsToldWhoseSessionRuns) {
    // The shared run directory as a session of anyone's has left it: root's,
    // sticky, everyone's to write. Eve takes the session-info name there first.
    ASSERT_EQ(shell("", "install -d -m 1777 /run/qubrix").status, 0);
    ASSERT_TRUE(writeTextFile(work + "/record", plantedRecord(), 0644));
    ASSERT_EQ(shell(kEve, "cp '" + work + "/record' " + kShared).status, 0);
    const std::string planted = shell("", std::string("stat -c '%U %s' ") + kShared).output;
    ASSERT_EQ(planted, std::string(kEve) + " " + std::to_string(plantedRecord().size()) + "\n");

    // Alice's log-in works fully: online, and her session is hers to see and to stop.
    const LoginResult alice = logIn(kAlice, "alice", passwords[0]);
    ASSERT_TRUE(alice.online) << alice.transcript << "\ndaemon log:\n" << daemonLog(kAlice);
    EXPECT_EQ(alice.status, 0) << alice.transcript;
    CommandResult r = cli(kAlice, {"status"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\tUsername: alice\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("eve-was-here"), std::string::npos) << "another user's record followed:\n" << r.output;

    // Eve is told that another user's session runs; nothing of hers, and no
    // record of the planted file, shows.
    r = cli(kEve, {"status"});
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("another user's (" + std::string(kAlice) + ")"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("No Qubrix process is running"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("eve-was-here"), std::string::npos) << r.output;

    // Her log-in is refused before anything starts: no password asked, no
    // daemon of hers, and alice's session goes on.
    const LoginResult eve = logIn(kEve, "eve", passwords[1]);
    EXPECT_NE(eve.status, 0) << eve.transcript;
    EXPECT_NE(eve.transcript.find("a Qubrix process of another user (" + std::string(kAlice) + ") is running"),
              std::string::npos)
        << eve.transcript;
    EXPECT_EQ(eve.transcript.find("Enter password for "), std::string::npos) << eve.transcript;
    EXPECT_TRUE(daemonsOf(kEve).empty()) << eve.transcript;
    r = cli(kAlice, {"status"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\tUsername: alice\n"), std::string::npos) << r.output;

    // Alice's stop reaches her own daemon, which ends; eve's file is as she left it.
    r = cli(kAlice, {"stop"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(machineIdle()) << "alice's daemon did not end\n" << daemonLog(kAlice);
    EXPECT_EQ(shell("", std::string("stat -c '%U %s' ") + kShared).output, planted);
    EXPECT_EQ(shell("", std::string("cmp -s '") + work + "/record' " + kShared).status, 0);
}

TEST_F(SeveralUsers, ALogInWhoseFilesCannotBeWrittenFailsSaysWhyAndLeavesNothingRunning) {
    // Alice's ~/.qubrix a small file system of its own in the machine; a
    // first log-in fills it with what a session keeps (her machine's key,
    // the datum cache, the logs).
    const std::string dotQubrix = home(kAlice) + "/.qubrix";
    ASSERT_EQ(shell("", "install -d -m 0700 -o " + std::string(kAlice) + " -g " + kAlice + " " + dotQubrix +
                            " && mount -t tmpfs -o size=2m,nr_inodes=256,mode=0700,uid=$(id -u " + kAlice +
                            "),gid=$(id -g " + kAlice + ") tmpfs " + dotQubrix)
                  .status,
              0);
    LoginResult first = logIn(kAlice, "alice", passwords[0]);
    ASSERT_TRUE(first.online) << first.transcript << "\ndaemon log:\n" << daemonLog(kAlice);
    ASSERT_EQ(cli(kAlice, {"stop"}).status, 0);
    ASSERT_TRUE(machineIdle());

    // Full: no byte and no file more fits in it.
    CommandResult r = shell(kAlice, "cd " + dotQubrix + " && rm -f .qubrix-cookie && "
                                    "dd if=/dev/zero of=fill bs=4k 2>/dev/null; i=0; "
                                    "while touch f$i 2>/dev/null; do i=$((i+1)); done; "
                                    "! touch another && ! dd if=/dev/zero of=fill bs=4k count=1 oflag=append "
                                    "conv=notrunc 2>/dev/null");
    ASSERT_EQ(r.status, 0) << r.output;
    LoginResult full = logIn(kAlice, "alice", passwords[0]);
    EXPECT_FALSE(full.online) << full.transcript;
    EXPECT_NE(full.status, 0) << full.transcript;
    EXPECT_NE(full.transcript.find("Login failed: the session cookie cannot be saved to '" + dotQubrix +
                                   "/.qubrix-cookie' (No space left on device)"),
              std::string::npos)
        << full.transcript;
    EXPECT_TRUE(machineIdle()) << "a daemon was left running\n" << full.transcript;

    // Room again, but the name of her session-info file taken by a directory
    // of hers: the daemon cannot save it, so the log-in fails as well.
    ASSERT_EQ(shell("", "umount " + dotQubrix).status, 0);
    ASSERT_EQ(shell(kAlice, "mkdir -p " + dotQubrix + "/.qubrix-session-info/kept").status, 0);
    LoginResult noInfo = logIn(kAlice, "alice", passwords[0]);
    EXPECT_FALSE(noInfo.online) << noInfo.transcript;
    EXPECT_NE(noInfo.status, 0) << noInfo.transcript;
    EXPECT_NE(noInfo.transcript.find("cannot save the session-info file '" + dotQubrix + "/.qubrix-session-info'"),
              std::string::npos)
        << noInfo.transcript << "\ndaemon log:\n" << daemonLog(kAlice);
    EXPECT_TRUE(machineIdle()) << "a daemon was left running\n" << daemonLog(kAlice);

    // With the name free the same log-in works, and its session is found again.
    ASSERT_EQ(shell(kAlice, "rm -r " + dotQubrix + "/.qubrix-session-info").status, 0);
    LoginResult again = logIn(kAlice, "alice", passwords[0]);
    EXPECT_TRUE(again.online) << again.transcript << "\ndaemon log:\n" << daemonLog(kAlice);
    r = cli(kAlice, {"status"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\tUsername: alice\n"), std::string::npos) << r.output;
    EXPECT_EQ(cli(kAlice, {"stop"}).status, 0);
    EXPECT_TRUE(machineIdle());
}

// Another user's TAP holds her usual VIP before she logs in: her log-in is
// no success. It fails at once, saying which interface holds the address,
// with no daemon of hers left; once his TAP has gone she logs in with it.
TEST_F(SeveralUsers, AVipAnotherUsersTapHoldsIsNoSuccess) {
    LoginResult first = logIn(kAlice, "alice", passwords[0]);
    ASSERT_TRUE(first.online) << first.transcript << "\ndaemon log:\n" << daemonLog(kAlice);
    const std::string vip = first.vips;
    ASSERT_FALSE(vip.empty());
    ASSERT_EQ(cli(kAlice, {"stop"}).status, 0);
    ASSERT_TRUE(machineIdle());

    // Eve makes a TAP of her own through the tool, with alice's VIP on it
    // (the range's own netmask), and keeps it open.
    const std::string bin = net->machine(0).dir + "/bin";
    ASSERT_TRUE(copyExecutable(QTN_VTAPIO_PROBE_PATH, bin + "/vtapio_probe"));
    as(kEve);
    const std::string holderOut = work + "/eve-tap.out";
    const Started holder = net->startInMachine(
        0, {bin + "/vtapio_probe", "open", "tap5", vip, std::to_string(QtnTestNet::kVipPrefix), "-"}, false, true,
        holderOut);
    ASSERT_GT(holder.pid, 0);
    ASSERT_TRUE(waitWithinMs([&] { return readTextFile(holderOut).find("READY") != std::string::npos; }, kCommandMs))
        << readTextFile(holderOut);
    const std::string eveTap = shell("", "ip -4 -o addr show dev tap5").output;
    ASSERT_NE(eveTap.find(" " + vip + "/"), std::string::npos) << eveTap;

    LoginResult squatted = logIn(kAlice, "alice", passwords[0]);
    EXPECT_FALSE(squatted.online) << squatted.transcript;
    EXPECT_EQ(squatted.status, 255) << squatted.transcript;
    EXPECT_EQ(squatted.transcript.find("NOTICE: " + vip), std::string::npos) << squatted.transcript;
    // Why: the address, and the interface that holds it.
    EXPECT_NE(squatted.reply.find(vip), std::string::npos) << squatted.transcript;
    EXPECT_NE(squatted.reply.find("tap5"), std::string::npos) << squatted.transcript;
    EXPECT_TRUE(daemonsOf(kAlice).empty()) << "the failure was told before her daemon ended\n" << squatted.transcript;
    // Eve's TAP is as she made it.
    EXPECT_EQ(shell("", "ip -4 -o addr show dev tap5").output, eveTap);

    // His TAP gone, her next log-in (started at once) has her VIP on her own TAP.
    ::close(holder.inFd);
    ASSERT_TRUE(waitWithinMs([&] { return !isRunning(holder.pid); }, kEndMs));
    LoginResult again = logIn(kAlice, "alice", passwords[0]);
    EXPECT_TRUE(again.online) << again.transcript << "\ndaemon log:\n" << daemonLog(kAlice);
    EXPECT_EQ(again.vips, vip);
    const std::string hers = shell("", "ip -4 -o addr show to " + vip).output;
    EXPECT_NE(hers.find(" " + vip + "/"), std::string::npos) << hers;
    EXPECT_EQ(hers.find("tap5"), std::string::npos) << hers;
    EXPECT_EQ(cli(kAlice, {"stop"}).status, 0);
    EXPECT_TRUE(machineIdle());
}

// The network's pool is missing from the machine's VIP ranges: the log-in
// fails as soon as the DHCP helper refuses the lease, with its words (the
// address and the ranges' file), not after the interface's time limit; a
// start right after it finds no daemon running and fails the same way.
TEST_F(SeveralUsers, APoolOutsideTheVipRangesEndsTheLogInAtOnceAndSaysWhy) {
    const std::string ranges = net->machine(0).dir + "/bin/vip-ranges";
    const std::string kept = readTextFile(ranges);
    ASSERT_FALSE(kept.empty());
    ASSERT_TRUE(writeTextFile(ranges, "198.51.100.0/24\n", 0644));
    for (const char* attempt : {"first", "at once again"}) {
        SCOPED_TRACE(attempt);
        LoginResult r = logIn(kAlice, "alice", passwords[0]);
        EXPECT_FALSE(r.online) << r.transcript;
        EXPECT_EQ(r.status, 255) << r.transcript;
        EXPECT_TRUE(r.loggedIn) << r.transcript;
        EXPECT_EQ(r.transcript.find("already running"), std::string::npos) << r.transcript;
        EXPECT_EQ(r.reply.find("Timeout waiting for opening virtual interface"), std::string::npos) << r.transcript;
        EXPECT_NE(r.reply.find("vip-ranges"), std::string::npos) << r.transcript << "\n" << daemonLog(kAlice);
        EXPECT_NE(r.reply.find("203.0.113."), std::string::npos) << "the address leased\n" << r.transcript;
        EXPECT_TRUE(daemonsOf(kAlice).empty()) << "the failure was told before her daemon ended\n" << r.transcript;
    }
    ASSERT_TRUE(writeTextFile(ranges, kept, 0644));
    LoginResult ok = logIn(kAlice, "alice", passwords[0]);
    EXPECT_TRUE(ok.online) << ok.transcript << "\ndaemon log:\n" << daemonLog(kAlice);
    EXPECT_EQ(cli(kAlice, {"stop"}).status, 0);
    EXPECT_TRUE(machineIdle());
}

}  // namespace

// A program of eve's merely named like the daemon (a copy of sleep) keeps
// nobody out: alice's log-in works, her VIP on her own TAP; while her real
// session runs, eve is still told whose it is.
TEST_F(SeveralUsers, AProgramNamedLikeTheDaemonKeepsNobodyOut) {
    const CommandResult started =
        shell(kEve, "cp /bin/sleep \"$HOME/qubrix\" && setsid \"$HOME/qubrix\" 600 </dev/null >/dev/null 2>&1 & echo $!");
    ASSERT_EQ(started.status, 0) << started.output;
    const std::string pid = started.output.substr(0, started.output.find('\n'));
    ASSERT_FALSE(pid.empty());
    ASSERT_TRUE(waitWithinMs([&] { return !daemonsOf(kEve).empty(); }, kCommandMs)) << "eve's program did not start";

    const LoginResult alice = logIn(kAlice, "alice", passwords[0]);
    EXPECT_TRUE(alice.online) << alice.transcript << "\ndaemon log:\n" << daemonLog(kAlice);
    EXPECT_EQ(alice.status, 0) << alice.transcript;
    EXPECT_EQ(alice.transcript.find("a Qubrix process of another user"), std::string::npos) << alice.transcript;
    // Her real session, once eve's program is gone, is one eve is told of.
    EXPECT_EQ(shell(kEve, "kill " + pid).status, 0);
    EXPECT_TRUE(waitWithinMs([&] { return daemonsOf(kEve).empty(); }, kCommandMs));
    if (alice.online) {
        CommandResult r = cli(kEve, {"status"});
        EXPECT_NE(r.output.find("another user's (" + std::string(kAlice) + ")"), std::string::npos) << r.output;
        const LoginResult eve = logIn(kEve, "eve", passwords[1]);
        EXPECT_NE(eve.status, 0) << eve.transcript;
        EXPECT_NE(eve.transcript.find("a Qubrix process of another user (" + std::string(kAlice) + ") is running"),
                  std::string::npos)
            << eve.transcript;
        EXPECT_EQ(cli(kAlice, {"stop"}).status, 0);
    }
    EXPECT_TRUE(machineIdle()) << daemonLog(kAlice);
}
