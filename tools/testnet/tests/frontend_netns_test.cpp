// The test network's parts for the app services, with real programs in
// namespaces: the test front end's orders reach the real daemon's front-end
// agent with the session's cookie (and a front end without it is refused
// for each), a machine's desktop (Xvfb) has its size and is the daemon's
// DISPLAY, the app programs lie beside a machine's daemon, and a page server
// in one machine answers another. Needs root (skipped without).
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "JprSkip.h"
#include "JprTestDir.h"
#include "JprTestScale.h"
#include "JprWaitFor.h"
#include "QtnOrder.h"
#include "QtnTestNet.h"
#include "QtnText.h"
#include "qtn_fe_driver.h"

using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::scaledMs;
using jelvan::testsupport::waitWithinMs;
using namespace qtn;

// Named: the test programs are built as one unit with the other tests here.
namespace fenet {

const int kLoginDeadlineMs = scaledMs(150000);
const int kHeardMs = scaledMs(60000);
const int kDesktopMs = scaledMs(30000);
// Buddy changes travel as pushed datums; generous for a busy machine.
const int kListMs = scaledMs(120000);
const std::string kRemoteDesktop = "8081248D5EE910378A606C80870C888C";
const std::string kSomeUser = "20010010000000000000000000000ABC";
const std::string kSomeMachine = "20010010000000000000000000000DEF";

class FrontendLab : public ::testing::Test {
protected:
    void SetUp() override {
        JPR_SKIP_UNLESS_ROOT();
        work = JprTestDir::fresh("felab");
        net = std::make_unique<QtnTestNet>(work, QTN_OPERATOR_PATH, QTN_CLI_PATH, nullptr);
        if (!net->wire({"alice", "bob"})) GTEST_SKIP() << net->why();
        passwords = {randomPassword(), randomPassword()};
        ASSERT_TRUE(net->makeOperator(passwords, {})) << net->why();
    }
    void TearDown() override {
        if (net) {
            EXPECT_TRUE(net->teardown(HasFailure())) << "left behind in " << work;
        }
    }
    // A front end on alice's daemon; its output in the file named by tag.
    Started frontend(const std::string& tag) {
        Started fe = net->startInMachine(0, {QTN_FRONTEND_PATH, "7777"}, false, true, heardPath(tag));
        EXPECT_GT(fe.pid, 0);
        EXPECT_TRUE(waitHeard(tag, "connected", 1)) << heard(tag);
        return fe;
    }
    std::string heardPath(const std::string& tag) const { return net->machine(0).dir + "/" + tag + ".out"; }
    std::string heard(const std::string& tag) const { return readTextFile(heardPath(tag)); }
    bool waitHeard(const std::string& tag, const std::string& text, std::size_t times) const {
        return waitWithinMs([&] { return countOf(heard(tag), text) >= times; }, kHeardMs);
    }
    bool waitLog(const std::string& text, std::size_t times) const {
        return waitWithinMs([&] { return countOf(readTextFile(net->daemonLog(0)), text) >= times; }, kHeardMs);
    }
    static void tell(const Started& fe, const std::string& line) { ASSERT_TRUE(writeAll(fe.inFd, line + "\n")); }

