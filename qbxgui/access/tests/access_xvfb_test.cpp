// This folder's dialogs on an Xvfb display of their own, through the test
// hook qbxaccess_dialogs (stand-in lists, no back end): the grid is drawn,
// a cell set with the mouse and its choice, Apply sends exactly the cells
// that are not "Ask" and Cancel sends nothing more; an empty grid sends
// nothing; the access-control text dialog creates its file and is drawn;
// the properties dialog's Apply runs a stand-in service tool (the real one
// cannot succeed without systemd) with the password on its standard input,
// and a failing tool shows the error box. Needs Xvfb, xdotool and xwd.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "JprSkip.h"
#include "JprTestDir.h"
#include "JprTestScale.h"
#include "QtnOs.h"
#include "gui_desktop.h"

using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::scaledMs;
using jelvan::testsupport::waitWithinMs;
using namespace guitest;

namespace {

// Generous: a loaded machine may take long to start a toolkit program.
const int kWindowMs = scaledMs(60000);
// The middle of a cell editor's arrow, from the cell's right edge.
constexpr std::uint32_t kArrowFromRightPx = 14;

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
// Clear of the other GUI tests' displays (test network 160-359, qubrix-gui 400-439).
constexpr int kFirstDisplay = 460;
constexpr int kDisplayTries = 40;

class AccessXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"/usr/bin/Xvfb", "/usr/bin/xdpyinfo", "/usr/bin/xdotool", "/usr/bin/xwd"}) {
            JPR_SKIP_UNLESS_INSTALLED(p);
        }
        work = JprTestDir::fresh("access");
        home = work + "/home";
        ASSERT_TRUE(qtn::makeDir(home, 0700));
        const std::string display = startOwnDisplay(kFirstDisplay, kDisplayTries, work + "/xvfb.out", xvfb);
        ASSERT_FALSE(display.empty()) << "no display could be started\n" << shownFile("Xvfb", work + "/xvfb.out");
        desk = std::make_unique<Desktop>(
            [](const std::vector<std::string>& argv, int ms) { return qtn::runCommand(argv, "", ms); }, display);
    }
    void TearDown() override {
        if (driver.pid > 0) qtn::stopProcess(driver.pid, 2000);
        if (wm.pid > 0) qtn::stopProcess(wm.pid, 2000);
        if (xvfb.pid > 0) qtn::stopProcess(xvfb.pid, 2000);
    }

    void start(const std::vector<std::string>& args) {
        qtn::Placement where;
        where.logPath = work + "/driver.out";
        where.env = {"PATH=/usr/bin:/bin", "HOME=" + home, "DISPLAY=" + desk->display(), "LANG=C.UTF-8"};
        for (const std::string& e : quietToolkitEnv()) where.env.push_back(e);
        std::vector<std::string> argv = {QBX_ACCESS_DRIVER_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        driver = qtn::startProgram(argv, where);
        ASSERT_GT(driver.pid, 0);
    }
    std::string output() const { return qtn::readTextFile(work + "/driver.out"); }
    // What a failure shows: the driver's output and the X server's.
    std::string context() const {
        return shownFile("driver output", work + "/driver.out") +
               shownFile("Xvfb " + (desk ? desk->display() : std::string()), work + "/xvfb.out");
    }
    bool waitOutput(const std::string& text) const {
        return waitWithinMs([&] { return output().find(text) != std::string::npos; }, kWindowMs);
    }
    // The lines of the driver's output that begin with prefix.
    std::vector<std::string> lines(const std::string& prefix) const {
        std::vector<std::string> out;
        std::istringstream in(output());
        for (std::string l; std::getline(in, l);) {
            if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
        }
        return out;
    }
    // A place the driver told: "place button Apply X Y" -> X, Y (the first
    // told: a dialog shown again has its controls where they were).
    // nth: of several controls of that name (the properties' tabs each have
    // a "Close"), in the order of the tabs.
    bool place(const std::string& what, std::uint32_t& x, std::uint32_t& y, std::size_t nth = 0) const {
        const std::vector<std::string> l = lines("place " + what + " ");
        if (l.size() <= nth) return false;
        std::istringstream in(l[nth].substr(7 + what.size()));
        return static_cast<bool>(in >> x >> y);
    }
    bool clickAt(const std::string& window, const std::string& what, std::size_t nth = 0) const {
        std::uint32_t x = 0, y = 0;
        return place(what, x, y, nth) && desk->click(window, x, y);
    }
    // A new window on top of the screen, wider than GTK's hidden helpers
    // (a choice's list): its place and size on the screen.
    bool listOpened(const std::set<unsigned long>& before, std::uint32_t& x, std::uint32_t& y, std::uint32_t& w,
                    std::uint32_t& h) const {
        for (unsigned long id : desk->newTops(before)) {
            std::istringstream in(desk->x({"xdotool", "getwindowgeometry", "--shell", std::to_string(id)}).output);
            long gx = -1, gy = -1, gw = 0, gh = 0;
            for (std::string l; std::getline(in, l);) {
                const std::size_t eq = l.find('=');
                if (eq == std::string::npos) continue;
                const long v = std::atol(l.c_str() + eq + 1);
                const std::string k = l.substr(0, eq);
                if (k == "X") gx = v; else if (k == "Y") gy = v; else if (k == "WIDTH") gw = v; else if (k == "HEIGHT") gh = v;
            }
            if (gx >= 0 && gy >= 0 && gw > 20 && gh > 20) {
                x = gx, y = gy, w = gw, h = gh;
                return true;
            }
        }
        return false;
    }
    // A window manager on the display, ended with the test.
    void withWindowManager() {
        JPR_SKIP_UNLESS_INSTALLED("/usr/bin/openbox", "openbox");
        JPR_SKIP_UNLESS_INSTALLED("/usr/bin/wmctrl", "wmctrl");
        ASSERT_TRUE(startWindowManager(*desk, home, work + "/openbox.out", wm))
            << shownFile("openbox", work + "/openbox.out");
    }
    std::string expectDrawn(const std::string& title, const std::string& step, std::uint32_t minW,
                            std::uint32_t minH) {
        std::string problem;
        const std::string w = drawnWindow(*desk, title, work + "/" + step + ".xwd", minW, minH, kWindowMs, problem);
        EXPECT_EQ(problem, "") << step << "\n" << context();
        return w;
    }
    int waitEnd() { return waitExit(driver.pid, kWindowMs); }
    // bob's Proxy Browser cell (row 0, column 1) set to "Denied" with the
    // cell's choice, the second name below "Ask".
    bool denyBobsBrowsing(const std::string& w) {
        if (!clickAt(w, "cell 0 1")) return false;
        // Again where the pointer is: a move there would wait for a motion that never comes.
        if (desk->x({"xdotool", "click", "1"}).status != 0) return false;
        qtn::sleepMs(300);  // the choice's list has no window title to wait for
        if (desk->x({"xdotool", "key", "--delay", "100", "Down", "Down", "Return"}).status != 0) return false;
        qtn::sleepMs(300);
        return true;
    }

    std::string work, home;
    qtn::Started xvfb, driver, wm;
    std::unique_ptr<Desktop> desk;
};

