// Every dormant component on an Xvfb display of its own, shown through the
// test hook (qbxgui_dormant_show): each leaves a screenshot checked as drawn
// (the window's size, its colours, a dialog face in the corners), and the
// main interaction is driven with xdotool: the wizards' Next, Back, Cancel
// and their validation messages, Save in the application properties, Yes
// and No of an incoming request, and the update's download from a local
// HTTPS server (saved, not executable; a wrong certificate is a message).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "JprSkip.h"
#include "JprTestDir.h"
#include "JprTestHelperProc.h"
#include "JprWaitFor.h"
#include "QtnOs.h"
#include "gui_desktop.h"
#include "update_test_certs.h"

namespace jelvan {
namespace {

using guitest::Desktop;
using guitest::Shot;
using testsupport::JprTestDir;
using testsupport::JprTestHelperProc;

// Clear of the test network's desktops (160-359): those servers look at lock
// files only, from other network namespaces.
constexpr int kFirstDisplay = 500;
constexpr int kDisplayTries = 40;
// Generous: a loaded build machine may take long to start a toolkit program.
constexpr int kWindowWaitMs = 60000;
constexpr int kEndWaitMs = 20000;

class DormantXvfb : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* p : {"Xvfb", "xdotool", "xwd", "xdpyinfo"}) {
            if (!jelvan::testsupport::installed(p)) return;
        }
        sWork = new std::string(JprTestDir::fresh("dormant-xvfb"));
        sXvfb = new qtn::Started();
        sDisplay = new std::string(guitest::startOwnDisplay(kFirstDisplay, kDisplayTries, *sWork + "/xvfb.out", *sXvfb));
    }
    static void TearDownTestSuite() {
        if (sXvfb && sXvfb->pid > 0) qtn::stopProcess(sXvfb->pid, 2000);
    }

    void SetUp() override {
        JPR_SKIP_UNLESS_DISPLAY(sDisplay);
        ASSERT_FALSE(sDisplay->empty()) << "no Xvfb display could be started\n"
                                        << guitest::shownFile("Xvfb", *sWork + "/xvfb.out");
        mDir = JprTestDir::fresh("dormant");
        mDesk.reset(new Desktop([](const std::vector<std::string>& argv,
                                   int ms) { return qtn::runCommand(argv, "", ms); },
                                *sDisplay));
    }
    void TearDown() override {
        if (mShow.pid > 0) qtn::stopProcess(mShow.pid, 2000);
    }

    void show(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {QBX_DORMANT_SHOW_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        qtn::Placement where;
        ++mRuns;
        where.logPath = out();
        where.env = {"PATH=/usr/bin:/bin", "HOME=" + mDir, "DISPLAY=" + *sDisplay, "NO_AT_BRIDGE=1",
                     "GSETTINGS_BACKEND=memory"};
        mShow = qtn::startProgram(argv, where);
        ASSERT_GT(mShow.pid, 0);
    }
    // Each run writes its own file: the hook's lines of an earlier run never answer for a later one.
    std::string out() const { return mDir + "/show" + std::to_string(mRuns) + ".out"; }
    std::string output() const { return qtn::readTextFile(out()); }
    // What a failure shows: the hook's output and the X server's.
    std::string context() const {
        return guitest::shownFile("hook output", out()) + guitest::shownFile("Xvfb " + *sDisplay, *sWork + "/xvfb.out");
    }

    // The window, drawn; its screenshot under name.
    std::string drawn(const std::string& title, const std::string& name, std::uint32_t minW, std::uint32_t minH) {
        std::string problem;
        const std::string w = guitest::drawnWindow(*mDesk, title, mDir + "/" + name + ".xwd", minW, minH,
                                                   kWindowWaitMs, problem);
        EXPECT_FALSE(w.empty()) << problem << "\n" << context();
        EXPECT_TRUE(problem.empty()) << name << ": " << problem << "\n" << context();
        return w;
    }
    Shot shotOf(const std::string& window, const std::string& name) {
        return mDesk->shot(window, mDir + "/" + name + ".xwd");
    }
    // The hook's line for this component, once it ended.
    std::string ended(const std::string& prefix) {
        const int st = guitest::waitExit(mShow.pid, kEndWaitMs);
        EXPECT_EQ(0, st) << context();
        const std::string text = output();
        const std::size_t at = text.find(prefix);
        if (at == std::string::npos) return std::string();
        return text.substr(at, text.find('\n', at) - at);
    }
    // Whether the hook printed line (a whole line) within ms.
    bool waitLine(const std::string& line, int ms = kWindowWaitMs) const {
        return testsupport::waitFor([&] { return ("\n" + output()).find("\n" + line + "\n") != std::string::npos; },
                                    std::chrono::milliseconds(ms));
    }
    // How often the hook printed line.
    int countLine(const std::string& line) const {
        const std::string text = "\n" + output();
        int n = 0;
        for (std::size_t at = text.find("\n" + line + "\n"); at != std::string::npos;
             at = text.find("\n" + line + "\n", at + 1))
            ++n;
        return n;
    }
    // Focuses the window and waits until the toolkit has activated it: keys
    // sent before that may be lost.
    bool ready(const std::string& window, const std::string& title) const {
        mDesk->x({"xdotool", "windowfocus", "--sync", window});
        return waitLine("active: " + title);
    }
    // A message box (a native dialog, no hook lines): drawn, then answered
    // with Return until it is gone.
    void answerBox(const std::string& title, const std::string& name) {
        const std::string m = drawn("^" + title + "$", name, 150, 60);
        ASSERT_FALSE(m.empty());
        for (int i = 0; i < 10 && !mDesk->findWindow("^" + title + "$").empty(); ++i) {
            mDesk->key(m, {"Return"});
            mDesk->waitGone("^" + title + "$", 2000);
        }
        ASSERT_TRUE(mDesk->findWindow("^" + title + "$").empty()) << title << " stays";
    }
    void closeBox(const std::string& window) {
        ASSERT_EQ(0, mDesk->x({QBX_WM_CLOSE_PATH, window}).status);
    }
    // A screenshot of the window that differs from before (a page change).
    Shot changedShot(const std::string& window, const Shot& before, const std::string& name) {
        Shot s;
        testsupport::waitFor(
            [&] {
                s = shotOf(window, name);
                return s.ok() && s.rgb != before.rgb;
            },
            std::chrono::seconds(10));
        return s;
    }

    static std::string* sWork;
    static std::string* sDisplay;
    static qtn::Started* sXvfb;
    std::string mDir;
    std::unique_ptr<Desktop> mDesk;
    qtn::Started mShow;
    int mRuns = 0;
};

