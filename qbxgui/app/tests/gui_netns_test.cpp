// qubrix-gui against the real daemon on a test network (an operator node and
// alice's machine in namespaces, with its virtual interface): the log-in
// dialog takes the user and password, the progress reaches 100 % and the
// main window appears; the daemon's death reaches the GUI as a fatal order
// whose message it shows before it ends; a GUI started beside a running
// session reconnects to it, leaving the other front end's cookie file in
// place. Each step's screenshot is checked. Needs root, Xvfb, xdotool, xwd.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "JprTestDir.h"
#include "JprTestScale.h"
#include "QtnTestNet.h"
#include "gui_desktop.h"

using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::scaledMs;
using namespace guitest;
using namespace qtn;

namespace {

// The daemon's own limits add up to well under this (40 s joining, 30 s
// logging in, 40 s opening the interface, 30 s pairing).
const int kLoginMs = scaledMs(180000);
const int kWindowMs = scaledMs(30000);
const int kExitMs = scaledMs(30000);

class GuiNet : public ::testing::Test {
protected:
    // The machines of the network, alice's (the GUI's) first; with more than
    // one, nobody is anybody's buddy at the start.
    virtual std::vector<std::string> users() const { return {"alice"}; }

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
        if (!QtnTestNet::desktopAvailable()) GTEST_SKIP() << "Xvfb or xdpyinfo is not installed";
        for (const char* p : {"/usr/bin/xdotool", "/usr/bin/xwd"}) {
            if (!isExecutableFile(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps.sh)";
        }
        work = JprTestDir::fresh("guinet");
        net = std::make_unique<QtnTestNet>(work, QTN_OPERATOR_PATH, QTN_CLI_PATH, nullptr);
        if (!net->wire(users())) GTEST_SKIP() << net->why();
        for (std::size_t i = 0; i < users().size(); ++i) passwords.push_back(randomPassword());
        password = passwords.front();
        ASSERT_TRUE(net->makeOperator(passwords, {})) << net->why();
        QtnTestNet::VifSetup vif;
        vif.tapTool = QTN_TAP_TOOL_PATH;
        vif.dhcpHelper = QTN_DHCPC_PATH;
        vif.keyTool = QTN_MACHINE_KEY_PATH;
        if (users().size() > 1) vif.buddies = 0;
        ASSERT_TRUE(net->setVif(vif)) << net->why();
        ASSERT_TRUE(net->startNode()) << net->why();
        for (std::size_t i = 0; i < users().size(); ++i) ASSERT_TRUE(net->setUpMachine(i)) << net->why();
        ASSERT_TRUE(copyExecutable(QBX_GUI_PATH, bin() + "/qubrix-gui"));
        ASSERT_TRUE(net->startDesktop(0, 1024, 768)) << net->why();
        QtnTestNet* n = net.get();
        desk = std::make_unique<Desktop>(
            [n](const std::vector<std::string>& argv, int ms) { return n->onDesktop(0, argv, ms); },
            net->machine(0).display);
    }
    void TearDown() override {
        if (gui.pid > 0) stopProcess(gui.pid, 2000);
        if (net) {
            for (std::size_t i = 0; i < net->machineCount(); ++i) net->logOut(i, kExitMs);
            EXPECT_TRUE(net->teardown(HasFailure())) << "left behind in " << work;
        }
    }