const std::string kBob = "20010010000000000000000000000001";
const std::string kCarol = "20010010000000000000000000000002";
const std::string kDesktopApp = "20010010000000000000000000000041";
const std::string kBrowserApp = "20010010000000000000000000000042";

TEST_F(AccessXvfb, TheGridSendsExactlyTheCellsThatAreNotAsk) {
    start({"grid"});
    const std::string w = expectDrawn("^Buddy App Services$", "1-grid", 250, 100);
    ASSERT_FALSE(w.empty());
    ASSERT_TRUE(waitOutput("shown\n"));
    EXPECT_EQ(lines("place cell ").size(), 4u) << "2 buddies (no machine row) x 2 apps\n" << output();

    // Apply before any change: carol's one cell from the back end goes back as it was.
    ASSERT_TRUE(clickAt(w, "button Apply"));
    ASSERT_TRUE(waitOutput("sent 1\n")) << output();
    EXPECT_EQ(lines("cell "), std::vector<std::string>({"cell " + kDesktopApp + " " + kCarol + " 1"}));

    // bob may not browse through this machine: his Proxy Browser cell to
    // "Denied" with the cell's choice (the second name below "Ask").
    ASSERT_TRUE(denyBobsBrowsing(w));
    desk->shot(w, work + "/2-grid-denied.xwd");
    ASSERT_TRUE(clickAt(w, "button Apply"));
    ASSERT_TRUE(waitOutput("sent 2\n")) << output();
    const std::vector<std::string> cells = lines("cell ");
    ASSERT_EQ(cells.size(), 3u) << output();
    EXPECT_EQ(cells[1], "cell " + kBrowserApp + " " + kBob + " 2") << "row by row: bob first";
    EXPECT_EQ(cells[2], "cell " + kDesktopApp + " " + kCarol + " 1");

    ASSERT_TRUE(clickAt(w, "button Cancel"));
    EXPECT_EQ(waitEnd(), 0);
    EXPECT_EQ(lines("sent ").size(), 2u) << "Cancel sends nothing";
}

