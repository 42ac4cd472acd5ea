// The app services between real daemons in namespaces, over the buddies'
// virtual links: alice, bob and carol each run a daemon with a desktop
// (Xvfb) and a test front end (qtn_frontend) that logs in, makes buddies,
// sets access lists, asks for apps, answers questions and runs front-end
// jobs as the graphical front end does. Alice is buddies with bob and with
// carol; bob asks for alice's apps.
//  - Remote desktop, alice's list allowing bob: the request is allowed
//    without a question, alice's VNC server listens on her VIP only, bob's
//    front end runs the viewer job, whose window on bob's desktop has the
//    size of alice's screen (checked on a screenshot); carol's VIP gets no
//    VNC greeting from that server, bob's does.
//  - Remote desktop, alice's list set to ask: alice's front end is asked
//    ("Qubrix: Incoming App Service Request"); denied, bob gets no viewer
//    job; allowed, he gets one.
//  - Proxy browser: the SOCKS server runs on alice's VIP, bob's front end
//    runs the browser job, curl from bob through it fetches a page served in
//    alice's machine (the page server sees alice's own VIP ask), carol
//    cannot use it.
//  - Bob's session ended, no VNC, SOCKS or browser process is left on
//    either machine.
// Needs root, Xvfb, TigerVNC, Dante's danted, firefox-esr and curl
// (scripts/install-deps.sh); skipped, saying what is missing, without them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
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

namespace appsnet {

const int kLoginDeadlineMs = scaledMs(150000);
// Buddy changes travel as pushed datums; generous for a busy machine.
const int kListMs = scaledMs(120000);
// From a request to the job on the asking side: the app channel, the
// server's start (a VNC server, a SOCKS server) and its answer.
const int kAppMs = scaledMs(90000);
const int kCommandMs = scaledMs(30000);
// A session's end reaches the other side's plug-in as the channel closes.
const int kCleanMs = scaledMs(120000);

const std::string kRemoteDesktop = "8081248D5EE910378A606C80870C888C";
const std::string kProxyBrowser = "8081248D5EE910378A606C80870C888B";
constexpr int kVncPort = 5900;
constexpr int kPagePort = 8080;
constexpr const char* kQuestion = "question Qubrix: Incoming App Service Request";

enum : std::size_t { kAlice = 0, kBob = 1, kCarol = 2 };
struct Screen {
    std::uint32_t w, h;
};
// Different sizes: a window of alice's size on bob's screen is her desktop.
const Screen kScreens[] = {{800, 600}, {1280, 1024}, {1024, 768}};

// The Debian programs the app programs and this test run.
struct Needed {
    const char* path;
    const char* orPath;
    const char* package;
};
const Needed kNeeded[] = {
    {"/usr/bin/X0tigervnc", nullptr, "tigervnc-scraping-server"},
    {"/usr/bin/xtigervncviewer", "/usr/bin/vncviewer", "tigervnc-viewer"},
    {"/usr/bin/tigervncpasswd", "/usr/bin/vncpasswd", "tigervnc-tools"},
    {"/usr/sbin/danted", nullptr, "dante-server"},
    {"/usr/bin/firefox-esr", nullptr, "firefox-esr"},
    {"/usr/bin/curl", nullptr, "curl"},
    {"/usr/bin/xwd", nullptr, "x11-apps"},
    {"/usr/bin/xwininfo", nullptr, "x11-utils"},
    {"/usr/bin/python3", nullptr, "python3"},
};

// Processes of the app services, by their names (comm: at most 15 characters).
const char* const kAppProcesses[] = {"vncserver", "Xvnc", "x0vncserver", "vncviewer", "microsocks",
                                     "qbxapp-proxy-so", "qbxapp-proxy-br", "firefox-esr", "firefox"};

class AppsNet : public ::testing::Test {
protected:
    void SetUp() override {
        JPR_SKIP_UNLESS_ROOT();
        JPR_SKIP_UNLESS_DISPLAY(QtnTestNet::desktopAvailable());
        for (const Needed& n : kNeeded) {
            if (!isExecutableFile(n.path) && (n.orPath == nullptr || !isExecutableFile(n.orPath)))
                GTEST_SKIP() << jelvan::testsupport::notInstalled(n.path, n.package);
        }
        work = JprTestDir::fresh("appsnet");
        net = std::make_unique<QtnTestNet>(work, QTN_OPERATOR_PATH, QTN_CLI_PATH, nullptr);
        if (!net->wire({"alice", "bob", "carol"})) GTEST_SKIP() << net->why();
        for (int i = 0; i < 3; ++i) passwords.push_back(randomPassword());
        ASSERT_TRUE(net->makeOperator(passwords, {})) << net->why();
        QtnTestNet::VifSetup vif;
        vif.tapTool = QTN_TAP_TOOL_PATH;
        vif.dhcpHelper = QTN_DHCPC_PATH;
        vif.keyTool = QTN_MACHINE_KEY_PATH;
        vif.buddies = 0;  // every buddy here comes from the buddy manager
        ASSERT_TRUE(net->setVif(vif)) << net->why();
        net->addAppsDir(QTN_APPS_DIR);
        ASSERT_TRUE(net->startNode()) << net->why();
        fe = std::make_unique<FrontendDriver>(*net, QTN_FRONTEND_PATH);
        for (std::size_t i = 0; i < 3; ++i) {
            ASSERT_TRUE(net->setUpMachine(i)) << net->why();
            for (const std::string& p : QtnTestNet::appPrograms()) {
                ASSERT_TRUE(isExecutableFile(net->machine(i).dir + "/bin/" + p)) << p << " is not in the build";
            }
            ASSERT_TRUE(net->startDesktop(i, static_cast<int>(kScreens[i].w), static_cast<int>(kScreens[i].h)))
                << net->why();
            ASSERT_TRUE(fe->start(i, kLoginDeadlineMs)) << heard(i);
            ASSERT_TRUE(fe->logIn(i, passwords[i], kLoginDeadlineMs)) << heard(i) << tail(i);
        }
        std::string why;
        ASSERT_TRUE(fe->makeBuddies(kAlice, kBob, kListMs, why)) << why;
        ASSERT_TRUE(fe->makeBuddies(kAlice, kCarol, kListMs, why)) << why;
        bobHit = userHitOf(fe->buddyList(kAlice), "bob");
        ASSERT_EQ(bobHit, net->machine(kBob).userHit);
        aliceMachine = machineHitOf(fe->buddyList(kBob), "alice", FrontendDriver::kChumOnline);
        ASSERT_EQ(aliceMachine, net->machine(kAlice).hit) << heard(kBob);
    }
    void TearDown() override {
        if (!net) return;
        if (fe) fe->exitAll(scaledMs(30000));
        fe.reset();
        EXPECT_TRUE(net->teardown(HasFailure())) << "left behind in " << work;
    }