    std::string bin() const { return net->machine(0).dir + "/bin"; }
    std::string guiLog() const { return readTextFile(net->homeOf(0) + "/.qubrix/qubrix-gui.log"); }
    std::string cookiePath() const { return net->homeOf(0) + "/.qubrix/.qubrix-cookie"; }
    // The screenshots: in the machine's folder, or in $QBX_GUI_SHOTS to keep them.
    std::string shots() const {
        const char* keep = std::getenv("QBX_GUI_SHOTS");
        return keep != nullptr && *keep != '\0' ? std::string(keep) : net->machine(0).dir;
    }
    void startGui() {
        gui = net->startInMachine(0, {bin() + "/qubrix-gui"}, false, false, net->machine(0).dir + "/gui.out");
        ASSERT_GT(gui.pid, 0);
    }
    int waitEnd() { return waitExit(gui.pid, kExitMs); }
    std::string expectDrawn(const std::string& title, const std::string& step, std::uint32_t minW,
                            std::uint32_t minH, int waitMs) {
        std::string problem;
        const std::string w = drawnWindow(*desk, title, shots() + "/" + step + ".xwd", minW, minH, waitMs, problem);
        EXPECT_EQ(problem, "") << step << "; log:\n"
                               << guiLog() << "\ndaemon:\n"
                               << lastLines(net->daemonLog(0), 30);
        return w;
    }
    // Alice's daemon process (its pid on this host), 0 when none runs.
    pid_t daemonPid() const {
        for (pid_t pid : processesInMachine(net->machine(0).init.pid)) {
            if (readTextFile("/proc/" + std::to_string(pid) + "/comm") == "qubrix\n") return pid;
        }
        return 0;
    }

    // The GUI started, alice logged in through its dialog: the main window.
    std::string logInWithGui(const std::string& shotPrefix) {
        startGui();
        const std::string login = expectDrawn("Login to Qubrix", shotPrefix + "1-login", 250, 250, kWindowMs);
        if (login.empty()) return login;
        // No history yet: the focus starts in the user field.
        EXPECT_TRUE(desk->type(login, "Alice"));
        EXPECT_TRUE(desk->key(login, {"Tab"}));
        EXPECT_TRUE(desk->type(login, password));
        EXPECT_TRUE(desk->key(login, {"Return"}));
        const std::string progress = desk->waitWindow("Login Progress", kWindowMs);
        if (!progress.empty()) desk->shot(progress, shots() + "/" + shotPrefix + "2-progress.xwd");
        // The user name as typed is the main window's title.
        const std::string main = expectDrawn("^Alice$", shotPrefix + "3-main-window", 100, 150, kLoginMs);
        // The main window shows before the log-in dialog's modal run has
        // unwound; until then the toolkit ignores a close box.
        EXPECT_TRUE(waitLog("authentication dialog ended (0)")) << guiLog();
        return main;
    }
    bool waitLog(const std::string& text) const {
        const long long end = nowMs() + kWindowMs;
        while (nowMs() < end && guiLog().find(text) == std::string::npos) sleepMs(100);
        return guiLog().find(text) != std::string::npos;
    }
    // The main window's close box.
    bool closeBox(const std::string& window) { return desk->x({QBX_WM_CLOSE_PATH, window}).status == 0; }
    bool waitDaemonEnd() {
        const long long end = nowMs() + kExitMs;
        while (nowMs() < end && daemonPid() > 0) sleepMs(100);
        return daemonPid() == 0;
    }