// Opened again before the back end's list came back (or after it refused
// the list), the grid shows what was applied, and its Ok sends that again:
// never the older cells that would wipe the "Denied" just applied.
TEST_F(AccessXvfb, TheGridOpenedAgainBeforeTheAnswerShowsWhatWasApplied) {
    start({"grid-again"});
    const std::string w = expectDrawn("^Buddy App Services$", "1-grid", 250, 100);
    ASSERT_FALSE(w.empty());
    ASSERT_TRUE(waitOutput("grid 1\n"));
    ASSERT_TRUE(waitOutput("shown\n"));
    ASSERT_TRUE(denyBobsBrowsing(w));
    ASSERT_TRUE(clickAt(w, "button Apply"));
    ASSERT_TRUE(waitOutput("sent 2\n")) << output();
    ASSERT_TRUE(clickAt(w, "button Cancel"));

    ASSERT_TRUE(waitOutput("grid 2\n")) << output();
    ASSERT_TRUE(waitWithinMs([&] { return lines("shown").size() == 2; }, kWindowMs)) << output();
    const std::string again = expectDrawn("^Buddy App Services$", "2-grid-again", 250, 100);
    ASSERT_FALSE(again.empty());
    const std::vector<std::string> shows = lines("shows ");
    EXPECT_EQ(std::count(shows.begin(), shows.end(), "shows " + kBrowserApp + " " + kBob + " 2"), 1)
        << "the second grid shows bob's Denied\n" << output();
    ASSERT_TRUE(clickAt(again, "button Ok"));
    EXPECT_EQ(waitEnd(), 0);
    EXPECT_EQ(lines("sent "), std::vector<std::string>({"sent 2", "sent 2"})) << "Ok sends what it holds";
    const std::vector<std::string> cells = lines("cell ");
    ASSERT_EQ(cells.size(), 4u) << output();
    EXPECT_EQ(cells[2], "cell " + kBrowserApp + " " + kBob + " 2");
    EXPECT_EQ(cells[3], "cell " + kDesktopApp + " " + kCarol + " 1");
}

// Every column holds its app's name and every policy name uncut, and the
// row labels every buddy's name: with the usual names, and with short app
// names (a column per byte of the longest was a few pixels wide) beside a
// long buddy name.
TEST_F(AccessXvfb, ColumnsAndLabelsHoldTheirTextsUncut) {
    int run = 0;
    for (const char* mode : {"grid", "grid-narrow"}) {
        SCOPED_TRACE(mode);
        std::remove((work + "/driver.out").c_str());
        start({mode});
        const std::string w = expectDrawn("^Buddy App Services$", std::to_string(++run) + "-" + mode, 150, 100);
        ASSERT_FALSE(w.empty());
        ASSERT_TRUE(waitOutput("shown\n"));
        const std::vector<std::string> columns = lines("column ");
        EXPECT_EQ(columns.size(), 2u) << output();
        for (const std::string& l : columns) {
            std::istringstream in(l.substr(7));
            int col = -1, width = 0, need = 0;
            ASSERT_TRUE(static_cast<bool>(in >> col >> width >> need)) << l;
            EXPECT_GE(width, need) << "column " << col << " is cut: " << l;
        }
        const std::vector<std::string> labels = lines("row labels ");
        ASSERT_EQ(labels.size(), 1u) << output();
        std::istringstream in(labels[0].substr(11));
        int width = 0, need = 0;
        ASSERT_TRUE(static_cast<bool>(in >> width >> need)) << labels[0];
        EXPECT_GE(width, need) << "the buddies' names are cut: " << labels[0];
        ASSERT_TRUE(clickAt(w, "button Cancel"));
        EXPECT_EQ(waitEnd(), 0);
    }
}

