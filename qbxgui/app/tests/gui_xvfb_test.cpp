// qubrix-gui's start-up under Xvfb, each run in a private PID and mount
// namespace (its own /run and process table, so no other back end of this
// host counts, and nothing it starts outlives it): the version line, the
// TAP privilege missing, an orphan back end kept (No) or stopped (Yes),
// another user's orphan left alone, a missing back end shown as an error,
// the log-in dialog's checks, and leaving the log-in dialog, which takes the
// back end it launched with it (no orphan for the next start). Windows are found by title with xdotool,
// answered with keys, and each step's screenshot is checked. Needs root
// (namespaces), Xvfb, xdotool and xwd; skipped without.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "JprSkip.h"
#include "JprTestDir.h"
#include "JprTestScale.h"
#include "QtnOs.h"
#include "QtnText.h"
#include "gui_desktop.h"

using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::scaledMs;
using jelvan::testsupport::waitWithinMs;
using namespace guitest;

namespace {

// Generous: a loaded machine (a whole suite beside a sanitizer build) may
// take long to start a toolkit program.
const int kWindowMs = scaledMs(60000);
const int kExitMs = scaledMs(60000);
// Clear of the test network's desktops (160-359): those servers run in other
// PID namespaces and take a lock whose holder they cannot see for stale.
constexpr int kFirstDisplay = 400;
constexpr int kDisplayTries = 40;
const char* const kNobody = "65534";

// Runs in the new namespaces: a private /run, the orphan when asked (a shell
// named qubrix that notes a SIGTERM in $MARK), then the GUI, as another user
// when asked; or the GUI GUI_RUNS times one after another, each run's exit
// status in $RUNS_DIR/run-N.status (what one run leaves running, the next
// one finds).
const char* const kInner = R"(mount -t tmpfs tmpfs /run || exit 97
if [ -n "$SESSINFO" ]; then
  mkdir -p /run/qubrix && printf '%s' "$SESSINFO" > /run/qubrix/.qubrix-session-info || exit 98
fi
if [ -n "$ORPHAN" ]; then
  body='trap "echo TERM > $MARK; exit 0" TERM; while :; do sleep 0.1; done'
  if [ -n "$ORPHAN_USER" ]; then
    setpriv --reuid "$ORPHAN_USER" --regid "$ORPHAN_USER" --clear-groups "$ORPHAN" -c "$body" &
  else
    "$ORPHAN" -c "$body" &
  fi
  i=0
  while [ $i -lt 200 ] && ! grep -qx qubrix /proc/[0-9]*/comm 2>/dev/null; do sleep 0.05; i=$((i+1)); done
fi
if [ -n "$GUI_USER" ]; then
  exec setpriv --reuid "$GUI_USER" --regid "$GUI_USER" --clear-groups "$@"
fi
if [ -n "$GUI_RUNS" ]; then
  i=1
  while [ $i -le "$GUI_RUNS" ]; do
    "$@"
    echo $? > "$RUNS_DIR/run-$i.status"
    i=$((i+1))
  done
  exit 0
fi
exec "$@")";

class GuiXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        JPR_SKIP_UNLESS_ROOT();
        for (const char* p : {"/usr/bin/Xvfb", "/usr/bin/xdpyinfo", "/usr/bin/xdotool", "/usr/bin/xwd",
                              "/usr/bin/unshare", "/usr/bin/setpriv"}) {
            JPR_SKIP_UNLESS_INSTALLED(p);
        }
        work = JprTestDir::fresh("gui");
        bin = work + "/bin";
        ASSERT_TRUE(qtn::makeDir(bin, 0755));
        // A HOME that another user (nobody) can reach: the test's own folder is root's alone.
        home = qtn::makeTempDir("/tmp/qbxgui-home-XXXXXX");
        ASSERT_FALSE(home.empty());
        ASSERT_EQ(qtn::runCommand({"chmod", "0777", home}, "", 5000).status, 0);
        ASSERT_TRUE(qtn::copyExecutable(QBX_GUI_PATH, bin + "/qubrix-gui"));
        startDisplay();
    }
    void TearDown() override {
        if (gui.pid > 0) qtn::stopProcess(gui.pid, 2000);
        if (wm.pid > 0) qtn::stopProcess(wm.pid, 2000);
        if (xvfb.pid > 0) qtn::stopProcess(xvfb.pid, 2000);
        if (!home.empty()) qtn::removeTree(home);
    }

    void startDisplay() {
        const std::string display = startOwnDisplay(kFirstDisplay, kDisplayTries, work + "/xvfb.out", xvfb);
        ASSERT_FALSE(display.empty()) << "no display could be started\n" << shownFile("Xvfb", work + "/xvfb.out");
        desk = std::make_unique<Desktop>(
            [](const std::vector<std::string>& argv, int ms) { return qtn::runCommand(argv, "", ms); }, display);
    }

    void withDaemon() { ASSERT_TRUE(qtn::copyExecutable(QBX_DAEMON_PATH, bin + "/qubrix")); }

    struct Run {
        Run(std::vector<std::string> a, std::string orphan, std::string user)
            : args(std::move(a)), orphanUser(std::move(orphan)), guiUser(std::move(user)) {}
        std::vector<std::string> args;
        std::string orphanUser;  // empty: no orphan; "self": ours
        std::string guiUser;
        std::string sessInfo;  // bytes of a session-info file in the private /run
        int runs = 0;          // > 0: the GUI that many times in one namespace
        // The orphan runs the installation's own back-end file (bin/qubrix),
        // not a program of another place merely named like it.
        bool orphanInstalled = false;
    };
    void start(const Run& run) {
        qtn::Placement where;
        where.logPath = work + "/gui.out";
        where.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + home, "DISPLAY=" + desk->display(),
                     "LANG=C.UTF-8", "MARK=" + mark()};
        for (const std::string& e : quietToolkitEnv()) where.env.push_back(e);
        if (!run.orphanUser.empty()) {
            const std::string orphanDir = run.orphanInstalled ? bin : work + "/orphan";
            if (!run.orphanInstalled) {
                ASSERT_TRUE(qtn::makeDir(orphanDir, 0755));
            }
            ASSERT_TRUE(qtn::copyExecutable("/bin/dash", orphanDir + "/qubrix"));
            where.env.push_back("ORPHAN=" + orphanDir + "/qubrix");
            if (run.orphanUser != "self") where.env.push_back("ORPHAN_USER=" + run.orphanUser);
        }
        if (!run.guiUser.empty()) where.env.push_back("GUI_USER=" + run.guiUser);
        if (!run.sessInfo.empty()) where.env.push_back("SESSINFO=" + run.sessInfo);
        if (run.runs > 0) {
            where.env.push_back("GUI_RUNS=" + std::to_string(run.runs));
            where.env.push_back("RUNS_DIR=" + work);
        }
        // --kill-child: the GUI is the namespace's init and ignores SIGTERM;
        // it must not outlive a test that stops it.
        std::vector<std::string> argv = {"/usr/bin/unshare", "--fork", "--kill-child", "--pid", "--mount",
                                         "--mount-proc", "/bin/sh", "-c", kInner, "sh", bin + "/qubrix-gui"};
        argv.insert(argv.end(), run.args.begin(), run.args.end());
        gui = qtn::startProgram(argv, where);
        ASSERT_GT(gui.pid, 0);
    }
    // Waits for the GUI's end; its exit status, or -2 when it did not end.
    int waitEnd() { return waitExit(gui.pid, kExitMs); }
    // With runs: waits for the end of run n; its exit status, or -2.
    int waitRun(int n) const {
        const std::string path = work + "/run-" + std::to_string(n) + ".status";
        std::string text;
        if (!waitWithinMs([&] { return !(text = qtn::readTextFile(path)).empty(); }, kExitMs)) return -2;
        return std::atoi(text.c_str());
    }
    // The back ends of this test's installation (its bin/qubrix) that run.
    std::vector<pid_t> daemons() const {
        std::vector<pid_t> found;
        for (pid_t pid : qtn::processesMentioning(bin + "/qubrix")) {
            if (qtn::readTextFile("/proc/" + std::to_string(pid) + "/comm") == "qubrix\n") found.push_back(pid);
        }
        return found;
    }
    std::string daemonLog() const { return qtn::readTextFile(home + "/.qubrix/qubrix.log"); }
    std::string mark() const { return work + "/orphan-term"; }
    std::string guiLog() const { return qtn::readTextFile(home + "/.qubrix/qubrix-gui.log"); }
    std::string output() const { return qtn::readTextFile(work + "/gui.out"); }
    // What a failure shows: the GUI's output and log, and the X server's.
    std::string context() const {
        return "--- visible windows:\n" + (desk ? desk->windowList() : std::string()) +
               shownFile("GUI output", work + "/gui.out") + shownFile("GUI log", home + "/.qubrix/qubrix-gui.log") +
               shownFile("Xvfb " + (desk ? desk->display() : std::string()), work + "/xvfb.out");
    }

    // The window with this title, its screenshot saved as step.xwd and
    // checked: drawn, and for a dialog of ours (edges) nothing cut off at its
    // edges. GTK's own message boxes lay their buttons out to the edges.
    std::string expectDrawn(const std::string& title, const std::string& step, std::uint32_t minW,
                            std::uint32_t minH, bool edges = false) {
        std::string problem;
        const std::string w =
            drawnWindow(*desk, title, work + "/" + step + ".xwd", minW, minH, kWindowMs, problem, edges);
        EXPECT_EQ(problem, "") << step << "\n" << context();
        return w;
    }

    // Where the log-in dialog's links are, read from its screenshot (step):
    // the blue lines, "(What is this?)" first; the bottom line holds "New
    // Account" (its left half) and "Reset Password" (its right half).
    struct Point {
        std::uint32_t x = 0, y = 0;
    };
    struct Links {
        bool seen = false;
        Point what, account, reset;
    };
    Links loginLinks(const std::string& step) const {
        Links l;
        const std::vector<BlueLine> lines = blueLines(parseXwd(qtn::readTextFile(work + "/" + step + ".xwd")));
        if (lines.size() < 2) return l;
        const BlueLine& what = lines.front();
        const BlueLine& bottom = lines.back();
        l.seen = true;
        l.what = {what.x, what.y};
        l.account = {bottom.first + (bottom.last - bottom.first) / 4, bottom.y};
        l.reset = {bottom.last - (bottom.last - bottom.first) / 4, bottom.y};
        return l;
    }

    // The middle of the log-in dialog's Exit button, read from its
    // screenshot (step): between the "(What is this?)" link and the links at
    // the bottom, only the two buttons' labels are dark text; Exit's is the
    // right-hand one.
    Point exitButton(const std::string& step) const {
        const Shot shot = parseXwd(qtn::readTextFile(work + "/" + step + ".xwd"));
        const std::vector<BlueLine> lines = blueLines(shot);
        Point p;
        if (lines.size() < 2) return p;
        const auto dark = [&shot](std::uint32_t x, std::uint32_t y) {
            const std::uint32_t c = shot.at(x, y);
            return (c >> 16) < 90 && ((c >> 8) & 0xFF) < 90 && (c & 0xFF) < 90;
        };
        // The labels' rows, and the columns of dark pixels in them.
        std::uint32_t top = 0, bottom = 0;
        std::vector<bool> column(shot.width, false);
        for (std::uint32_t y = lines.front().y + 10; y + 10 < lines.back().y; ++y) {
            bool any = false;
            for (std::uint32_t x = 0; x < shot.width; ++x) {
                if (!dark(x, y)) continue;
                any = true;
                column[x] = true;
            }
            if (any && top == 0) top = y;
            if (any) bottom = y;
        }
        // The last run of columns (gaps within a word are narrower than the
        // space between the buttons) is Exit's label.
        std::uint32_t first = 0, last = 0, gap = 0;
        for (std::uint32_t x = 0; x < shot.width; ++x) {
            if (!column[x]) {
                ++gap;
                continue;
            }
            if (last == 0 || gap > 12) first = x;
            last = x;
            gap = 0;
        }
        if (top == 0 || last == 0) return p;
        p.x = (first + last) / 2;
        p.y = (top + bottom) / 2;
        return p;
    }

    // The middle of the dialog's first text field (the user name's), read
    // from its screenshot (step): the topmost white box at least 60 pixels wide.
    Point firstField(const std::string& step) const {
        const Shot shot = parseXwd(qtn::readTextFile(work + "/" + step + ".xwd"));
        Point p;
        if (!shot.ok()) return p;
        std::uint32_t top = 0, left = 0, right = 0, bottom = 0;
        bool inField = false;
        for (std::uint32_t y = 0; y < shot.height; ++y) {
            std::uint32_t run = 0, bestRun = 0, bestEnd = 0;
            for (std::uint32_t x = 0; x < shot.width; ++x) {
                run = shot.at(x, y) == 0xFFFFFFu ? run + 1 : 0;
                if (run > bestRun) bestRun = run, bestEnd = x;
            }
            if (bestRun >= 60 && !inField) {
                inField = true;
                top = y, left = bestEnd + 1 - bestRun, right = bestEnd;
            } else if (bestRun < 60 && inField) {
                bottom = y;
                break;
            }
        }
        if (!inField || bottom <= top) return p;
        p.x = (left + right) / 2;
        p.y = (top + bottom) / 2;
        return p;
    }

    std::string work, bin, home;
    qtn::Started xvfb, gui, wm;
    std::unique_ptr<Desktop> desk;
};