    std::string work;
    std::vector<std::string> passwords;
    std::unique_ptr<QtnTestNet> net;
};

// No TAP helpers lie beside this daemon: its log-in falls back to state 4
// and the daemon stays, so orders meet a live front-end agent. The run-app
// and buddy orders of a front end that never attached are refused for its
// cookie (its access list, without one, passes for a publication and is
// dropped); the same orders from the attached front end pass the agent and
// reach the session.
TEST_F(FrontendLab, OrdersCarryTheSessionsCookieAndAreRefusedWithoutIt) {
    ASSERT_TRUE(net->startNode()) << net->why();
    ASSERT_TRUE(net->setUpMachine(0)) << net->why();
    Started daemon = net->startInMachine(0, {net->machine(0).dir + "/bin/qubrix", "-p", "7777"}, false, false,
                                         net->machine(0).dir + "/daemon.out");
    ASSERT_GT(daemon.pid, 0);
    Started owner = frontend("owner");
    tell(owner, "attach " + net->machine(0).dir + "/bin/networks testnet alice " + passwords[0]);
    ASSERT_TRUE(waitHeard("owner", "cookie 20", 1)) << heard("owner");
    ASSERT_TRUE(waitHeard("owner", "status 4", 1)) << heard("owner");

    Started stranger = frontend("stranger");
    tell(stranger, "runapp " + kRemoteDesktop + " " + kSomeMachine + " " + kSomeUser);
    tell(stranger, "acl " + kRemoteDesktop + " " + kSomeUser + " allow");
    tell(stranger, "acl-send");
    tell(stranger, "buddy invite bob");
    EXPECT_TRUE(waitHeard("stranger", "reply Mismatched Session: wrong cookie (II)", 2)) << heard("stranger");
    for (const char* what : {"wrong cookie (*,*:runApp)", "wrong cookie (*,*:caris)"}) {
        EXPECT_TRUE(waitLog(what, 1)) << what << "\n" << lastLines(net->daemonLog(0), 30);
    }
    // An access list without a cookie looks like the back end's own
    // publication coming back: dropped without a word.
    EXPECT_EQ(countOf(readTextFile(net->daemonLog(0)), "wrong cookie for AclList"), 0u);
    EXPECT_EQ(countOf("\n" + heard("stranger"), "\ncookie "), 0u) << heard("stranger");

    // The owner's orders pass the agent: the session turns them down only
    // because it is not online.
    const std::size_t refused = countOf(readTextFile(net->daemonLog(0)), "wrong cookie");
    tell(owner, "runapp " + kRemoteDesktop + " " + kSomeMachine + " " + kSomeUser);
    tell(owner, "acl " + kRemoteDesktop + " " + kSomeUser + " deny");
    tell(owner, "acl-send");
    tell(owner, "buddy invite bob");
    EXPECT_TRUE(waitLog("Backend Session is not online. (4)", 3)) << lastLines(net->daemonLog(0), 30);
    EXPECT_EQ(countOf(readTextFile(net->daemonLog(0)), "wrong cookie"), refused);
    EXPECT_EQ(countOf(heard("owner"), "reply "), 0u) << heard("owner");

    // A mistaken order is told and nothing is sent.
    tell(owner, "runapp " + kRemoteDesktop + " 2001");
    tell(owner, "answer later");
    EXPECT_TRUE(waitHeard("owner", "unknown runapp " + kRemoteDesktop + " 2001: not a machine HIT", 1))
        << heard("owner");
    EXPECT_TRUE(waitHeard("owner", "unknown answer later: answer takes allow, deny or none", 1)) << heard("owner");

    closeFd(stranger.inFd);
    tell(owner, "exit");
    EXPECT_TRUE(waitHeard("owner", "status 12", 1)) << heard("owner");
    closeFd(owner.inFd);
    EXPECT_TRUE(net->machineIdle(0, kHeardMs));
}

// Alice and bob, online with their virtual interfaces, become buddies
// through their test front ends: the lists those print name each machine
// and user by the HITs the network made for them, and bob's VIP.
TEST_F(FrontendLab, BuddiesMadeThroughTheTestFrontEndsListEachOthersHITs) {
    QtnTestNet::VifSetup vif;
    vif.tapTool = QTN_TAP_TOOL_PATH;
    vif.dhcpHelper = QTN_DHCPC_PATH;
    vif.keyTool = QTN_MACHINE_KEY_PATH;
    vif.buddies = 0;
    ASSERT_TRUE(net->setVif(vif)) << net->why();
    ASSERT_TRUE(net->startNode()) << net->why();
    FrontendDriver fe(*net, QTN_FRONTEND_PATH);
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(net->setUpMachine(i)) << net->why();
        ASSERT_TRUE(fe.start(i, kLoginDeadlineMs)) << fe.heard(i);
        ASSERT_TRUE(fe.logIn(i, passwords[i], kLoginDeadlineMs)) << fe.heard(i) << lastLines(net->daemonLog(i), 40);
    }
    std::string why;
    ASSERT_TRUE(fe.makeBuddies(0, 1, kListMs, why)) << why;
    const HeardBuddyList alices = fe.buddyList(0);
    EXPECT_EQ(alices.userHit, net->machine(0).userHit);
    EXPECT_EQ(alices.machineHit, net->machine(0).hit);
    EXPECT_EQ(userHitOf(alices, "bob"), net->machine(1).userHit);
    EXPECT_TRUE(FrontendDriver::listsUser(fe.heard(0), "bob", FrontendDriver::kChumOnline)) << fe.heard(0);
    EXPECT_EQ(machineHitOf(alices, "bob", FrontendDriver::kChumOnline), net->machine(1).hit);
    const auto bobsMachine = std::find_if(alices.amigos.begin(), alices.amigos.end(),
                                          [&](const HeardAmigo& a) { return a.hit == net->machine(1).hit; });
    ASSERT_NE(bobsMachine, alices.amigos.end());
    EXPECT_EQ(bobsMachine->vip, net->currentVip(1));
    EXPECT_EQ(machineHitOf(fe.buddyList(1), "alice", FrontendDriver::kChumOnline), net->machine(0).hit);
    // The orders of a user online pass the agent with the cookie.
    fe.tell(1, "runapp " + kRemoteDesktop + " " + net->machine(0).hit);
    fe.tell(0, "acl " + kRemoteDesktop + " " + net->machine(1).userHit + " allow");
    fe.tell(0, "acl-send");
    fe.tell(0, "buddy remove bob");
    EXPECT_TRUE(fe.waitFor(0, [](const std::string& out) { return !FrontendDriver::listsUser(out, "bob", FrontendDriver::kChumOnline); },
                           kListMs))
        << fe.heard(0);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(countOf(fe.heard(i), "reply "), 0u) << fe.heard(i);
        EXPECT_EQ(countOf(readTextFile(net->daemonLog(i)), "wrong cookie"), 0u);
    }
    fe.exitAll(kHeardMs);
}