TEST_F(AccessXvfb, EscapeClosesTheGridAndSendsNothing) {
    start({"grid"});
    const std::string w = expectDrawn("^Buddy App Services$", "1-grid", 250, 100);
    ASSERT_FALSE(w.empty());
    ASSERT_TRUE(waitOutput("shown\n"));
    ASSERT_TRUE(desk->key(w, {"Escape"}));
    EXPECT_EQ(waitEnd(), 0) << output();
    EXPECT_TRUE(lines("sent ").empty()) << output();
}

// Escape is Cancel whatever had the keyboard before: after a cell's editor
// was opened and closed again (a policy picked with the keys, or with the
// mouse from the list its arrow opened; the edit undone with its own
// Escape), with and without a window manager.
TEST_F(AccessXvfb, EscapeClosesTheGridAfterACellWasEdited) {
    enum class Pick { Keys, Mouse };
    struct Case {
        const char* name;
        Pick pick;
        std::vector<std::string> editKeys;  // in the open editor
        bool manager;
    };
    const Case cases[] = {
        {"a policy picked with the keys", Pick::Keys, {"Down", "Down", "Return"}, false},
        {"the edit undone", Pick::Keys, {"Escape"}, false},
        {"a policy picked with the mouse", Pick::Mouse, {}, false},
        {"a policy picked with the keys, window manager", Pick::Keys, {"Down", "Down", "Return"}, true},
        {"a policy picked with the mouse, window manager", Pick::Mouse, {}, true},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.manager && wm.pid <= 0) {
            withWindowManager();
            if (IsSkipped() || HasFatalFailure()) return;
        }
        std::remove((work + "/driver.out").c_str());
        start({"grid"});
        const std::string w = expectDrawn("^Buddy App Services$", "1-grid-edit-" + std::to_string(++run), 250, 100);
        ASSERT_FALSE(w.empty());
        ASSERT_TRUE(waitOutput("shown\n"));
        // bob's Proxy Browser cell; a second click there opens its editor.
        std::uint32_t x = 0, y = 0;
        ASSERT_TRUE(place("cell 0 1", x, y)) << output();
        ASSERT_TRUE(desk->click(w, x, y));
        ASSERT_EQ(desk->x({"xdotool", "click", "1"}).status, 0);
        qtn::sleepMs(300);  // the editor has no window title to wait for
        if (c.pick == Pick::Keys) {
            std::vector<std::string> keys = {"xdotool", "key", "--delay", "100"};
            keys.insert(keys.end(), c.editKeys.begin(), c.editKeys.end());
            ASSERT_EQ(desk->x(keys).status, 0);
        } else {
            // The editor's arrow at the cell's right end opens the list, a
            // window of its own; "Denied" is the last of its three lines.
            const std::vector<std::string> widths = lines("column 1 ");
            ASSERT_EQ(widths.size(), 1u) << output();
            std::istringstream in(widths[0].substr(9));
            std::uint32_t width = 0;
            ASSERT_TRUE(static_cast<bool>(in >> width));
            const std::set<unsigned long> before = desk->topWindows();
            ASSERT_TRUE(desk->click(w, x + width / 2 - kArrowFromRightPx, y));
            std::uint32_t lx = 0, ly = 0, lw = 0, lh = 0;
            ASSERT_TRUE(waitWithinMs([&] { return listOpened(before, lx, ly, lw, lh); }, kWindowMs))
                << "the editor's list did not open";
            ASSERT_EQ(desk->x({"xdotool", "mousemove", std::to_string(lx + lw / 2), std::to_string(ly + lh * 5 / 6),
                               "click", "1"})
                          .status,
                      0);
        }
        qtn::sleepMs(300);
        desk->shot(w, work + "/2-grid-edited-" + std::to_string(run) + ".xwd");
        ASSERT_TRUE(desk->key(w, {"Escape"}));
        const int end = waitEnd();
        EXPECT_EQ(end, 0) << "Escape left the grid open\n" << output();
        if (end == -2) {
            qtn::stopProcess(driver.pid, 2000);
            driver.pid = -1;
            continue;
        }
        EXPECT_TRUE(lines("sent ").empty()) << "Escape is Cancel\n" << output();
    }
}