    std::string work, password;
    std::vector<std::string> passwords;
    std::unique_ptr<QtnTestNet> net;
    std::unique_ptr<Desktop> desk;
    Started gui;
};

TEST_F(GuiNet, LogInShowsTheMainWindowAndTheDaemonsEndIsShownBeforeTheExit) {
    const std::string main = logInWithGui("");
    ASSERT_FALSE(main.empty());
    EXPECT_TRUE(desk->waitGone("Login to Qubrix", kWindowMs)) << "the log-in dialog ends at 100 %";
    const std::string log = guiLog();
    // Every step of the log-in reached the dialog, then the log-in's end.
    for (const char* step : {",P1=20.", ",P1=40.", ",P1=60.", ",P1=80."}) {
        EXPECT_NE(log.find(step), std::string::npos) << step;
    }
    EXPECT_NE(log.find("order C:3,D:3,"), std::string::npos) << log;
    EXPECT_NE(log.find("new session is attached"), std::string::npos);
    // Sent lower-cased; the history keeps it as typed.
    EXPECT_NE(readTextFile(net->homeOf(0) + "/.qubrix/qubrix-gui.conf").find("usernames=Alice"), std::string::npos);

    // The daemon dies: the GUI shows why and ends.
    const pid_t daemon = daemonPid();
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(runCommand({"kill", "-KILL", std::to_string(daemon)}, "", 5000).status, 0);
    const std::string fatal = expectDrawn("Qubrix - Exit Now", "4-fatal", 200, 60, kWindowMs);
    ASSERT_FALSE(fatal.empty());
    EXPECT_TRUE(desk->key(fatal, {"Return"}));
    EXPECT_EQ(waitEnd(), 0);
    EXPECT_NE(guiLog().find("fatal order: System Message: \nConnection to local Qubrix Service is closed."),
              std::string::npos)
        << guiLog();
}

TEST_F(GuiNet, BesideARunningSessionItReconnectsAndKeepsTheOtherCookie) {
    const LoginResult r = net->logIn(0, password, kLoginMs);
    ASSERT_TRUE(r.online) << r.transcript;
    const std::string cookie = readTextFile(cookiePath());
    ASSERT_FALSE(cookie.empty()) << "qubrix-cli keeps the session's cookie";

    startGui();
    const std::string reconn = expectDrawn("Reconnect to Qubrix Session", "1-reconnect", 250, 200, kWindowMs);
    ASSERT_FALSE(reconn.empty());
    EXPECT_EQ(readTextFile(cookiePath()), cookie) << "the other front end's cookie file stays";
    EXPECT_EQ(guiLog().find("launching Backend"), std::string::npos) << "never a second back end";

    ASSERT_TRUE(desk->type(reconn, password));
    ASSERT_TRUE(desk->key(reconn, {"Return"}));
    const std::string main = expectDrawn("^alice$", "2-main-window", 100, 150, kWindowMs);
    ASSERT_FALSE(main.empty());
    EXPECT_TRUE(desk->waitGone("Reconnect to Qubrix Session", kWindowMs));
    EXPECT_NE(guiLog().find("order C:3,D:3,"), std::string::npos) << guiLog();
    EXPECT_EQ(readTextFile(cookiePath()), cookie) << "the session's cookie is the same";
}

TEST_F(GuiNet, ExitAsksAndKeepsTheSessionOnYesAfterACancel) {
    const std::string main = logInWithGui("");
    ASSERT_FALSE(main.empty());
    ASSERT_TRUE(closeBox(main));
    std::string ask = expectDrawn("^Qubrix$", "4-exit-question", 200, 60, kWindowMs);
    ASSERT_FALSE(ask.empty());
    EXPECT_TRUE(desk->key(ask, {"alt+c"}));
    EXPECT_TRUE(desk->waitGone("^Qubrix$", kWindowMs));
    EXPECT_FALSE(desk->findWindow("^Alice$").empty()) << "Cancel keeps everything";
    EXPECT_GT(daemonPid(), 0);
    EXPECT_EQ(guiLog().find("exit & "), std::string::npos);

    ASSERT_TRUE(closeBox(main));
    ask = expectDrawn("^Qubrix$", "5-exit-question-again", 200, 60, kWindowMs);
    ASSERT_FALSE(ask.empty());
    EXPECT_TRUE(desk->key(ask, {"alt+y"}));
    EXPECT_EQ(waitEnd(), 0);
    EXPECT_NE(guiLog().find("exit & keep backend process"), std::string::npos) << guiLog();
    // The user typed "Alice": the keep request names the session's user as the log-in sent it.
    EXPECT_NE(readTextFile(net->daemonLog(0)).find("frontend is detached (1)"), std::string::npos);
    // The session runs on by itself: another front end still finds it.
    EXPECT_GT(daemonPid(), 0) << "the back end was kept; its log:\n" << lastLines(net->daemonLog(0), 140);
    const CommandResult status = net->cli(0, {"status"}, kWindowMs);
    EXPECT_NE(status.output.find("Username: alice"), std::string::npos) << status.output;
}

TEST_F(GuiNet, ExitWithNoEndsTheSession) {
    const std::string main = logInWithGui("");
    ASSERT_FALSE(main.empty());
    ASSERT_TRUE(closeBox(main));
    const std::string ask = expectDrawn("^Qubrix$", "4-exit-question", 200, 60, kWindowMs);
    ASSERT_FALSE(ask.empty());
    EXPECT_TRUE(desk->key(ask, {"alt+n"}));
    EXPECT_EQ(waitEnd(), 0);
    EXPECT_NE(guiLog().find("exit & terminate backend process"), std::string::npos) << guiLog();
    EXPECT_TRUE(waitDaemonEnd()) << "the back end logged out and ended";
}

TEST_F(GuiNet, AWrongPasswordIsShownAndTheDialogStaysForAnotherTry) {
    startGui();
    const std::string login = expectDrawn("Login to Qubrix", "1-login", 250, 250, kWindowMs);
    ASSERT_FALSE(login.empty());
    ASSERT_TRUE(desk->type(login, "alice"));
    ASSERT_TRUE(desk->key(login, {"Tab"}));
    ASSERT_TRUE(desk->type(login, "not" + password));
    ASSERT_TRUE(desk->key(login, {"Return"}));
    // The refusal ends the progress as failed, in a box of its own.
    const std::string refused = expectDrawn("^Qubrix$", "2-refused", 150, 50, kLoginMs);
    ASSERT_FALSE(refused.empty());
    EXPECT_TRUE(desk->key(refused, {"Return"}));
    EXPECT_TRUE(desk->waitGone("^Qubrix$", kWindowMs));
    EXPECT_FALSE(desk->findWindow("Login to Qubrix").empty()) << "the dialog stays";
    EXPECT_TRUE(desk->findWindow("^alice$").empty()) << "no main window";

    // The right password in the same dialog: the refused one is selected.
    ASSERT_TRUE(desk->type(login, password));
    ASSERT_TRUE(desk->key(login, {"Return"}));
    const std::string main = expectDrawn("^alice$", "3-main-window", 100, 150, kLoginMs);
    EXPECT_FALSE(main.empty()) << guiLog();
}

TEST_F(GuiNet, ABackEndThatNeverAnswersTheExitIsLeftAfterThreeSeconds) {
    const std::string main = logInWithGui("");
    ASSERT_FALSE(main.empty());
    const pid_t daemon = daemonPid();
    ASSERT_GT(daemon, 0);
    // Stopped, it takes the log-out request but answers nothing.
    ASSERT_EQ(runCommand({"kill", "-STOP", std::to_string(daemon)}, "", 5000).status, 0);
    ASSERT_TRUE(closeBox(main));
    const std::string ask = expectDrawn("^Qubrix$", "4-exit-question", 200, 60, kWindowMs);
    ASSERT_FALSE(ask.empty());
    EXPECT_TRUE(desk->key(ask, {"alt+n"}));
    EXPECT_EQ(waitEnd(), 0);
    EXPECT_NE(guiLog().find("finishing up & exit ... (-2,0)"), std::string::npos) << "ended by the exit timer:\n"
                                                                               << guiLog();
    runCommand({"kill", "-CONT", std::to_string(daemon)}, "", 5000);
}

TEST_F(GuiNet, TheDaemonsDeathWhileTheExitQuestionIsOpenEndsTheGuiCleanly) {
    const std::string main = logInWithGui("");
    ASSERT_FALSE(main.empty());
    ASSERT_TRUE(closeBox(main));
    const std::string ask = expectDrawn("^Qubrix$", "4-exit-question", 200, 60, kWindowMs);
    ASSERT_FALSE(ask.empty());
    const pid_t daemon = daemonPid();
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(runCommand({"kill", "-KILL", std::to_string(daemon)}, "", 5000).status, 0);
    // The fatal message comes over the open question.
    const std::string fatal = expectDrawn("Qubrix - Exit Now", "5-fatal-over-question", 200, 60, kWindowMs);
    ASSERT_FALSE(fatal.empty());
    EXPECT_TRUE(desk->key(fatal, {"Return"}));
    // The question may still be open: answering it finds the GUI finished.
    const std::string still = desk->waitWindow("^Qubrix$", 2000);
    if (!still.empty()) desk->key(still, {"alt+n"});
    EXPECT_EQ(waitEnd(), 0) << "a clean end, not a crash:\n" << guiLog();
    EXPECT_EQ(guiLog().find("exit & "), std::string::npos) << "nothing was sent to a back end that is gone";
}

// Text pixels of a screenshot: near black, the colour of an online row.
std::size_t darkPixels(const Shot& shot) {
    std::size_t n = 0;
    for (const std::uint32_t c : shot.rgb) {
        if (((c >> 16) & 0xff) < 48 && ((c >> 8) & 0xff) < 48 && (c & 0xff) < 48) ++n;
    }
    return n;
}

// Alice in the GUI, bob on the command line of another machine.
class GuiBuddyNet : public GuiNet {
protected:
    std::vector<std::string> users() const override { return {"alice", "bob"}; }
};

TEST_F(GuiBuddyNet, ABuddyRequestAcceptedInTheGuiListsTheBuddyOnBothSides) {
    const LoginResult bob = net->logIn(1, passwords[1], kLoginMs);
    ASSERT_TRUE(bob.online) << bob.transcript;
    const std::string main = logInWithGui("");
    ASSERT_FALSE(main.empty());
    const Shot alone = desk->shot(main, shots() + "/4-main-window-alone.xwd");
    ASSERT_TRUE(alone.ok());

    // bob's invitation opens the request dialog in alice's GUI.
    const CommandResult invite = net->cli(1, {"buddy", "invite", "alice"}, kWindowMs);
    EXPECT_EQ(invite.output.find("ERROR"), std::string::npos) << invite.output;
    const std::string request = expectDrawn("New Buddy Request", "5-new-buddy-request", 200, 100, kLoginMs);
    ASSERT_FALSE(request.empty()) << lastLines(net->daemonLog(0), 40);
    // Accept is the dialog's first button and has the focus.
    EXPECT_TRUE(desk->key(request, {"space"}));
    EXPECT_TRUE(desk->waitGone("New Buddy Request", kWindowMs));

    // The other side's list shows alice online, and alice's shows bob.
    std::string seen;
    EXPECT_TRUE(net->waitBuddyList(
        1, [&](const std::vector<ListedBuddy>& u) { return listsBuddy(u, "alice", "", net->currentVip(0)); },
        kWindowMs, seen))
        << seen << lastLines(net->daemonLog(1), 40);
    EXPECT_TRUE(net->waitBuddyList(
        0, [&](const std::vector<ListedBuddy>& u) { return listsBuddy(u, "bob", "", net->currentVip(1)); },
        kWindowMs, seen))
        << seen << lastLines(net->daemonLog(0), 40);
    // The online buddy's rows are drawn in black: more text than before.
    Shot listed;
    const long long end = nowMs() + kWindowMs;
    do {
        listed = desk->shot(main, shots() + "/6-main-window-buddy.xwd");
        if (listed.ok() && darkPixels(listed) > darkPixels(alone)) break;
        sleepMs(200);
    } while (nowMs() < end);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed.width, alone.width);
    EXPECT_EQ(listed.height, alone.height);
    EXPECT_GT(darkPixels(listed), darkPixels(alone)) << "bob's rows are not drawn";