TEST_F(GuiXvfb, VersionLineAndExit) {
    start({{"--version"}, "", ""});
    EXPECT_EQ(waitEnd(), 0) << output();
    EXPECT_EQ(output().rfind("qubrix-gui version v", 0), 0u) << output();
    // The log was started before the version was printed.
    EXPECT_NE(guiLog().find("qubrix-gui frontend"), std::string::npos);
}

TEST_F(GuiXvfb, AnUnknownOptionEndsWithoutAWindow) {
    start({{"--bogus"}, "", ""});
    EXPECT_NE(waitEnd(), 0);
    EXPECT_NE(output().find("Usage: qubrix-gui [-v]"), std::string::npos) << output();
    EXPECT_EQ(guiLog().find("starting main subsystem"), std::string::npos);
}

TEST_F(GuiXvfb, WithoutTapPrivilegeTheUserIsToldHow) {
    withDaemon();
    // As nobody, beside a qubrix-tap-config that is not set-uid root.
    ASSERT_TRUE(qtn::copyExecutable("/bin/true", bin + "/qubrix-tap-config"));
    start({{}, "", kNobody});
    const std::string w = expectDrawn("Qubrix Need Privilege to Configure TAP", "1-tap-privilege", 200, 80);
    ASSERT_FALSE(w.empty());
    EXPECT_TRUE(desk->key(w, {"Return"}));
    EXPECT_GT(waitEnd(), 0);
    const std::string log = guiLog();
    EXPECT_NE(log.find("Don't have TAP configuration privilege; prompt user with: 'Insufficient Privilege"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("chmod u+s qubrix-service-config qubrix-tap-config qubrix-dhcpc"), std::string::npos);
    EXPECT_EQ(log.find("launching Backend"), std::string::npos) << "no back end without the privilege";
}

TEST_F(GuiXvfb, AnOrphanIsLeftAloneOnNo) {
    withDaemon();
    start({{}, "self", ""});
    const std::string w = expectDrawn("Qubrix System Warning", "1-orphan-question", 200, 60);
    ASSERT_FALSE(w.empty());
    EXPECT_TRUE(desk->key(w, {"alt+n"}));
    EXPECT_GT(waitEnd(), 0);
    EXPECT_TRUE(qtn::readTextFile(mark()).empty()) << "the orphan was signalled";
    EXPECT_EQ(guiLog().find("launching Backend"), std::string::npos);
}

TEST_F(GuiXvfb, AnOrphanIsStoppedOnYesAndTheLoginFollows) {
    withDaemon();
    start({{}, "self", ""});
    const std::string w = expectDrawn("Qubrix System Warning", "1-orphan-question", 200, 60);
    ASSERT_FALSE(w.empty());
    EXPECT_TRUE(desk->key(w, {"alt+y"}));
    expectDrawn("Login to Qubrix", "2-login-after-orphan", 250, 250, true);
    EXPECT_EQ(qtn::readTextFile(mark()), "TERM\n");
    const std::string log = guiLog();
    const std::size_t killed = log.find("existing qubrix process is killed ok");
    const std::size_t launched = log.find("launching Backend");
    ASSERT_NE(killed, std::string::npos) << log;
    ASSERT_NE(launched, std::string::npos) << log;
    EXPECT_LT(killed, launched) << "the new back end only after the old one had gone";
}

TEST_F(GuiXvfb, AnotherUsersOrphanIsNeitherStoppedNorJoined) {
    Run foreign({}, kNobody, "");
    foreign.orphanInstalled = true;
    start(foreign);
    const std::string w = expectDrawn("Qubrix System Error", "1-foreign-orphan", 200, 60);
    ASSERT_FALSE(w.empty());
    EXPECT_TRUE(desk->key(w, {"Return"}));
    EXPECT_GT(waitEnd(), 0);
    EXPECT_TRUE(qtn::readTextFile(mark()).empty()) << "another user's process was signalled";
    const std::string log = guiLog();
    EXPECT_NE(log.find("a qubrix process of another user runs without a session"), std::string::npos) << log;
    EXPECT_EQ(log.find("launching Backend"), std::string::npos) << "a second back end beside a live one";
}

// Another user's program that is merely named like the back end (a copy of
// a shell from elsewhere) is no back end: the GUI starts its own and logs in.
TEST_F(GuiXvfb, AnotherUsersProgramNamedLikeTheBackEndKeepsNobodyOut) {
    withDaemon();
    start({{}, kNobody, ""});
    const std::string w = expectDrawn("Login to Qubrix", "1-login-beside-a-namesake", 250, 250, true);
    EXPECT_FALSE(w.empty());
    EXPECT_TRUE(qtn::readTextFile(mark()).empty()) << "another user's process was signalled";
    const std::string log = guiLog();
    EXPECT_EQ(log.find("a qubrix process of another user runs without a session"), std::string::npos) << log;
    EXPECT_NE(log.find("launching Backend"), std::string::npos) << log;
}

TEST_F(GuiXvfb, AMissingBackendIsShownNotACrash) {
    // No qubrix beside the GUI.
    start({{}, "", ""});
    const std::string w = expectDrawn("Qubrix System Error", "1-no-backend", 200, 60);
    ASSERT_FALSE(w.empty());
    EXPECT_TRUE(desk->key(w, {"Return"}));
    const int status = waitEnd();
    EXPECT_EQ(status, 255) << "OnInit refused, no signal";
    const std::string log = guiLog();
    EXPECT_NE(log.find("Error: Cannot attach to Qubrix main system\n\nError launching Qubrix main process."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("not exist"), std::string::npos) << "the reason is named";
}

TEST_F(GuiXvfb, TheLoginDialogChecksItsFieldsAndKeepsTheLocationHistory) {
    withDaemon();
    start({{}, "", ""});
    const std::string w = expectDrawn("Login to Qubrix", "1-login", 250, 250, true);
    ASSERT_FALSE(w.empty());
    // A user name without a password: refused with its message, nothing sent.
    EXPECT_TRUE(desk->type(w, "Alice"));
    EXPECT_TRUE(desk->key(w, {"Return"}));
    const std::string box = expectDrawn("^Qubrix$", "2-fill-all-fields", 150, 50);
    ASSERT_FALSE(box.empty());
    const std::string conf = qtn::readTextFile(home + "/.qubrix/qubrix-gui.conf");
    EXPECT_NE(conf.find("computerids=MyComputer"), std::string::npos) << conf;
    EXPECT_EQ(conf.find("usernames"), std::string::npos) << "written only once the fields pass: " << conf;
    EXPECT_TRUE(desk->key(box, {"Return"}));
    EXPECT_TRUE(desk->waitGone("^Qubrix$", kWindowMs));
    EXPECT_FALSE(desk->findWindow("Login to Qubrix").empty()) << "the dialog stays for another try";
    EXPECT_EQ(guiLog().find("new session is attached"), std::string::npos) << "nothing was sent";
}

TEST_F(GuiXvfb, TheBackEndsDeathDuringTheLoginDialogIsShownThenTheGuiEnds) {
    withDaemon();
    start({{}, "", ""});
    ASSERT_FALSE(expectDrawn("Login to Qubrix", "1-login", 250, 250, true).empty());
    // The daemon the GUI launched (its own copy in bin/) dies.
    const std::vector<pid_t> launched = daemons();
    ASSERT_EQ(launched.size(), 1u);
    ASSERT_EQ(qtn::runCommand({"kill", "-KILL", std::to_string(launched[0])}, "", 5000).status, 0);
    const std::string fatal = expectDrawn("Qubrix - Exit Now", "2-fatal", 200, 60);
    ASSERT_FALSE(fatal.empty());
    EXPECT_TRUE(desk->key(fatal, {"Return"}));
    EXPECT_EQ(waitEnd(), 0) << "ended after its message, not by a signal";
    EXPECT_NE(guiLog().find("fatal order: System Message: \nConnection to local Qubrix Service is closed."),
              std::string::npos)
        << guiLog();
}

TEST_F(GuiXvfb, AStaleSessionFileIsNamedAndTheOtherCookieStays) {
    withDaemon();
    // A back end of ours runs and a session file is there, but it is no record.
    const std::string cookieDir = home + "/.qubrix";
    ASSERT_TRUE(qtn::makeDir(cookieDir, 0700));
    const std::string cookie = std::string("\xDE\x20\x00\x03" "abc", 7);
    ASSERT_TRUE(qtn::writeTextFile(cookieDir + "/.qubrix-cookie", cookie, 0600));
    Run run{{}, "self", ""};
    run.sessInfo = "not a record";
    start(run);
    const std::string w = expectDrawn("Qubrix System Error", "1-stale-session", 200, 60);
    ASSERT_FALSE(w.empty());
    EXPECT_TRUE(desk->key(w, {"Return"}));
    EXPECT_EQ(waitEnd(), 255) << "the start was refused";
    const std::string log = guiLog();
    EXPECT_NE(log.find("order after a failed start is dropped: C:3,D:9,T:,M:Error: No existing session found"),
              std::string::npos)
        << "one box, not a second one over it";
    EXPECT_NE(log.find("Cannot attach to Qubrix main system\n\nstale Qubrix session file : \n"
                       "/var/run/qubrix/.qubrix-session-info"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("launching Backend"), std::string::npos) << "never a second back end";
    EXPECT_TRUE(qtn::readTextFile(mark()).empty()) << "the running back end was left alone";
    EXPECT_EQ(qtn::readTextFile(cookieDir + "/.qubrix-cookie"), cookie) << "attach mode keeps the cookie file";
}

TEST_F(GuiXvfb, TheLoginDialogsLinksOpenTheirExplanations) {
    withDaemon();
    start({{}, "", ""});
    const std::string login = expectDrawn("Login to Qubrix", "1-login", 250, 250, true);
    ASSERT_FALSE(login.empty());
    const Links links = loginLinks("1-login");
    ASSERT_TRUE(links.seen) << "no links seen";
    struct Case {
        const char* title;
        std::uint32_t x, y;
        const char* closeKey;
        const char* shot;
    };
    const Case cases[] = {
        {"What is AutoStart-Service", links.what.x, links.what.y, "Return", "2-what"},
        {"^Welcome to ", links.account.x, links.account.y, "Escape", "2-register"},
        {"^Reset Password$", links.reset.x, links.reset.y, nullptr, "2-reset"},
        {"^Reset Password$", links.reset.x, links.reset.y, "Escape", "2-reset-escape"},
    };
    for (const Case& c : cases) {
        // The log-in dialog is back on screen (mapped) before it is clicked.
        ASSERT_FALSE(desk->waitWindow("Login to Qubrix", kWindowMs).empty()) << c.title << "\n" << context();
        ASSERT_TRUE(desk->click(login, c.x, c.y)) << c.title;
        const std::string w = expectDrawn(c.title, c.shot, 200, 150, true);
        ASSERT_FALSE(w.empty()) << c.title;
        // The reset dialog has no button that only closes it: Escape and its
        // close box (as a window manager sends it) close it.
        if (c.closeKey != nullptr)
            EXPECT_TRUE(desk->key(w, {c.closeKey}));
        else
            EXPECT_EQ(desk->x({QBX_WM_CLOSE_PATH, w}).status, 0);
        EXPECT_TRUE(desk->waitGone(c.title, kWindowMs)) << c.title;
    }
    EXPECT_FALSE(desk->waitWindow("Login to Qubrix", kWindowMs).empty()) << "the log-in dialog stays\n" << context();
}

TEST_F(GuiXvfb, ClosingTheLoginDialogEndsTheGui) {
    withDaemon();
    start({{}, "", ""});
    const std::string login = expectDrawn("Login to Qubrix", "1-login", 250, 250, true);
    ASSERT_FALSE(login.empty());
    // The close box, as a window manager would send it.
    ASSERT_EQ(desk->x({QBX_WM_CLOSE_PATH, login}).status, 0);
    EXPECT_EQ(waitEnd(), 0);
    const std::string log = guiLog();
    EXPECT_NE(log.find("finishing up & exit ... (0,0)"), std::string::npos) << log;
    EXPECT_NE(log.find("facade Proxy-To-Backend is terminated"), std::string::npos) << "the proxy was shut down";
}

// Under a real window manager (openbox), each window the log-in dialog
// opens is closed with the manager's close button, as a desktop does it
// (WM_DELETE_WINDOW from the manager): each ends as its own Close or Cancel
// ends it, and the log-in dialog stays drawn and usable; the log-in's
// progress window is its Cancel (the back end is told, the dialog stays);
// the log-in dialog's own close ends the GUI.
TEST_F(GuiXvfb, UnderAWindowManagerEachCloseIsTheWindowsCancel) {
    JPR_SKIP_UNLESS_INSTALLED("/usr/bin/openbox", "openbox");
    JPR_SKIP_UNLESS_INSTALLED("/usr/bin/wmctrl", "wmctrl");
    ASSERT_TRUE(startWindowManager(*desk, home, work + "/openbox.out", wm)) << shownFile("openbox", work + "/openbox.out");
    withDaemon();
    start({{}, "", ""});
    const std::string login = expectDrawn("Login to Qubrix", "1-login", 250, 250, true);
    ASSERT_FALSE(login.empty());
    const Links links = loginLinks("1-login");
    ASSERT_TRUE(links.seen) << "no links seen";
    struct Case {
        const char* title;
        Point at;
        const char* shot;
    };
    const Case cases[] = {
        {"What is AutoStart-Service", links.what, "2-what"},
        {"^Welcome to ", links.account, "3-register"},
        {"^Reset Password$", links.reset, "4-reset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_FALSE(desk->waitWindow("Login to Qubrix", kWindowMs).empty()) << context();
        ASSERT_TRUE(desk->click(login, c.at.x, c.at.y));
        const std::string w = expectDrawn(c.title, c.shot, 200, 150, true);
        ASSERT_FALSE(w.empty());
        ASSERT_TRUE(desk->wmClose(w));
        EXPECT_TRUE(desk->waitGone(c.title, kWindowMs)) << context();
        // The log-in dialog is drawn again and its process lives. Its layout
        // was checked on the first shot; on a loaded machine the corner of
        // the shot just after a close is not yet a reliable face colour.
        expectDrawn("Login to Qubrix", std::string(c.shot) + "-closed", 250, 250);
        ASSERT_TRUE(qtn::isRunning(gui.pid)) << context();
    }

    // A log-in that waits (no network here): its progress window closed.
    // The user name's field clicked (the keyboard is on the link last
    // clicked), then the fields in turn.
    const Point user = firstField("1-login");
    ASSERT_GT(user.x, 0u) << "no text field seen";
    ASSERT_TRUE(desk->click(login, user.x, user.y));
    ASSERT_EQ(desk->x({"xdotool", "type", "--delay", "30", "alice"}).status, 0);
    ASSERT_EQ(desk->x({"xdotool", "key", "Tab"}).status, 0);
    ASSERT_EQ(desk->x({"xdotool", "type", "--delay", "30", "secret-pw"}).status, 0);
    ASSERT_EQ(desk->x({"xdotool", "key", "Return"}).status, 0);
    const std::string progress = expectDrawn("^Login Progress$", "5-progress", 150, 60);
    ASSERT_FALSE(progress.empty());
    ASSERT_TRUE(desk->wmClose(progress));
    EXPECT_TRUE(desk->waitGone("^Login Progress$", kWindowMs)) << context();
    EXPECT_TRUE(jelvan::testsupport::waitWithinMs(
        [&] { return guiLog().find("log-in cancelled by the user") != std::string::npos; }, kWindowMs))
        << guiLog();
    expectDrawn("Login to Qubrix", "6-login-again", 250, 250, true);

    // The log-in dialog's own close ends the GUI.
    ASSERT_TRUE(desk->wmClose(login));
    EXPECT_EQ(waitEnd(), 0) << context();
}

// Leaving "Login to Qubrix" before any log-in, whichever way (its Exit, the
// window manager's close, Escape), ends the back end the GUI launched: the
// back end logs out and exits on its own terms (its log says why), it is gone
// by the time the GUI has ended, and the next start finds no orphan to ask
// about but launches a back end of its own. Under a real window manager.
TEST_F(GuiXvfb, LeavingTheLogInEndsTheBackEndItLaunchedAndTheNextStartFindsNoOrphan) {
    JPR_SKIP_UNLESS_INSTALLED("/usr/bin/openbox", "openbox");
    JPR_SKIP_UNLESS_INSTALLED("/usr/bin/wmctrl", "wmctrl");
    ASSERT_TRUE(startWindowManager(*desk, home, work + "/openbox.out", wm)) << shownFile("openbox", work + "/openbox.out");
    withDaemon();
    enum class Way { ExitButton, WmClose, Escape };
    struct Case {
        const char* name;
        Way way;
    };
    const Case cases[] = {
        {"Exit", Way::ExitButton},
        {"the window manager's close", Way::WmClose},
        {"Escape", Way::Escape},
    };
    const int caseCount = static_cast<int>(sizeof cases / sizeof cases[0]);
    Run run{{}, "", ""};
    run.runs = caseCount + 1;  // the last start only shows what the others left
    start(run);
    // Start n shows the log-in dialog, not the question about an orphan.
    const auto startsClean = [&](int n) {
        waitWithinMs(
            [&] {
                return qtn::countOf(guiLog(), "launching Backend at") >= std::size_t(n) ||
                       !desk->findWindow("Qubrix System Warning").empty();
            },
            kWindowMs);
        EXPECT_TRUE(desk->findWindow("Qubrix System Warning").empty())
            << "start " << n << " found an orphan\n" << context();
        return qtn::countOf(guiLog(), "launching Backend at") == std::size_t(n);
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        ASSERT_TRUE(startsClean(n)) << context();
        const std::string step = std::to_string(n) + "-login";
        const std::string login = expectDrawn("Login to Qubrix", step, 250, 250, true);
        ASSERT_FALSE(login.empty());
        const std::vector<pid_t> launched = daemons();
        ASSERT_EQ(launched.size(), 1u) << "the back end this start launched";
        switch (c.way) {
            case Way::ExitButton: {
                const Point exit = exitButton(step);
                ASSERT_GT(exit.x, 0u) << "no Exit button seen";
                ASSERT_TRUE(desk->click(login, exit.x, exit.y));
                break;
            }
            case Way::WmClose:
                ASSERT_TRUE(desk->wmClose(login));
                break;
            case Way::Escape:
                ASSERT_TRUE(desk->key(login, {"Escape"}));
                break;
        }
        EXPECT_EQ(waitRun(n), 0) << context();
        // Gone by the GUI's end, not later: the GUI waited for it.
        EXPECT_TRUE(daemons().empty()) << "the back end it launched outlived the GUI";
        EXPECT_FALSE(qtn::isRunning(launched[0]));
        EXPECT_EQ(qtn::countOf(guiLog(), "the back end we launched has ended (pid "), std::size_t(n)) << guiLog();
        // An orderly end: the back end was asked, logged out and exited.
        EXPECT_EQ(qtn::countOf(daemonLog(), "signal 15 received: logging out and exiting"), std::size_t(n))
            << shownFile("daemon log", home + "/.qubrix/qubrix.log");
        EXPECT_EQ(qtn::countOf(guiLog(), "the back end we launched was killed"), 0u);
    }
    EXPECT_TRUE(startsClean(n + 1)) << context();
    EXPECT_FALSE(expectDrawn("Login to Qubrix", std::to_string(n + 1) + "-login-again", 250, 250, true).empty());
    EXPECT_EQ(daemons().size(), 1u) << "one back end: the new start's own";
}

}  // namespace