// The window manager's close (its close button) is Cancel: the grid ends
// and sends nothing, whether a cell was changed or not.
TEST_F(AccessXvfb, TheWindowManagersCloseIsCancel) {
    withWindowManager();
    if (IsSkipped() || HasFatalFailure()) return;
    for (bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "a cell changed" : "as opened");
        std::remove((work + "/driver.out").c_str());
        start({"grid"});
        const std::string w =
            expectDrawn("^Buddy App Services$", std::string("1-grid-wm-") + (edited ? "edited" : "plain"), 250, 100);
        ASSERT_FALSE(w.empty());
        ASSERT_TRUE(waitOutput("shown\n"));
        if (edited) {
            ASSERT_TRUE(denyBobsBrowsing(w));
        }
        ASSERT_TRUE(desk->wmClose(w));
        EXPECT_TRUE(desk->waitGone("^Buddy App Services$", kWindowMs)) << desk->windowList();
        EXPECT_EQ(waitEnd(), 0) << output();
        EXPECT_TRUE(lines("sent ").empty()) << output();
    }
}

TEST_F(AccessXvfb, OkAppliesAndCloses) {
    start({"grid"});
    const std::string w = expectDrawn("^Buddy App Services$", "1-grid", 250, 100);
    ASSERT_FALSE(w.empty());
    ASSERT_TRUE(waitOutput("shown\n"));
    ASSERT_TRUE(clickAt(w, "button Ok"));
    EXPECT_EQ(waitEnd(), 0);
    EXPECT_EQ(lines("sent "), std::vector<std::string>({"sent 1"}));
}

TEST_F(AccessXvfb, WithoutListsTheGridIsEmptyAndSendsNothing) {
    start({"grid-empty"});
    const std::string w = expectDrawn("^Buddy App Services$", "1-grid-empty", 150, 60);
    ASSERT_FALSE(w.empty());
    ASSERT_TRUE(waitOutput("shown\n"));
    EXPECT_TRUE(lines("place cell ").empty());
    ASSERT_TRUE(clickAt(w, "button Apply"));
    ASSERT_TRUE(waitOutput("access list not sent: no table")) << output();
    ASSERT_TRUE(clickAt(w, "button Ok"));
    EXPECT_EQ(waitEnd(), 0);
    EXPECT_TRUE(lines("sent ").empty()) << output();
}

TEST_F(AccessXvfb, TheAccessControlTextDialogCreatesItsFileAndIsDrawn) {
    const std::string file = home + "/ACL.cfg";
    start({"acl-text", file});
    const std::string w = expectDrawn("^Access Control$", "1-acl-text", 400, 300);
    ASSERT_FALSE(w.empty());
    ASSERT_TRUE(waitOutput("shown\n"));
    EXPECT_NE(output().find("loaded 0\n"), std::string::npos) << output();
    EXPECT_TRUE(exists(file)) << "made empty when missing";
    EXPECT_EQ(qtn::readTextFile(file), "");
    ASSERT_TRUE(clickAt(w, "button OK"));
    EXPECT_EQ(waitEnd(), 0);
}

TEST_F(AccessXvfb, TheAccessControlTextDialogTakesAnyFile) {
    const std::string file = home + "/ACL.cfg";
    ASSERT_TRUE(qtn::writeTextFile(file, std::string("bob\tRemote Desktop\tallow\nno tab\n\t\t\n\xff\xfe\x00", 38), 0644));
    start({"acl-text", file});
    const std::string w = expectDrawn("^Access Control$", "1-acl-text-lines", 400, 300);
    ASSERT_FALSE(w.empty());
    ASSERT_TRUE(waitOutput("loaded 0\n")) << output();
    ASSERT_TRUE(clickAt(w, "button Cancel"));
    EXPECT_EQ(waitEnd(), 0);
}