    // The rows are about 23 pixels apart from y = 30: bob, his machine, alice.
    const std::uint32_t machineRowY = 53;
    ASSERT_TRUE(desk->click(main, 80, machineRowY));
    EXPECT_FALSE(expectDrawn("^Applications$", "7-applications", 100, 100, kWindowMs).empty());
    // Copy IP from the machine's menu: the VIP, dotted, on the clipboard.
    // The applications window opened at the pointer: the right click goes
    // to the row's left end, which it does not cover.
    ASSERT_EQ(desk->x({"xdotool", "mousemove", "--window", main, "--sync", "30", std::to_string(machineRowY),
                       "click", "3"})
                  .status,
              0);
    sleepMs(500);  // xdotool cannot wait for a popup menu: it has no title to look for
    // The menu opens with no entry highlighted: Down takes its only one.
    ASSERT_EQ(desk->x({"xdotool", "key", "--delay", "100", "Down", "Return"}).status, 0);
    std::string clip;
    const long long clipEnd = nowMs() + kWindowMs;
    do {
        clip = desk->x({"xclip", "-o", "-selection", "clipboard"}, 5000).output;
        if (clip == net->currentVip(1)) break;
        sleepMs(200);
    } while (nowMs() < clipEnd);
    EXPECT_EQ(clip, net->currentVip(1)) << guiLog();
}

}  // namespace
