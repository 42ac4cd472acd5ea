// qubrix-gui against the real daemon on a test network (an operator node and
// alice's machine in namespaces, with its virtual interface): the log-in
// dialog takes the user and password, the progress reaches 100 % and the
// main window appears; the daemon's death reaches the GUI as a fatal order
// whose message it shows before it ends; a GUI started beside a running
// session reconnects to it, leaving the other front end's cookie file in
// place. With bob's machine beside (his daemon driven by the test front
// end): his buddy request accepted in the GUI, the rows checked against the
// command line's list, Copy IP, his remote desktop asked for from
// "Applications" (the progress window, then the viewer showing his screen),
// and the exit keeping, then ending, the session as bob sees it. Each
// step's screenshot is checked; leaving the reconnect dialog leaves the
// session it found alone. Needs root, Xvfb, xdotool, xwd; the
// two-machine test also TigerVNC, xclip and xlogo.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "JprSkip.h"
#include "JprTestDir.h"
#include "JprTestScale.h"
#include "QtnOrder.h"
#include "QtnTestNet.h"
#include "QtnText.h"
#include "gui_desktop.h"
#include "gui_net_fixture.h"
#include "qtn_fe_driver.h"

using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::scaledMs;
using jelvan::testsupport::waitWithinMs;
using namespace guitest;
using namespace qtn;

namespace {

// The daemon's own limits add up to well under this (40 s joining, 30 s
// logging in, 40 s opening the interface, 30 s pairing).
const int kLoginMs = scaledMs(180000);
// Generous: a loaded machine may take long to start a toolkit program.
const int kNetWindowMs = scaledMs(60000);
const int kNetExitMs = scaledMs(30000);

class GuiNet : public GuiNetFixture {
protected:
    // The machines of the network, alice's (the GUI's) first; with more than
    // one, nobody is anybody's buddy at the start.
    virtual std::vector<std::string> users() const { return {"alice"}; }
    // The network's news, told at every log-in.
    virtual std::vector<std::string> news() const { return {}; }

    void SetUp() override {
        wireNet("guinet", users());
        if (IsSkipped() || HasFatalFailure()) return;
        // The GUI logs its rows, which the tests read.
        net->machine(0).env.push_back("QBX_GUI_LOG_ROWS=1");
        net->addAppsDir(QTN_APPS_DIR);
        password = passwords.front();
        QtnTestNet::VifSetup vif;
        vif.tapTool = QTN_TAP_TOOL_PATH;
        vif.dhcpHelper = QTN_DHCPC_PATH;
        vif.keyTool = QTN_MACHINE_KEY_PATH;
        if (users().size() > 1) vif.buddies = 0;
        startNet(vif, news());
    }

    std::string cookiePath() const { return net->homeOf(0) + "/.qubrix/.qubrix-cookie"; }
    void startGui() {
        gui = net->startInMachine(0, {bin() + "/qubrix-gui"}, false, false, net->machine(0).dir + "/gui.out");
        ASSERT_GT(gui.pid, 0);
    }
    int waitEnd() { return waitExit(gui.pid, kNetExitMs); }
    // The window drawn; a dialog (edges) also with nothing cut off at its edges.
    std::string expectDrawn(const std::string& title, const std::string& step, std::uint32_t minW,
                            std::uint32_t minH, int waitMs, bool edges = false) {
        std::string problem;
        const std::string w =
            drawnWindow(*desk, title, shots() + "/" + step + ".xwd", minW, minH, waitMs, problem, edges);
        EXPECT_EQ(problem, "") << step << "; log:\n"
                               << guiLog() << "\ndaemon:\n"
                               << lastLines(net->daemonLog(0), 30) << "\n"
                               << context();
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
        const std::string login = expectDrawn("Login to Qubrix", shotPrefix + "1-login", 250, 250, kNetWindowMs, true);
        if (login.empty()) return login;
        // No history yet: the focus starts in the user field.
        EXPECT_TRUE(desk->type(login, "Alice"));
        EXPECT_TRUE(desk->key(login, {"Tab"}));
        EXPECT_TRUE(desk->type(login, password));
        EXPECT_TRUE(desk->key(login, {"Return"}));
        const std::string progress = desk->waitWindow("Login Progress", kNetWindowMs);
        if (!progress.empty()) desk->shot(progress, shots() + "/" + shotPrefix + "2-progress.xwd");
        // The user name as typed is the main window's title.
        const std::string main = expectDrawn("^Alice$", shotPrefix + "3-main-window", 100, 150, kLoginMs);
        // The main window shows before the log-in dialog's modal run has
        // unwound; until then the toolkit ignores a close box.
        EXPECT_TRUE(waitLog("authentication dialog ended (0)")) << guiLog();
        return main;
    }
    // Until the log holds text at least times times (the log goes on over
    // the GUI's runs).
    bool waitLog(const std::string& text, std::size_t times = 1) const {
        return waitWithinMs([&] { return countOf(guiLog(), text) >= times; }, kNetWindowMs);
    }
    // The main window's close box.
    bool closeBox(const std::string& window) { return desk->x({QBX_WM_CLOSE_PATH, window}).status == 0; }
    bool waitDaemonEnd() {
        return waitWithinMs([&] { return daemonPid() == 0; }, kNetExitMs);
    }