std::string* DormantXvfb::sWork = nullptr;
std::string* DormantXvfb::sDisplay = nullptr;
qtn::Started* DormantXvfb::sXvfb = nullptr;

TEST_F(DormantXvfb, FormsWithoutBehaviourAreDrawnAndClose) {
    struct Case {
        const char* name;
        const char* title;
        std::uint32_t minW, minH;
        const char* endLine;
    } cases[] = {
        {"update-frame", "^Update Available$", 280, 80, ""},
        {"server-prompt", "^Incoming Request Action$", 250, 200, "server-prompt: closed"},
        {"manage-servers", "^Manage Incoming Request Actions$", 300, 200, "manage-servers: closed"},
        {"web-shared", "^Find Shared Files$", 300, 200, "web-shared: closed"},
        {"browse-shared", "^Browse Shared Files$", 300, 200, "browse-shared: closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show({c.name});
        const std::string w = drawn(c.title, c.name, c.minW, c.minH);
        ASSERT_FALSE(w.empty());
        closeBox(w);
        EXPECT_EQ(c.endLine, ended(c.endLine)) << output();
        EXPECT_TRUE(mDesk->waitGone(c.title, kEndWaitMs));
    }
}

TEST_F(DormantXvfb, SetupWizardGoesNextAndBackAndEndsByFinishOrCancel) {
    show({"setup"});
    const std::string w = drawn("^Welcome to Qubrix$", "setup-page1", 300, 250);
    ASSERT_FALSE(w.empty());
    ASSERT_TRUE(ready(w, "Welcome to Qubrix"));
    const Shot page1 = shotOf(w, "setup-page1");
    ASSERT_TRUE(mDesk->key(w, {"Return"}));  // Next
    ASSERT_TRUE(waitLine("setup: page=1")) << output();
    const Shot page2 = changedShot(w, page1, "setup-page2");
    ASSERT_TRUE(page2.ok());
    EXPECT_NE(page1.rgb, page2.rgb) << "Next did not redraw the page";
    ASSERT_TRUE(mDesk->key(w, {"alt+b"}));  // Back is there on page 2
    ASSERT_TRUE(waitLine("setup: page=0")) << output();
    changedShot(w, page2, "setup-back");
    ASSERT_TRUE(mDesk->key(w, {"Escape"}));
    EXPECT_EQ("setup: finished=0", ended("setup: finished"));

    show({"setup"});
    const std::string w2 = drawn("^Welcome to Qubrix$", "setup-again", 300, 250);
    ASSERT_FALSE(w2.empty());
    ASSERT_TRUE(ready(w2, "Welcome to Qubrix"));
    ASSERT_TRUE(mDesk->key(w2, {"Return"}));
    ASSERT_TRUE(waitLine("setup: page=1")) << output();
    ASSERT_TRUE(mDesk->key(w2, {"Return"}));  // Finish
    EXPECT_EQ("setup: finished=1", ended("setup: finished"));
}

TEST_F(DormantXvfb, NewAppWizardChecksEachPageAndGivesTheEntries) {
    show({"new-app"});
    const std::string w = drawn("^Add a New Application$", "newapp-page1", 250, 250);
    ASSERT_FALSE(w.empty());
    ASSERT_TRUE(ready(w, "Add a New Application"));
    // No name: a message, and the page stays.
    ASSERT_TRUE(mDesk->key(w, {"Return"}));
    answerBox("Application Entry", "newapp-noname");
    EXPECT_EQ(0, countLine("new-app: page=1"));
    const Shot page1 = shotOf(w, "newapp-page1b");
    ASSERT_TRUE(mDesk->type(w, "VNC Viewer"));
    ASSERT_TRUE(mDesk->key(w, {"Return"}));
    ASSERT_TRUE(waitLine("new-app: page=1")) << output();
    const Shot page2 = changedShot(w, page1, "newapp-page2");
    EXPECT_NE(page1.rgb, page2.rgb);
    // From page 2 there is no way back.
    ASSERT_TRUE(mDesk->key(w, {"alt+b"}));
    ASSERT_TRUE(mDesk->type(w, "/etc/passwd"));
    EXPECT_EQ(1, countLine("new-app: page=0")) << output();
    // A path that is no program: a message, the wizard stays on page 2.
    ASSERT_TRUE(mDesk->key(w, {"Return"}));
    answerBox("Application Entry", "newapp-badpath");
    ASSERT_TRUE(mDesk->key(w, {"ctrl+a"}));
    ASSERT_TRUE(mDesk->type(w, "/bin/true"));
    ASSERT_TRUE(mDesk->key(w, {"Tab", "Tab"}));
    ASSERT_TRUE(mDesk->type(w, "view $ip"));
    ASSERT_TRUE(mDesk->key(w, {"Return"}));  // Finish
    EXPECT_EQ("new-app: finished=1 name=[VNC Viewer] path=[/bin/true] args=[view $ip] argv=[view][10.0.0.2]",
              ended("new-app: finished"));

    // Browse..., then the file selector cancelled: the path typed before is
    // gone. Cancelling the wizard ends it as finishing does.
    show({"new-app"});
    const std::string w2 = drawn("^Add a New Application$", "newapp-browse1", 250, 250);
    ASSERT_FALSE(w2.empty());
    ASSERT_TRUE(ready(w2, "Add a New Application"));
    ASSERT_TRUE(mDesk->type(w2, "Viewer"));
    ASSERT_TRUE(mDesk->key(w2, {"Return"}));
    ASSERT_TRUE(waitLine("new-app: page=1")) << output();
    ASSERT_TRUE(mDesk->type(w2, "/bin/true"));
    ASSERT_TRUE(mDesk->key(w2, {"Tab", "space"}));  // Browse...
    // The toolkit's own selector, larger than the screen here: found, not measured.
    const std::string chooser = mDesk->waitWindow("^Find the Application$", kWindowWaitMs);
    ASSERT_FALSE(chooser.empty());
    closeBox(chooser);
    ASSERT_TRUE(mDesk->waitGone("^Find the Application$", kEndWaitMs));
    ASSERT_TRUE(mDesk->key(w2, {"Escape"}));
    EXPECT_EQ("new-app: finished=0 name=[Viewer] path=[] args=[]", ended("new-app: finished"));
    EXPECT_TRUE(mDesk->waitGone("^Add a New Application$", kEndWaitMs));
}

TEST_F(DormantXvfb, AppPropertiesSavesOnlyCheckedEntries) {
    show({"app-properties"});
    const std::string w = drawn("^Application Properties$", "appprops", 300, 120);
    ASSERT_FALSE(w.empty());
    ASSERT_TRUE(ready(w, "Application Properties"));
    ASSERT_TRUE(mDesk->type(w, "Viewer"));
    ASSERT_TRUE(mDesk->key(w, {"Tab"}));
    ASSERT_TRUE(mDesk->type(w, "relative/prog"));
    ASSERT_TRUE(mDesk->key(w, {"Return"}));  // Save
    answerBox("Application Entry", "appprops-badpath");
    ASSERT_TRUE(mDesk->key(w, {"ctrl+a"}));
    ASSERT_TRUE(mDesk->type(w, "/bin/true"));
    ASSERT_TRUE(mDesk->key(w, {"Return"}));
    EXPECT_EQ("app-properties: saved=1 again=0 name=[Viewer] path=[/bin/true]", ended("app-properties:"));

    show({"app-properties"});
    const std::string w2 = drawn("^Application Properties$", "appprops-cancel", 300, 120);
    ASSERT_FALSE(w2.empty());
    closeBox(w2);
    EXPECT_EQ("app-properties: saved=0 again=0 name=[] path=[]", ended("app-properties:"));
}

TEST_F(DormantXvfb, IncomingRequestAnswersWithTheShownRequestsHit) {
    const std::string hitB(32, 'B'), hitA(32, 'A');
    // Two requests through one handler: its one window shows the later one,
    // and Yes answers with the later one's HIT.
    show({"incoming", "--twice"});
    std::string w = drawn("^Incoming Request$", "incoming-yes", 300, 150);
    ASSERT_FALSE(w.empty());
    ASSERT_TRUE(ready(w, "Incoming Request"));
    ASSERT_TRUE(mDesk->key(w, {"Return"}));
    EXPECT_EQ("incoming: accepted=1 answered=1 code=0 hit=" + hitB, ended("incoming:"));
    EXPECT_EQ(std::string::npos, qtn::readTextFile(mDir + "/.qubrix/qubrix-gui.conf").find("ask_incoming"));

    show({"incoming"});
    w = drawn("^Incoming Request$", "incoming-no", 300, 150);
    ASSERT_FALSE(w.empty());
    ASSERT_TRUE(ready(w, "Incoming Request"));
    ASSERT_TRUE(mDesk->key(w, {"Tab", "space"}));  // No
    EXPECT_EQ("incoming: accepted=0 answered=1 code=-1 hit=" + hitA, ended("incoming:"));

    // The ask box unticked, then Yes: the setting is stored.
    show({"incoming"});
    w = drawn("^Incoming Request$", "incoming-noask", 300, 150);
    ASSERT_FALSE(w.empty());
    ASSERT_TRUE(ready(w, "Incoming Request"));
    ASSERT_TRUE(mDesk->key(w, {"Tab", "Tab", "space", "shift+Tab", "shift+Tab", "space"}));
    EXPECT_EQ("incoming: accepted=1 answered=1 code=0 hit=" + hitA, ended("incoming:"));
    EXPECT_NE(std::string::npos, qtn::readTextFile(mDir + "/.qubrix/qubrix-gui.conf").find("ask_incoming=0"));
}

TEST_F(DormantXvfb, UpdateDownloadsOverVerifiedHttpsAndNeverRunsIt) {
    JPR_SKIP_UNLESS_INSTALLED("openssl");
    JPR_SKIP_UNLESS_INSTALLED("python3");
    const std::string certs = JprTestDir::fresh("dormant-certs");
    ASSERT_TRUE(makeUpdateTestCerts(certs));
    const auto server = [&certs](const std::string& cert) {
        return std::make_unique<JprTestHelperProc>(
            std::vector<std::string>{"/usr/bin/python3", QBX_UPDATE_TEST_SERVER, "--cert", certs + "/" + cert + ".pem",
                                     "--key", certs + "/" + cert + ".key", "--file", certs + "/script.bin"},
            false);
    };
    const std::string target = mDir + "/update_temp";

    auto good = server("good");
    const std::string goodPort = good->waitLine("PORT ", 30).substr(5);
    ASSERT_FALSE(goodPort.empty());
    show({"update", "--url", "https://127.0.0.1:" + goodPort + "/update.bin", "--ca", certs + "/ca.pem", "--dir",
          mDir});
    std::string w = drawn("^Updating...$", "update", 300, 120);
    ASSERT_FALSE(w.empty());
    ASSERT_TRUE(ready(w, "Updating..."));
    ASSERT_TRUE(mDesk->key(w, {"Return"}));  // UPDATE
    EXPECT_EQ("update: end=ok error=[]", ended("update: end="));
    EXPECT_EQ(qtn::readTextFile(certs + "/script.bin"), qtn::readTextFile(target));
    struct stat st {};
    ASSERT_EQ(0, ::stat(target.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    EXPECT_FALSE(qtn::isExecutableFile(target));
    struct stat ran {};
    EXPECT_NE(0, ::stat((target + ".ran").c_str(), &ran)) << "the download was run";
    ASSERT_EQ(0, ::unlink(target.c_str()));

    auto rogue = server("rogue-srv");
    const std::string roguePort = rogue->waitLine("PORT ", 30).substr(5);
    ASSERT_FALSE(roguePort.empty());
    show({"update", "--url", "https://127.0.0.1:" + roguePort + "/update.bin", "--ca", certs + "/ca.pem", "--dir",
          mDir});
    w = drawn("^Updating...$", "update-rogue", 300, 120);
    ASSERT_FALSE(w.empty());
    ASSERT_TRUE(ready(w, "Updating..."));
    ASSERT_TRUE(mDesk->key(w, {"Return"}));
    answerBox("Update failed", "update-failed");
    const std::string line = ended("update: end=");
    EXPECT_EQ(0u, line.find("update: end=failed error=[The update could not be downloaded: ")) << line;
    EXPECT_NE(std::string::npos, line.find("certificate")) << line;
    EXPECT_NE(0, ::stat(target.c_str(), &st)) << "a refused download left a file";

    // Plain HTTP is refused before any connection.
    show({"update", "--url", "http://127.0.0.1:" + goodPort + "/update.bin", "--dir", mDir});
    w = drawn("^Updating...$", "update-http", 300, 120);
    ASSERT_FALSE(w.empty());
    ASSERT_TRUE(ready(w, "Updating..."));
    ASSERT_TRUE(mDesk->key(w, {"Return"}));
    answerBox("Update failed", "update-http-failed");
    EXPECT_NE(std::string::npos, ended("update: end=").find("must start with https://"));
    EXPECT_NE(0, ::stat(target.c_str(), &st));
}

}  // namespace
}  // namespace jelvan