    // Alice's access list: the cell for bob and the app, sent and published
    // back. The back end keeps only allow and deny: ask is an absent cell.
    void setAcl(const std::string& app, const std::string& policy, int code) {
        const std::size_t listsBefore = countOf(heard(kAlice), "acl-list ");
        tell(kAlice, "acl " + app + " " + bobHit + " " + policy);
        tell(kAlice, "acl-send");
        ASSERT_TRUE(waitFor(kAlice,
                            [&](const std::string& out) {
                                std::vector<HeardAcl> cells;
                                if (countOf(out, "acl-list ") <= listsBefore || !lastAclList(out, cells)) return false;
                                const auto bobs = std::find_if(cells.begin(), cells.end(), [&](const HeardAcl& c) {
                                    return c.app == app && c.user == bobHit;
                                });
                                return code == 0 ? bobs == cells.end() : bobs != cells.end() && bobs->policy == code;
                            },
                            kAppMs))
            << heard(kAlice) << tail(kAlice);
    }
    // The next job of program that bob's front end is told, after the first `skip`.
    bool waitJob(const std::string& program, std::size_t skip, HeardJob& job) {
        return waitFor(kBob,
                       [&](const std::string& out) {
                           std::vector<HeardJob> jobs = jobsOf(out, program);
                           if (jobs.size() <= skip) return false;
                           job = jobs[skip];
                           return true;
                       },
                       kAppMs);
    }
    static std::vector<HeardJob> jobsOf(const std::string& out, const std::string& program) {
        std::vector<HeardJob> jobs;
        for (const HeardJob& j : jobsHeard(out)) {
            // The browser launcher may be named by its path in the installation.
            if (j.program.substr(j.program.rfind('/') + 1) == program) jobs.push_back(j);
        }
        return jobs;
    }