// Each machine's desktop is an X server of its own size on a display of its
// own; the daemon started in the machine has it as DISPLAY; its lock file
// goes with the machine.
TEST_F(FrontendLab, EachMachineHasADesktopOfItsSizeThatItsProgramsUse) {
    JPR_SKIP_UNLESS_DISPLAY(QtnTestNet::desktopAvailable());
    ASSERT_TRUE(net->setUpMachine(0)) << net->why();
    ASSERT_TRUE(net->setUpMachine(1)) << net->why();
    ASSERT_TRUE(net->startDesktop(0, 800, 600)) << net->why();
    ASSERT_TRUE(net->startDesktop(1, 1024, 768)) << net->why();
    const std::string aliceDisplay = net->machine(0).display, bobDisplay = net->machine(1).display;
    EXPECT_NE(aliceDisplay, bobDisplay);
    EXPECT_FALSE(net->startDesktop(0, 640, 480)) << "a second desktop for one machine";

    const struct {
        std::size_t machine;
        std::uint32_t w, h;
    } screens[] = {{0, 800, 600}, {1, 1024, 768}};
    for (const auto& s : screens) {
        std::uint32_t w = 0, h = 0;
        const CommandResult info = net->onDesktop(s.machine, {"xdpyinfo"}, kDesktopMs);
        ASSERT_EQ(info.status, 0) << info.output;
        ASSERT_TRUE(screenSize(info.output, w, h)) << info.output;
        EXPECT_EQ(w, s.w);
        EXPECT_EQ(h, s.h);
        const CommandResult dump = net->onDesktop(s.machine, {"xwd", "-root", "-silent"}, kDesktopMs);
        ASSERT_EQ(dump.status, 0);
        ASSERT_TRUE(xwdSize(dump.output, w, h)) << dump.output.size() << " bytes";
        EXPECT_EQ(w, s.w);
        EXPECT_EQ(h, s.h);
    }

    // The daemon (here as a front end would start it) has the desktop.
    Started daemon = net->startInMachine(0, {net->machine(0).dir + "/bin/qubrix", "-p", "7777"}, false, false,
                                         net->machine(0).dir + "/daemon.out");
    ASSERT_GT(daemon.pid, 0);
    pid_t daemonPid = -1;
    waitWithinMs(
        [&] {
            // The daemon itself, not a child it forked that has not exec'd yet
            // (its comm is still "qubrix", and a set-uid helper's environ cannot be read).
            const auto comm = [](const std::string& pid) { return readTextFile("/proc/" + pid + "/comm"); };
            for (pid_t pid : processesInMachine(net->machine(0).init.pid)) {
                const std::string p = std::to_string(pid);
                if (comm(p) != "qubrix\n") continue;
                const std::string statText = readTextFile("/proc/" + p + "/stat");
                const std::size_t nameEnd = statText.rfind(')');
                std::istringstream stat(nameEnd == std::string::npos ? std::string() : statText.substr(nameEnd + 1));
                std::string state, ppid;
                stat >> state >> ppid;
                // Its comm changes early in exec, its environment only at the end.
                if (!ppid.empty() && comm(ppid) != "qubrix\n" && !readTextFile("/proc/" + p + "/environ").empty())
                    daemonPid = pid;
            }
            return daemonPid > 0;
        },
        kDesktopMs);
    ASSERT_GT(daemonPid, 0);
    const std::string environ = readTextFile("/proc/" + std::to_string(daemonPid) + "/environ");
    EXPECT_NE(environ.find(std::string("DISPLAY=") + aliceDisplay + '\0'), std::string::npos);
    EXPECT_NE(environ.find("PATH=" + net->machine(0).dir + "/bin:"), std::string::npos);
    stopProcess(daemon.pid, 5000);

    // The lock holds the X server's pid. Another test's desktop may take the
    // same display as soon as ours is gone, so what must be gone is our pid.
    const std::string lock = "/tmp/.X" + aliceDisplay.substr(1) + "-lock";
    const std::string ours = readTextFile(lock);
    EXPECT_FALSE(ours.empty()) << lock;
    ASSERT_TRUE(net->teardown(false));
    net.reset();
    const std::string after = readTextFile(lock);
    EXPECT_TRUE(after.empty() || after != ours) << lock << " stays after the machine ended";
}