    std::string password;
};

TEST_F(GuiNet, LogInShowsTheMainWindowAndTheDaemonsEndIsShownBeforeTheExit) {
    const std::string main = logInWithGui("");
    ASSERT_FALSE(main.empty());
    EXPECT_TRUE(desk->waitGone("Login to Qubrix", kNetWindowMs)) << "the log-in dialog ends at 100 %";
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
    const std::string fatal = expectDrawn("Qubrix - Exit Now", "4-fatal", 200, 60, kNetWindowMs);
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
    const std::string reconn = expectDrawn("Reconnect to Qubrix Session", "1-reconnect", 250, 200, kNetWindowMs, true);
    ASSERT_FALSE(reconn.empty());
    EXPECT_EQ(readTextFile(cookiePath()), cookie) << "the other front end's cookie file stays";
    EXPECT_EQ(guiLog().find("launching Backend"), std::string::npos) << "never a second back end";

    ASSERT_TRUE(desk->type(reconn, password));
    ASSERT_TRUE(desk->key(reconn, {"Return"}));
    const std::string main = expectDrawn("^alice$", "2-main-window", 100, 150, kNetWindowMs);
    ASSERT_FALSE(main.empty());
    EXPECT_TRUE(desk->waitGone("Reconnect to Qubrix Session", kNetWindowMs));
    EXPECT_NE(guiLog().find("order C:3,D:3,"), std::string::npos) << guiLog();
    EXPECT_EQ(readTextFile(cookiePath()), cookie) << "the session's cookie is the same";
}

// Beside a running session, "Reconnect to Qubrix Session" left without a
// reconnect (Escape, which is its Close; the window manager's close) ends the
// GUI and leaves that session alone: the GUI only attached to its back end.
// Under a real window manager.
TEST_F(GuiNet, LeavingTheReconnectDialogLeavesTheSessionItFoundRunning) {
    JPR_SKIP_UNLESS_INSTALLED("/usr/bin/openbox", "openbox");
    JPR_SKIP_UNLESS_INSTALLED("/usr/bin/wmctrl", "wmctrl");
    const LoginResult r = net->logIn(0, password, kLoginMs);
    ASSERT_TRUE(r.online) << r.transcript;
    const pid_t daemon = daemonPid();
    ASSERT_GT(daemon, 0);
    const Started wm = net->startInMachine(0, {"/usr/bin/openbox", "--sm-disable"}, false, false,
                                           net->machine(0).dir + "/openbox.out");
    ASSERT_GT(wm.pid, 0);
    ASSERT_TRUE(waitWithinMs([&] { return desk->managed(); }, kNetWindowMs))
        << shownFile("openbox", net->machine(0).dir + "/openbox.out");
    struct Case {
        const char* name;
        bool escape;
    };
    const Case cases[] = {{"Escape", true}, {"the window manager's close", false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        startGui();
        const std::string reconn = expectDrawn("Reconnect to Qubrix Session", std::to_string(n) + "-reconnect",
                                               250, 200, kNetWindowMs, true);
        ASSERT_FALSE(reconn.empty());
        ASSERT_TRUE(c.escape ? desk->key(reconn, {"Escape"}) : desk->wmClose(reconn));
        EXPECT_EQ(waitEnd(), 0) << context();
        EXPECT_EQ(daemonPid(), daemon) << "the session's back end runs on";
        EXPECT_EQ(countOf(guiLog(), "ending the back end we launched"), 0u) << guiLog();
        const CommandResult status = net->cli(0, {"status"}, kNetWindowMs);
        EXPECT_NE(status.output.find("Username: alice"), std::string::npos) << status.output;
    }
    stopProcess(wm.pid, 2000);
}

TEST_F(GuiNet, ExitAsksAndKeepsTheSessionOnYesAfterACancel) {
    const std::string main = logInWithGui("");
    ASSERT_FALSE(main.empty());
    ASSERT_TRUE(closeBox(main));
    std::string ask = expectDrawn("^Qubrix$", "4-exit-question", 200, 60, kNetWindowMs);
    ASSERT_FALSE(ask.empty());
    EXPECT_TRUE(desk->key(ask, {"alt+c"}));
    EXPECT_TRUE(desk->waitGone("^Qubrix$", kNetWindowMs));
    EXPECT_FALSE(desk->findWindow("^Alice$").empty()) << "Cancel keeps everything";
    EXPECT_GT(daemonPid(), 0);
    EXPECT_EQ(guiLog().find("exit & "), std::string::npos);

    ASSERT_TRUE(closeBox(main));
    ask = expectDrawn("^Qubrix$", "5-exit-question-again", 200, 60, kNetWindowMs);
    ASSERT_FALSE(ask.empty());
    EXPECT_TRUE(desk->key(ask, {"alt+y"}));
    EXPECT_EQ(waitEnd(), 0);
    EXPECT_NE(guiLog().find("exit & keep backend process"), std::string::npos) << guiLog();
    // The user typed "Alice": the keep request names the session's user as the log-in sent it.
    EXPECT_NE(readTextFile(net->daemonLog(0)).find("frontend is detached (1)"), std::string::npos);
    // The session runs on by itself: another front end still finds it.
    EXPECT_GT(daemonPid(), 0) << "the back end was kept; its log:\n" << lastLines(net->daemonLog(0), 140);
    const CommandResult status = net->cli(0, {"status"}, kNetWindowMs);
    EXPECT_NE(status.output.find("Username: alice"), std::string::npos) << status.output;
}

TEST_F(GuiNet, ExitWithNoEndsTheSession) {
    const std::string main = logInWithGui("");
    ASSERT_FALSE(main.empty());
    ASSERT_TRUE(closeBox(main));
    const std::string ask = expectDrawn("^Qubrix$", "4-exit-question", 200, 60, kNetWindowMs);
    ASSERT_FALSE(ask.empty());
    EXPECT_TRUE(desk->key(ask, {"alt+n"}));
    EXPECT_EQ(waitEnd(), 0);
    EXPECT_NE(guiLog().find("exit & terminate backend process"), std::string::npos) << guiLog();
    EXPECT_TRUE(waitDaemonEnd()) << "the back end logged out and ended";
}

TEST_F(GuiNet, AWrongPasswordIsShownAndTheDialogStaysForAnotherTry) {
    startGui();
    const std::string login = expectDrawn("Login to Qubrix", "1-login", 250, 250, kNetWindowMs);
    ASSERT_FALSE(login.empty());
    ASSERT_TRUE(desk->type(login, "alice"));
    ASSERT_TRUE(desk->key(login, {"Tab"}));
    ASSERT_TRUE(desk->type(login, "not" + password));
    ASSERT_TRUE(desk->key(login, {"Return"}));
    // The refusal ends the progress as failed, in a box of its own.
    const std::string refused = expectDrawn("^Qubrix$", "2-refused", 150, 50, kLoginMs);
    ASSERT_FALSE(refused.empty());
    EXPECT_TRUE(desk->key(refused, {"Return"}));
    EXPECT_TRUE(desk->waitGone("^Qubrix$", kNetWindowMs));
    EXPECT_FALSE(desk->findWindow("Login to Qubrix").empty()) << "the dialog stays";
    EXPECT_TRUE(desk->findWindow("^alice$").empty()) << "no main window";

    // The right password in the same dialog: the refused one is selected.
    ASSERT_TRUE(desk->type(login, password));
    ASSERT_TRUE(desk->key(login, {"Return"}));
    const std::string main = expectDrawn("^alice$", "3-main-window", 100, 150, kLoginMs);
    EXPECT_FALSE(main.empty()) << guiLog();
}

// With the operator node stopped the join waits: the progress window shows
// each step as it comes (the state's, then the seed contacted) and has a
// Cancel. Cancelled, the back end gives the log-in up at once, the dialog
// stays, and once the node is back the next Connect logs in.
TEST_F(GuiNet, ALogInThatWaitsShowsItsStepsAndCanBeCancelled) {
    net->stopNode();
    startGui();
    const std::string login = expectDrawn("Login to Qubrix", "1-login", 250, 250, kNetWindowMs);
    ASSERT_FALSE(login.empty());
    ASSERT_TRUE(desk->type(login, "alice"));
    ASSERT_TRUE(desk->key(login, {"Tab"}));
    ASSERT_TRUE(desk->type(login, password));
    ASSERT_TRUE(desk->key(login, {"Return"}));
    const std::string progress = expectDrawn("^Login Progress$", "2-progress", 150, 60, kNetWindowMs);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(waitLog("login progress: 20 joining the network ...")) << guiLog();
    EXPECT_TRUE(waitLog("login progress: 0 contacting seed " + net->nodeAddress(0) + ":")) << guiLog();
    desk->shot(progress, shots() + "/3-progress-seed.xwd");

    // Escape is the window's Cancel button.
    ASSERT_TRUE(desk->key(progress, {"Escape"}));
    EXPECT_TRUE(desk->waitGone("^Login Progress$", kNetWindowMs)) << guiLog();
    EXPECT_TRUE(waitLog("log-in cancelled by the user (0)")) << guiLog();
    EXPECT_TRUE(waitWithinMs([&] { return countOf(readTextFile(net->daemonLog(0)), "(3 -> 1)") == 1; },
                             kNetWindowMs))
        << "the back end gave the join up\n" << lastLines(net->daemonLog(0), 40);
    EXPECT_FALSE(desk->findWindow("Login to Qubrix").empty()) << "the dialog stays for another try";
    EXPECT_EQ(guiLog().find("Timeout waiting for completion"), std::string::npos) << guiLog();

    // The node back: the same dialog logs in (the password, selected, is still there).
    ASSERT_TRUE(net->startNode()) << net->why();
    ASSERT_TRUE(desk->key(login, {"Return"}));
    const std::string main = expectDrawn("^alice$", "4-main-window", 100, 150, kLoginMs);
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
    const std::string ask = expectDrawn("^Qubrix$", "4-exit-question", 200, 60, kNetWindowMs);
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
    const std::string ask = expectDrawn("^Qubrix$", "4-exit-question", 200, 60, kNetWindowMs);
    ASSERT_FALSE(ask.empty());
    const pid_t daemon = daemonPid();
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(runCommand({"kill", "-KILL", std::to_string(daemon)}, "", 5000).status, 0);
    // The fatal message comes over the open question.
    const std::string fatal = expectDrawn("Qubrix - Exit Now", "5-fatal-over-question", 200, 60, kNetWindowMs);
    ASSERT_FALSE(fatal.empty());
    EXPECT_TRUE(desk->key(fatal, {"Return"}));
    // The question may still be open: answering it finds the GUI finished.
    const std::string still = desk->waitWindow("^Qubrix$", 2000);
    if (!still.empty()) desk->key(still, {"alt+n"});
    EXPECT_EQ(waitEnd(), 0) << "a clean end, not a crash:\n" << guiLog();
    EXPECT_EQ(guiLog().find("exit & "), std::string::npos) << "nothing was sent to a back end that is gone";
}

// The network's news, told during the log-in.
class GuiNewsNet : public GuiNet {
protected:
    std::vector<std::string> news() const override { return {"first news of the lab", "second news of the lab"}; }
};

TEST_F(GuiNewsNet, TheNewsShowOneAfterAnotherOverTheMainWindowOnceTheLogInDialogIsGone) {
    const std::string main = logInWithGui("");
    ASSERT_FALSE(main.empty());
    for (std::size_t i = 1; i <= news().size(); ++i) {
        const std::string step = "4-news-" + std::to_string(i);
        const std::string box = expectDrawn("^Qubrix Message$", step, 150, 60, kNetWindowMs);
        ASSERT_FALSE(box.empty()) << step;
        EXPECT_TRUE(desk->findWindow("Login to Qubrix").empty()) << step << ": the log-in dialog is still on screen";
        EXPECT_FALSE(desk->findWindow("^Alice$").empty()) << step;
        EXPECT_EQ(desk->findWindows("^Qubrix Message$").size(), 1u) << step << ": one box at a time";
        // The box lies over the main window, and nothing over the box.
        EXPECT_EQ(coveredProblem(*desk, {"^Alice$"}), "") << step;
        EXPECT_TRUE(waitLog("notice shown: ", i)) << guiLog();
        EXPECT_TRUE(desk->key(box, {"Return"}));
        std::vector<std::string> open;
        waitWithinMs(
            [&] {
                open = desk->findWindows("^Qubrix Message$");
                return std::find(open.begin(), open.end(), box) == open.end();
            },
            kNetWindowMs);
        EXPECT_EQ(std::find(open.begin(), open.end(), box), open.end()) << step << ": the box stays";
    }
    // Each item once, in a box of its own.
    const std::string log = guiLog();
    for (const std::string& item : news()) EXPECT_EQ(countOf(log, "notice shown: " + item), 1u) << log;
    EXPECT_TRUE(desk->findWindow("^Qubrix Message$").empty());
    EXPECT_FALSE(desk->findWindow("^Alice$").empty());
}

// Text pixels of a screenshot: near black, the colour of an online row.
std::size_t darkPixels(const Shot& shot) {
    std::size_t n = 0;
    for (const std::uint32_t c : shot.rgb) {
        if (((c >> 16) & 0xff) < 48 && ((c >> 8) & 0xff) < 48 && (c & 0xff) < 48) ++n;
    }
    return n;
}

// A row of a list as the GUI logs it with QBX_GUI_LOG_ROWS: its text,
// image, colour, weight and place in its window.
struct LoggedRow {
    std::string text;
    int image = -1, r = -1, g = -1, b = -1;
    bool bold = false;
    int x = 0, y = 0, w = 0, h = 0;
};
std::string describe(const std::vector<LoggedRow>& rows) {
    std::string out;
    for (const LoggedRow& row : rows) {
        out += "[" + row.text + "] image " + std::to_string(row.image) + " colour " + std::to_string(row.r) + "," +
               std::to_string(row.g) + "," + std::to_string(row.b) + (row.bold ? " bold" : "") + "\n";
    }
    return out;
}
// The last whole set of the rows named what ("buddy", "app") in the log.
bool lastRows(const std::string& log, const std::string& what, std::vector<LoggedRow>& rows) {
    rows.clear();
    const std::string head = what + " rows: ";
    std::size_t at = log.rfind(head);
    if (at == std::string::npos) return false;
    const int n = std::atoi(log.c_str() + at + head.size());
    for (int k = 0; k < n; ++k) {
        const std::string tag = what + " row " + std::to_string(k) + ": [";
        at = log.find(tag, at);
        if (at == std::string::npos) return false;
        const std::size_t end = log.find('\n', at);
        if (end == std::string::npos) return false;
        const std::string line = log.substr(at + tag.size(), end - at - tag.size());
        const std::size_t close = line.rfind("] image ");
        if (close == std::string::npos) return false;
        LoggedRow row;
        row.text = line.substr(0, close);
        const std::string rest = line.substr(close + 8);
        if (std::sscanf(rest.c_str(), "%d colour %d,%d,%d", &row.image, &row.r, &row.g, &row.b) != 4) return false;
        row.bold = rest.find(" bold at ") != std::string::npos;
        const std::size_t place = rest.rfind(" at ");
        if (place == std::string::npos ||
            std::sscanf(rest.c_str() + place, " at %d,%d %dx%d", &row.x, &row.y, &row.w, &row.h) != 4)
            return false;
        rows.push_back(row);
        at = end;
    }
    return true;
}
// The rows the buddy list must show for a `qubrix-cli buddy list` of the
// same session: each user, then each of its machines indented; the own
// user named with its location.
std::vector<LoggedRow> expectedRows(const std::vector<ListedBuddy>& users, const std::string& ownLocation) {
    std::vector<LoggedRow> rows;
    for (const ListedBuddy& u : users) {
        LoggedRow user;
        user.text = u.name + (u.me ? " [" + ownLocation + "]" : "");
        if (u.status == "(pending)") user.text += " -- pending";
        if (u.status == "(waiting)") user.text += " -- waiting";
        user.image = u.status.empty() ? 0 : (u.status == "(pending)" || u.status == "(waiting)") ? 2 : 1;
        const int grey = u.status.empty()              ? 0
                         : u.status == "(pending)"     ? 160
                         : u.status == "(waiting)"     ? 120
                                                       : 192;
        user.r = user.g = user.b = grey;
        rows.push_back(user);
        for (const auto& m : u.machines) {
            LoggedRow machine;
            machine.text = "  " + m.first;
            machine.image = 3;
            machine.r = machine.g = machine.b = 0;  // a listed machine is online
            machine.bold = true;
            rows.push_back(machine);
        }
    }
    return rows;
}
// Text, image, colour and weight; not the place.
bool sameLook(const std::vector<LoggedRow>& a, const std::vector<LoggedRow>& b) {
    return describe(a) == describe(b);
}

const std::string kRemoteDesktop = "Remote Desktop";
const std::uint32_t kBobScreenW = 800, kBobScreenH = 600;

// Alice in the GUI; bob's daemon driven by the test front end (qtn_frontend),
// which answers his questions as told and shows his lists; his desktop
// shows a white xlogo at its top left, on black.
class GuiBuddyNet : public GuiNet {
protected:
    std::vector<std::string> users() const override { return {"alice", "bob"}; }
    void SetUp() override {
        for (const char* p : {"/usr/bin/X0tigervnc", "/usr/bin/xclip", "/usr/bin/xlogo", "/usr/bin/xwininfo"}) {
            JPR_SKIP_UNLESS_INSTALLED(p);
        }
        if (!isExecutableFile("/usr/bin/xtigervncviewer") && !isExecutableFile("/usr/bin/vncviewer"))
            GTEST_SKIP() << jelvan::testsupport::notInstalled("/usr/bin/xtigervncviewer", "tigervnc-viewer");
        GuiNet::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(net->startDesktop(kBob, int(kBobScreenW), int(kBobScreenH))) << net->why();
        const Started logo = net->startInMachine(
            kBob, {"xlogo", "-geometry", "200x200+0+0", "-bg", "white", "-fg", "black"}, false, false,
            net->machine(kBob).dir + "/xlogo.out");
        ASSERT_GT(logo.pid, 0);
        fe = std::make_unique<FrontendDriver>(*net, QTN_FRONTEND_PATH);
        ASSERT_TRUE(fe->start(kBob, kLoginMs)) << fe->heard(kBob);
        ASSERT_TRUE(fe->logIn(kBob, passwords[kBob], kLoginMs)) << fe->heard(kBob) << lastLines(net->daemonLog(kBob), 40);
    }
    void TearDown() override {
        if (fe) fe->exitAll(kNetExitMs);
        fe.reset();
        GuiNet::TearDown();
    }

    // Alice's rows as the GUI logged them last, once they are what want says.
    bool waitRows(const std::string& what, const std::function<bool(const std::vector<LoggedRow>&)>& want,
                  std::vector<LoggedRow>& rows) const {
        return waitWithinMs([&] { return lastRows(guiLog(), what, rows) && want(rows); }, kNetWindowMs);
    }
    // The user's machine in bob's last list: online, or not at all.
    bool bobSeesAlice(bool online) const {
        return fe->waitFor(
            kBob,
            [&](const std::string& out) { return FrontendDriver::listsMachineOnline(out, "alice") == online; },
            kNetWindowMs);
    }
    // A left click in the middle of a logged row (a little right of its
    // start, where the text is).
    bool clickRow(const std::string& window, const LoggedRow& row) {
        return desk->click(window, std::uint32_t(rowX(row)), std::uint32_t(rowY(row)));
    }
    // "Applications" from bob's machine row: its window and rows, the
    // pointer resting on the row of the app named pick.
    std::string openApplications(const std::string& main, const LoggedRow& machineRow, const std::string& pick,
                                 const std::string& step, std::vector<LoggedRow>& apps, LoggedRow& picked) {
        const std::size_t before = countOf(guiLog(), "app rows: ");
        if (!clickRow(main, machineRow)) return std::string();
        const std::string w = desk->waitWindow("^Applications$", kNetWindowMs);
        EXPECT_FALSE(w.empty()) << guiLog();
        EXPECT_TRUE(waitRows("app", [&](const std::vector<LoggedRow>&) { return countOf(guiLog(), "app rows: ") > before; },
                             apps))
            << guiLog();
        const auto row = std::find_if(apps.begin(), apps.end(), [&](const LoggedRow& r) { return r.text == pick; });
        if (w.empty() || row == apps.end()) {
            ADD_FAILURE() << "no row " << pick << " in:\n" << describe(apps);
            return std::string();
        }
        picked = *row;
        // It floats on the main window; with no window manager on this
        // display, nothing keeps it above once the main window was raised
        // (after the progress window's end): raised as a manager would.
        EXPECT_EQ(desk->x({"xdotool", "windowraise", w}).status, 0);
        // The window opens at the pointer, where the machine row's tooltip
        // may cover it: the pointer moves onto the app's row, out of the
        // buddy list, and the row is looked at until it shows uncovered
        // (the tooltip is dark; a row is white with dark text).
        EXPECT_TRUE(desk->pointAt(w, std::uint32_t(rowX(picked)), std::uint32_t(rowY(picked))));
        std::size_t dark = 0, all = 1;
        waitWithinMs(
            [&] {
                const Shot s = desk->shot(w, shots() + "/" + step + ".xwd");
                dark = 0;
                all = 1;
                if (!s.ok() || picked.x < 0 || picked.y < 0 || std::uint32_t(picked.x + picked.w) > s.width ||
                    std::uint32_t(picked.y + picked.h) > s.height)
                    return false;
                all = std::size_t(picked.w) * std::size_t(picked.h);
                for (int y = picked.y; y < picked.y + picked.h; ++y) {
                    for (int x = picked.x; x < picked.x + picked.w; ++x) {
                        if ((s.at(std::uint32_t(x), std::uint32_t(y)) & 0xe0e0e0) == 0) ++dark;
                    }
                }
                return dark * 4 < all && drawnProblem(s, s.width, s.height, 100, 100).empty();
            },
            kNetWindowMs);
        EXPECT_LT(dark * 4, all) << "the row of " << pick << " stays covered";
        expectDrawn("^Applications$", step, 100, 100, kNetWindowMs);
        return w;
    }
    static int rowX(const LoggedRow& row) { return row.x + std::min(row.w / 2, 40); }
    static int rowY(const LoggedRow& row) { return row.y + row.h / 2; }

    static constexpr std::size_t kBob = 1;
    std::unique_ptr<FrontendDriver> fe;
};

TEST_F(GuiBuddyNet, ABuddyRequestAcceptedInTheGuiListsTheBuddyAndHisRemoteDesktopRuns) {
    const std::string main = logInWithGui("");
    ASSERT_FALSE(main.empty());
    const Shot alone = desk->shot(main, shots() + "/4-main-window-alone.xwd");
    ASSERT_TRUE(alone.ok());

    // bob's invitation opens the request dialog in alice's GUI.
    fe->tell(kBob, "buddy invite alice");
    const std::string request = expectDrawn("New Buddy Request", "5-new-buddy-request", 200, 100, kLoginMs);
    ASSERT_FALSE(request.empty()) << lastLines(net->daemonLog(0), 40);
    // Accept is the dialog's first button and has the focus.
    EXPECT_TRUE(desk->key(request, {"space"}));
    EXPECT_TRUE(desk->waitGone("New Buddy Request", kNetWindowMs));

    // The other side's list shows alice online, and alice's shows bob.
    EXPECT_TRUE(bobSeesAlice(true)) << fe->heard(kBob) << lastLines(net->daemonLog(kBob), 40);
    std::string seen;
    ASSERT_TRUE(net->waitBuddyList(
        0, [&](const std::vector<ListedBuddy>& u) { return listsBuddy(u, "bob", "", net->currentVip(kBob)); },
        kNetWindowMs, seen))
        << seen << lastLines(net->daemonLog(0), 40);
    // The GUI's rows: those of the same session's list on the command line,
    // in its order, with the texts, images, colours and weights of the list.
    const std::vector<ListedBuddy> listed = net->buddyList(0, &seen);
    const ListedBuddy* me = findListed(listed, "alice");
    ASSERT_TRUE(me != nullptr && me->me) << seen;
    // The own row names the location of the GUI's log-in: the newest of its history.
    const std::string conf = readTextFile(net->homeOf(0) + "/.qubrix/qubrix-gui.conf");
    const std::size_t ids = conf.find("computerids=");
    ASSERT_NE(ids, std::string::npos) << conf;
    const std::string location = conf.substr(ids + 12, conf.find_first_of("|\n", ids) - ids - 12);
    const std::vector<LoggedRow> want = expectedRows(listed, location);
    std::vector<LoggedRow> rows;
    EXPECT_TRUE(waitRows("buddy", [&](const std::vector<LoggedRow>& r) { return sameLook(r, want); }, rows))
        << "the GUI shows:\n"
        << describe(rows) << "the command line lists:\n"
        << seen;
    ASSERT_FALSE(rows.empty()) << guiLog();
    EXPECT_EQ(rows.front().text, "bob") << "bob, then his machine, then alice";

    // The online buddy's rows are drawn in black: more text than before.
    Shot listed2;
    waitWithinMs(
        [&] {
            listed2 = desk->shot(main, shots() + "/6-main-window-buddy.xwd");
            return listed2.ok() && darkPixels(listed2) > darkPixels(alone);
        },
        kNetWindowMs);
    ASSERT_TRUE(listed2.ok());
    EXPECT_EQ(listed2.width, alone.width);
    EXPECT_EQ(listed2.height, alone.height);
    EXPECT_GT(darkPixels(listed2), darkPixels(alone)) << "bob's rows are not drawn";

    // bob's machine row opens his applications.
    ASSERT_GE(rows.size(), 2u);
    const LoggedRow machineRow = rows[1];
    ASSERT_EQ(machineRow.image, 3) << describe(rows);
    std::vector<LoggedRow> apps;
    LoggedRow desktopRow;
    std::string applications =
        openApplications(main, machineRow, kRemoteDesktop, "7-applications", apps, desktopRow);
    ASSERT_FALSE(applications.empty());
    EXPECT_EQ(describe(apps), "[Proxy Browser] image 0 colour -1,-1,-1\n[Remote Desktop] image 0 colour -1,-1,-1\n")
        << "bob's machine offers both apps, in the back end's order";

    // Copy IP from the machine's menu: the VIP, dotted, on the clipboard.
    // The applications window opened at the pointer: the right click goes
    // to the row's left end, which it does not cover.
    const auto beforeMenu = desk->topWindows();
    ASSERT_TRUE(desk->click(main, std::uint32_t(machineRow.x + 4), std::uint32_t(machineRow.y + machineRow.h / 2), 3));
    ASSERT_TRUE(desk->waitPopup(beforeMenu, kNetWindowMs)) << "no popup menu";
    // The menu opens with no entry highlighted: Down takes its only one.
    ASSERT_EQ(desk->x({"xdotool", "key", "--delay", "100", "Down", "Return"}).status, 0);
    std::string clip;
    waitWithinMs(
        [&] {
            clip = desk->x({"xclip", "-o", "-selection", "clipboard"}, 5000).output;
            return clip == net->currentVip(kBob);
        },
        kNetWindowMs);
    EXPECT_EQ(clip, net->currentVip(kBob)) << guiLog();

    // Remote desktop, bob answering nothing yet: alice's request waits for
    // his approval in a progress window, which she cancels.
    applications = openApplications(main, machineRow, kRemoteDesktop, "8-applications-again", apps, desktopRow);
    ASSERT_FALSE(applications.empty());
    ASSERT_TRUE(clickRow(applications, desktopRow));
    EXPECT_TRUE(desk->waitGone("^Applications$", kNetWindowMs)) << "a pick hides the window";
    const std::string progress = expectDrawn("^Qubrix App Service Progress$", "9-progress", 280, 80, kNetWindowMs);
    ASSERT_FALSE(progress.empty()) << lastLines(net->daemonLog(0), 40);
    EXPECT_TRUE(fe->waitHeard(kBob, "question Qubrix: Incoming App Service Request", 1, kNetWindowMs)) << fe->heard(kBob);
    // The request may be cancelled: the window's one button has the focus.
    EXPECT_TRUE(desk->key(progress, {"space"}));
    EXPECT_TRUE(desk->waitGone("^Qubrix App Service Progress$", kNetWindowMs)) << guiLog();

    // Again, bob allowing: the viewer job runs on alice's desktop and shows
    // bob's screen (its size, the logo's white corner on black).
    fe->tell(kBob, "answer allow");
    applications =
        openApplications(main, machineRow, kRemoteDesktop, "10-applications-once-more", apps, desktopRow);
    ASSERT_FALSE(applications.empty());
    ASSERT_TRUE(clickRow(applications, desktopRow));
    EXPECT_TRUE(fe->waitHeard(kBob, "answered 2", 1, kNetWindowMs)) << fe->heard(kBob);
    std::string viewer, tree;
    waitWithinMs(
        [&] {
            tree = desk->x({"xwininfo", "-root", "-tree"}).output;
            viewer = windowOfSize(tree, "TigerVNC", kBobScreenW, kBobScreenH);
            return !viewer.empty();
        },
        kLoginMs);
    ASSERT_FALSE(viewer.empty()) << tree << "\n" << guiLog() << lastLines(net->daemonLog(0), 40);
    EXPECT_TRUE(desk->findWindow("^Qubrix App Service Progress$").empty()) << "the approved request's window closed";
    // White pixels: the logo's 200 x 200 at the top left, none in bob's
    // black screen's lower right part.
    const auto whites = [](const Shot& v, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
        std::size_t n = 0;
        for (std::uint32_t y = y0; y < y1 && y < v.height; ++y) {
            for (std::uint32_t x = x0; x < x1 && x < v.width; ++x) n += v.at(x, y) == 0xFFFFFF ? 1 : 0;
        }
        return n;
    };
    Shot view;
    waitWithinMs(
        [&] {
            view = desk->shot(viewer, shots() + "/11-remote-desktop.xwd");
            return view.ok() && whites(view, 0, 0, 200, 200) > 200 * 200 / 3;
        },
        kNetWindowMs);
    ASSERT_TRUE(view.ok());
    EXPECT_EQ(view.width, kBobScreenW);
    EXPECT_EQ(view.height, kBobScreenH);
    EXPECT_GT(whites(view, 0, 0, 200, 200), 200u * 200u / 3) << "the logo at bob's top left";
    EXPECT_EQ(whites(view, 450, 350, kBobScreenW, kBobScreenH), 0u) << "bob's black screen";

    // Exit keeping the session: the back end runs on, the command line finds
    // the session, and bob still sees alice online.
    ASSERT_TRUE(closeBox(main));
    std::string ask = expectDrawn("^Qubrix$", "12-exit-keep", 200, 60, kNetWindowMs);
    ASSERT_FALSE(ask.empty());
    EXPECT_TRUE(desk->key(ask, {"alt+y"}));
    EXPECT_EQ(waitEnd(), 0);
    EXPECT_NE(guiLog().find("exit & keep backend process"), std::string::npos) << guiLog();
    EXPECT_GT(daemonPid(), 0);
    const CommandResult status = net->cli(0, {"status"}, kNetWindowMs);
    EXPECT_NE(status.output.find("Username: alice"), std::string::npos) << status.output;
    EXPECT_TRUE(net->waitBuddyList(
        0, [&](const std::vector<ListedBuddy>& u) { return listsBuddy(u, "bob", "", net->currentVip(kBob)); },
        kNetWindowMs, seen))
        << seen;
    EXPECT_TRUE(FrontendDriver::listsMachineOnline(fe->heard(kBob), "alice")) << fe->heard(kBob);

    // The GUI again, reconnected to that session; exit ending it: bob sees
    // alice go offline.
    const std::size_t listsBefore = countOf(guiLog(), "buddy rows: ");
    startGui();
    const std::string reconn = expectDrawn("Reconnect to Qubrix Session", "13-reconnect", 250, 200, kNetWindowMs, true);
    ASSERT_FALSE(reconn.empty());
    ASSERT_TRUE(desk->type(reconn, password));
    ASSERT_TRUE(desk->key(reconn, {"Return"}));
    const std::string again = expectDrawn("^alice$", "14-main-window-again", 100, 150, kNetWindowMs);
    ASSERT_FALSE(again.empty()) << guiLog();
    EXPECT_TRUE(waitLog("authentication dialog ended (0)", 2)) << guiLog();
    EXPECT_TRUE(waitRows("buddy",
                         [&](const std::vector<LoggedRow>& r) {
                             return countOf(guiLog(), "buddy rows: ") > listsBefore && sameLook(r, want);
                         },
                         rows))
        << describe(rows);
    ASSERT_TRUE(closeBox(again));
    ask = expectDrawn("^Qubrix$", "15-exit-terminate", 200, 60, kNetWindowMs);
    ASSERT_FALSE(ask.empty());
    EXPECT_TRUE(desk->key(ask, {"alt+n"}));
    EXPECT_EQ(waitEnd(), 0);
    EXPECT_NE(guiLog().find("exit & terminate backend process"), std::string::npos) << guiLog();
    EXPECT_TRUE(waitDaemonEnd()) << "the back end logged out and ended";
    EXPECT_TRUE(bobSeesAlice(false)) << fe->heard(kBob);
}

}  // namespace