    // Whether a TCP connection from machine i to address:port is greeted by a VNC server.
    bool vncGreets(std::size_t i, const std::string& address) {
        const CommandResult r = net->inMachineNet(
            i,
            {"timeout", "15", "bash", "-c",
             "exec 3<>/dev/tcp/" + address + "/" + std::to_string(kVncPort) + " && head -c 12 <&3"},
            kCommandMs);
        return r.output.find("RFB 00") != std::string::npos;
    }
    // What machine i's sockets listen on, as `ss -Hltn` tells it.
    std::string listening(std::size_t i) { return net->inMachineNet(i, {"ss", "-Hltn"}, kCommandMs).output; }
    // The listening sockets of machine i once one is on address: the app is
    // started before its server has bound, and a loaded machine shows the gap.
    std::string listeningOn(std::size_t i, const std::string& address) {
        std::string ports;
        waitWithinMs([&] { return (ports = listening(i)).find(address) != std::string::npos; }, kCleanMs);
        return ports;
    }
    // The app processes that still run in machine i.
    std::vector<std::string> appProcesses(std::size_t i) {
        std::vector<std::string> left;
        for (const std::string& name : net->programsInMachine(i)) {
            for (const char* app : kAppProcesses) {
                if (name == app) left.push_back(name);
            }
        }
        return left;
    }
    bool waitNoAppProcesses(std::size_t i) {
        return waitWithinMs([&] { return appProcesses(i).empty(); }, kCleanMs);
    }
    // Bob's front end logs out: his sessions end, on both sides.
    void endBobsSession() {
        const std::size_t before = countOf(heard(kBob), "status 4");
        tell(kBob, "logout");
        EXPECT_TRUE(waitHeard(kBob, "status 4", before + 1, kLoginDeadlineMs)) << heard(kBob);
        for (std::size_t i : {kAlice, kBob}) {
            EXPECT_TRUE(waitNoAppProcesses(i)) << net->machine(i).user << " still runs:" << joined(appProcesses(i))
                                               << "\n" << tail(i);
        }
    }
    static std::string joined(const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& n : names) text += " " + n;
        return text;
    }

    std::string heard(std::size_t i) const { return fe->heard(i); }
    bool waitHeard(std::size_t i, const std::string& text, std::size_t times, int ms) const {
        return fe->waitHeard(i, text, times, ms);
    }
    bool waitFor(std::size_t i, const std::function<bool(const std::string&)>& want, int ms) const {
        return fe->waitFor(i, want, ms);
    }
    void tell(std::size_t i, const std::string& line) { fe->tell(i, line); }
    // An order that must have taken effect before what follows: the front
    // end reads orders on a thread of its own, and a question that came
    // before its answer order was read would go unanswered.
    void told(std::size_t i, const std::string& line) {
        static int marks = 0;
        const std::string mark = "told" + std::to_string(++marks) + ".";
        tell(i, line);
        tell(i, "echo " + mark);
        ASSERT_TRUE(waitHeard(i, "echo " + mark, 1, kAppMs)) << heard(i);
    }
    std::string tail(std::size_t i) const { return "\n" + lastLines(net->daemonLog(i), 60); }

    std::string work;
    std::vector<std::string> passwords;
    std::unique_ptr<QtnTestNet> net;
    std::unique_ptr<FrontendDriver> fe;
    std::string bobHit, aliceMachine;
};

TEST_F(AppsNet, AnAllowedRemoteDesktopShowsAlicesScreenOnBobsAndRefusesCarol) {
    ASSERT_NO_FATAL_FAILURE(setAcl(kRemoteDesktop, "allow", 1));
    ASSERT_NO_FATAL_FAILURE(told(kAlice, "answer deny"));  // a question would be refused: none may come
    tell(kBob, "runapp " + kRemoteDesktop + " " + aliceMachine);
    HeardJob job;
    ASSERT_TRUE(waitJob("vncviewer", 0, job)) << heard(kBob) << tail(kBob) << tail(kAlice);
    const std::string aliceVip = net->currentVip(kAlice);
    EXPECT_EQ(job.command, "launch2wait");  // its end closes the session
    ASSERT_EQ(job.args.size(), 3u) << heard(kBob);
    EXPECT_EQ(job.args[0], aliceVip);
    EXPECT_EQ(job.args[1], "-passwordfile");
    EXPECT_EQ(countOf(heard(kAlice), kQuestion), 0u) << heard(kAlice);

    // The server: on alice's VIP only.
    const std::string ports = listeningOn(kAlice, aliceVip + ":" + std::to_string(kVncPort));
    EXPECT_NE(ports.find(aliceVip + ":" + std::to_string(kVncPort)), std::string::npos) << ports;
    for (const char* any : {"0.0.0.0:5900", "*:5900", "[::]:5900"}) EXPECT_EQ(ports.find(any), std::string::npos) << ports;

    // The viewer on bob's desktop shows alice's: a window of her screen's
    // size (the password dialog is smaller).
    std::string window, tree;
    waitWithinMs(
        [&] {
            tree = net->onDesktop(kBob, {"xwininfo", "-root", "-tree"}, kCommandMs).output;
            window = windowOfSize(tree, "TigerVNC", kScreens[kAlice].w, kScreens[kAlice].h);
            return !window.empty();
        },
        kAppMs);
    ASSERT_FALSE(window.empty()) << tree << "\n" << heard(kBob);
    const CommandResult shot = net->onDesktop(kBob, {"xwd", "-id", window, "-silent"}, kCommandMs);
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(xwdSize(shot.output, w, h)) << shot.output.size() << " bytes";
    EXPECT_EQ(w, kScreens[kAlice].w);
    EXPECT_EQ(h, kScreens[kAlice].h);
    // The one-time password file is gone once read (looked at from bob's
    // machine: it may lie in the machine's own /run).
    EXPECT_EQ(net->onDesktop(kBob, {"test", "-e", job.args[2]}, kCommandMs).status, 1) << job.args[2];

    // Only the requesting buddy's VIP is served.
    EXPECT_TRUE(vncGreets(kBob, aliceVip));
    EXPECT_FALSE(vncGreets(kCarol, aliceVip));
    EXPECT_FALSE(vncGreets(kBob, QtnLab::addressOf(net->machine(kAlice).host)));

    endBobsSession();
}