class AccessProps : public AccessXvfb {
protected:
    // A stand-in for qubrix-service-config: notes its arguments and what
    // came on its standard input, then exits with status.
    std::string standIn(int status) {
        const std::string tool = work + "/qubrix-service-config";
        const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " + work +
                                   "/tool.args\ncat > " + work + "/tool.stdin\nexit " + std::to_string(status) + "\n";
        EXPECT_TRUE(qtn::writeTextFile(tool, script, 0755));
        return tool;
    }
    // The dialog over a tool that exits with status, no service installed
    // (the box starts cleared): the box checked, then Apply.
    bool checkAndApply(int status) {
        start({"props", standIn(status)});
        const std::string w = expectDrawn("^Qubrix Properties$", "1-properties", 250, 200);
        if (w.empty() || !waitOutput("shown\n")) return false;
        if (!clickAt(w, "check")) return false;
        qtn::sleepMs(200);  // a check box's change has no window to wait for
        return clickAt(w, "button Apply");
    }
};

TEST_F(AccessProps, ApplyInstallsForTheCurrentLogin) {
    ASSERT_TRUE(checkAndApply(0));
    EXPECT_EQ(waitEnd(), 0);
    EXPECT_NE(output().find("autostart 2\n"), std::string::npos) << output();
    EXPECT_NE(output().find("AutoStart-Service is installed. (checked=1, with alice.desk.qubrix.example)"),
              std::string::npos)
        << output();
    EXPECT_EQ(qtn::readTextFile(work + "/tool.args"), work + "/qubrix-service-config\ninstall\nalice\ndesk\n");
    EXPECT_NE(qtn::readTextFile(work + "/tool.stdin").find("pw-not-in-args"), std::string::npos);
    EXPECT_EQ(output().find("pw-not-in-args"), std::string::npos) << "the password reaches no log";
}

TEST_F(AccessProps, AFailingToolShowsTheErrorBox) {
    ASSERT_TRUE(checkAndApply(255));
    const std::string box = expectDrawn("^Qubrix$", "2-autostart-error", 150, 50);
    ASSERT_FALSE(box.empty());
    EXPECT_NE(output().find("autostart -2\n"), std::string::npos) << output();
    EXPECT_NE(output().find("AutoStart-Service is aborted. (checked=1"), std::string::npos) << output();
    EXPECT_TRUE(desk->key(box, {"Return"}));
    EXPECT_EQ(waitEnd(), 0) << "the dialog closes after the box";
}

TEST_F(AccessProps, TheSystemTabShowsTheMachineAndCopiesItsAddresses) {
    JPR_SKIP_UNLESS_INSTALLED("/usr/bin/xclip", "xclip");
    start({"props", standIn(0)});
    const std::string w = expectDrawn("^Qubrix Properties$", "1-properties", 250, 200);
    ASSERT_FALSE(w.empty());
    ASSERT_TRUE(waitOutput("shown\n"));
    EXPECT_NE(output().find("host name desk.alice.qubrix.example, VIP 203.0.113.7, fingerprint "
                            "20010010000000000000000000000001, machine 20010010000000000000000000000062"),
              std::string::npos)
        << output();
    // AutoStart is the tab shown first; System is two tabs before it.
    ASSERT_TRUE(desk->key(w, {"ctrl+Prior", "ctrl+Prior"}));
    qtn::sleepMs(300);  // a page change has no window to wait for
    const Shot system = desk->shot(w, work + "/2-properties-system.xwd");
    std::uint32_t gw = 0, gh = 0;
    ASSERT_TRUE(desk->geometry(w, gw, gh));
    EXPECT_EQ(drawnProblem(system, gw, gh, 250, 200), "");

    struct Copy {
        const char* text;
    };
    for (const Copy c : {Copy{"desk.alice.qubrix.example"}, Copy{"203.0.113.7"}}) {
        std::uint32_t x = 0, y = 0;
        ASSERT_TRUE(place(std::string("text ") + c.text, x, y)) << output();
        const auto before = desk->topWindows();
        ASSERT_TRUE(desk->click(w, x, y, 3));
        ASSERT_TRUE(desk->waitPopup(before, kWindowMs)) << "no popup menu";
        ASSERT_EQ(desk->x({"xdotool", "key", "--delay", "100", "Down", "Return"}).status, 0);
        std::string clip;
        waitWithinMs(
            [&] {
                clip = desk->x({"xclip", "-o", "-selection", "clipboard"}, 5000).output;
                return clip == c.text;
            },
            kWindowMs);
        EXPECT_EQ(clip, c.text);
    }
    ASSERT_TRUE(desk->key(w, {"ctrl+Next", "ctrl+Next"}));
    qtn::sleepMs(300);
    ASSERT_TRUE(clickAt(w, "button Cancel"));
    EXPECT_EQ(waitEnd(), 0);
    EXPECT_FALSE(exists(work + "/tool.args")) << "Cancel runs no tool";
}