// The app programs found in the build lie beside each daemon, runnable;
// python3's page server in alice's machine answers bob's, and its log names
// who asked.
TEST_F(FrontendLab, AppProgramsLieBesideTheDaemonAndAPageServerAnswers) {
    const std::string apps = work + "/apps";
    ASSERT_TRUE(makeDir(apps, 0755));
    ASSERT_TRUE(writeTextFile(apps + "/qbxapp-proxy-socks", "#!/bin/sh\necho socks \"$@\"\n", 0755));
    ASSERT_TRUE(writeTextFile(apps + "/notes.txt", "not a program\n", 0644));
    net->addAppsDir(apps);
    ASSERT_TRUE(net->setUpMachine(0)) << net->why();
    ASSERT_TRUE(net->setUpMachine(1)) << net->why();
    const std::string bin = net->machine(0).dir + "/bin";
    EXPECT_TRUE(isExecutableFile(bin + "/qbxapp-proxy-socks"));
    EXPECT_FALSE(isExecutableFile(bin + "/notes.txt"));
    // Found by name: the machine's PATH starts with its installation.
    Started run = net->startInMachine(0, {"/bin/sh", "-c", "qbxapp-proxy-socks -p1080"}, false, false,
                                      work + "/socks.out");
    ASSERT_GT(run.pid, 0);
    int status = -1;
    waitWithinMs([&] { return !isRunning(run.pid, &status); }, kDesktopMs);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readTextFile(work + "/socks.out"), "socks -p1080\n");

    const std::string pages = work + "/pages";
    ASSERT_TRUE(makeDir(pages, 0755));
    ASSERT_TRUE(writeTextFile(pages + "/index.html", "alice's page\n", 0644));
    const std::string alice = QtnLab::addressOf(net->machine(0).host);
    ASSERT_TRUE(net->startPageServer(0, alice, 8080, pages, work + "/pages.log")) << net->why();
    const CommandResult got =
        net->inMachineNet(1, {"curl", "-sS", "--max-time", "20", "http://" + alice + ":8080/index.html"}, kDesktopMs);
    EXPECT_EQ(got.status, 0) << got.output;
    EXPECT_EQ(got.output, "alice's page\n");
    const std::string bob = QtnLab::addressOf(net->machine(1).host);
    EXPECT_NE(readTextFile(work + "/pages.log").find(bob + " - - "), std::string::npos)
        << readTextFile(work + "/pages.log");
}

}  // namespace fenet