TEST_F(AppsNet, AskingAliceLetsHerAnswerDecide) {
    ASSERT_NO_FATAL_FAILURE(setAcl(kRemoteDesktop, "ask", 0));
    ASSERT_NO_FATAL_FAILURE(told(kAlice, "answer deny"));
    tell(kBob, "runapp " + kRemoteDesktop + " " + aliceMachine);
    ASSERT_TRUE(waitHeard(kAlice, kQuestion, 1, kAppMs)) << heard(kAlice) << tail(kAlice);
    ASSERT_TRUE(waitHeard(kAlice, "answered 4", 1, kAppMs)) << heard(kAlice);

    ASSERT_NO_FATAL_FAILURE(told(kAlice, "answer allow"));
    tell(kBob, "runapp " + kRemoteDesktop + " " + aliceMachine);
    ASSERT_TRUE(waitHeard(kAlice, kQuestion, 2, kAppMs)) << heard(kAlice) << tail(kAlice);
    ASSERT_TRUE(waitHeard(kAlice, "answered 2", 1, kAppMs)) << heard(kAlice);
    HeardJob job;
    ASSERT_TRUE(waitJob("vncviewer", 0, job)) << heard(kBob) << tail(kBob) << tail(kAlice);
    EXPECT_EQ(job.args.at(0), net->currentVip(kAlice));
    // The denied request gave bob nothing to run: only the allowed one's job.
    EXPECT_EQ(jobsOf(heard(kBob), "vncviewer").size(), 1u) << heard(kBob);

    endBobsSession();
}

TEST_F(AppsNet, BobBrowsesThroughAlicesSocksServerAndCarolCannot) {
    const std::string aliceVip = net->currentVip(kAlice);
    const std::string pages = work + "/pages", pagesLog = work + "/pages.log";
    ASSERT_TRUE(makeDir(pages, 0755));
    ASSERT_TRUE(writeTextFile(pages + "/index.html", "a page of alice's machine\n", 0644));
    ASSERT_TRUE(net->startPageServer(kAlice, aliceVip, kPagePort, pages, pagesLog)) << net->why();

    ASSERT_NO_FATAL_FAILURE(setAcl(kProxyBrowser, "allow", 1));
    tell(kBob, "runapp " + kProxyBrowser + " " + aliceMachine);
    HeardJob job;
    ASSERT_TRUE(waitJob("qbxapp-proxy-browser", 0, job)) << heard(kBob) << tail(kBob) << tail(kAlice);
    ASSERT_EQ(job.args.size(), 2u) << heard(kBob);
    EXPECT_EQ(job.args[0], aliceVip);
    const std::string port = job.args[1];
    ASSERT_FALSE(port.empty());
    EXPECT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << port;
    const std::string ports = listeningOn(kAlice, aliceVip + ":" + port);
    EXPECT_NE(ports.find(aliceVip + ":" + port), std::string::npos) << ports;

    const std::string page = "http://" + aliceVip + ":" + std::to_string(kPagePort) + "/index.html";
    const std::size_t servedBefore = countOf(readTextFile(pagesLog), aliceVip + " - - ");
    const CommandResult got = net->inMachineNet(
        kBob, {"curl", "-sS", "--max-time", "30", "--socks5", aliceVip + ":" + port, page}, kAppMs);
    EXPECT_EQ(got.status, 0) << got.output;
    EXPECT_EQ(got.output, "a page of alice's machine\n");
    // Asked by the SOCKS server on alice's machine, from her own VIP.
    EXPECT_EQ(countOf(readTextFile(pagesLog), aliceVip + " - - "), servedBefore + 1) << readTextFile(pagesLog);

    const CommandResult carol = net->inMachineNet(
        kCarol, {"curl", "-sS", "--max-time", "30", "--socks5", aliceVip + ":" + port, page}, kAppMs);
    EXPECT_NE(carol.status, 0) << carol.output;
    EXPECT_EQ(carol.output.find("a page of alice's machine"), std::string::npos) << carol.output;

    endBobsSession();
}

}  // namespace appsnet