// Every tab has a way out that applies nothing: its "Close" (the AutoStart
// tab, shown first, too), Escape, and the window manager's close button.
TEST_F(AccessProps, CloseEscapeAndTheWindowManagerOnEveryTabEndTheDialog) {
    enum class Way { Close, Escape, Manager };
    struct Case {
        const char* name;
        std::vector<std::string> keys;  // from AutoStart, the tab shown first
        const char* page;               // the page those keys turn to; empty: none
        Way way;
        std::size_t tab;                // which "Close": the tabs in order
    };
    const Case cases[] = {
        {"System, Close", {"ctrl+Prior", "ctrl+Prior"}, "System", Way::Close, 0},
        {"Account, Close", {"ctrl+Prior"}, "Account", Way::Close, 1},
        {"AutoStart, Close", {}, "", Way::Close, 2},
        {"System, Escape", {"ctrl+Prior", "ctrl+Prior"}, "System", Way::Escape, 0},
        {"AutoStart, Escape", {}, "", Way::Escape, 2},
        {"AutoStart, window manager", {}, "", Way::Manager, 2},
        {"Account, window manager", {"ctrl+Prior"}, "Account", Way::Manager, 1},
        {"AutoStart, Escape under a window manager", {}, "", Way::Escape, 2},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases from the first with the window manager on run under one.
        if (c.way == Way::Manager && wm.pid <= 0) {
            withWindowManager();
            if (IsSkipped() || HasFatalFailure()) return;
        }
        std::remove((work + "/driver.out").c_str());  // its lines are this run's alone
        const std::string tool = standIn(0);
        start({"props", tool});
        const std::string w =
            expectDrawn("^Qubrix Properties$", "1-properties-" + std::to_string(++run), 250, 200);
        ASSERT_FALSE(w.empty());
        ASSERT_TRUE(waitOutput("shown\n"));
        if (!c.keys.empty()) {
            ASSERT_TRUE(desk->key(w, c.keys));
            ASSERT_TRUE(waitOutput(std::string("page ") + c.page + "\n")) << output();
        }
        switch (c.way) {
            case Way::Escape: EXPECT_TRUE(desk->key(w, {"Escape"})); break;
            case Way::Close: EXPECT_TRUE(clickAt(w, "button Close", c.tab)) << "no Close button\n" << output(); break;
            case Way::Manager: EXPECT_TRUE(desk->wmClose(w)); break;
        }
        const int end = waitEnd();
        EXPECT_EQ(end, 0) << "the dialog stays open\n" << output();
        if (end == -2) {
            qtn::stopProcess(driver.pid, 2000);
            driver.pid = -1;
            continue;
        }
        EXPECT_NE(output().find("ended\n"), std::string::npos) << output();
        EXPECT_FALSE(exists(work + "/tool.args")) << "closing runs no tool";
    }
}

TEST_F(AccessProps, CancelAndAClearedBoxStartNothing) {
    start({"props", standIn(0), "installed"});
    const std::string w = expectDrawn("^Qubrix Properties$", "1-properties-installed", 250, 200);
    ASSERT_FALSE(w.empty());
    ASSERT_TRUE(waitOutput("shown\n"));
    // Installed for this login: the box starts checked; Apply as it is does nothing.
    ASSERT_TRUE(clickAt(w, "button Apply"));
    EXPECT_EQ(waitEnd(), 0);
    EXPECT_NE(output().find("autostart 0\n"), std::string::npos) << output();
    EXPECT_FALSE(exists(work + "/tool.args")) << "the tool never ran";

    start({"props", standIn(0), "installed"});
    const std::string again = expectDrawn("^Qubrix Properties$", "2-properties-cancel", 250, 200);
    ASSERT_FALSE(again.empty());
    ASSERT_TRUE(clickAt(again, "button Cancel"));
    EXPECT_EQ(waitEnd(), 0);
    EXPECT_FALSE(exists(work + "/tool.args"));
}

}  // namespace
