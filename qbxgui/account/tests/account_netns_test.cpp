// The account dialogs in the real qubrix-gui, on a machine of the test
// network against the operator node's HTTPS account service: the
// registration wizard makes an account that then logs in (qubrix-cli
// start); the password dialog changes a password (the old one fails, the
// new one logs in) and resets one (the token from the node's mail spool,
// typed as the current password of a change); wrong input shows its message
// and sends nothing (the service's access log gains no line). Every
// window's screenshot is checked as drawn (the "Message" boxes and the
// progress windows, held open while the operator node is stopped, too), and
// the GUI's log never holds a password. Needs root, Xvfb, xdotool and xwd.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "JprTestDir.h"
#include "JprTestScale.h"
#include "QtnTestNet.h"
#include "gui_desktop.h"
#include "gui_net_fixture.h"

using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::scaledMs;
using jelvan::testsupport::waitWithinMs;
using namespace guitest;
using namespace qtn;

namespace {

// Generous: a loaded machine may take long to start a toolkit program.
const int kWindowMs = scaledMs(60000);
const int kAnswerMs = scaledMs(90000);
const int kLoginMs = scaledMs(150000);
const int kExitMs = scaledMs(30000);

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class AccountGui : public GuiNetFixture {
protected:
    void SetUp() override {
        wireNet("acctgui", {"alice"});
        if (IsSkipped() || HasFatalFailure()) return;
        startNet(std::nullopt);
    }
    // The account service's access lines for requests from the machine.
    std::size_t requestsSeen() const {
        return countOf(readTextFile(net->operatorDir() + "/operator.log"),
                       "account service: " + QtnLab::addressOf(net->machine(0).host) + " POST ");
    }
    // The window drawn, and for a dialog of ours (edges) nothing cut off at
    // its edges; GTK's own message boxes lay their buttons out to the edges.
    std::string expectDrawn(const std::string& title, const std::string& step, std::uint32_t minW,
                            std::uint32_t minH, int waitMs, bool edges = true) {
        std::string problem;
        const std::string w =
            drawnWindow(*desk, title, shots() + "/" + step + ".xwd", minW, minH, waitMs, problem, edges);
        EXPECT_EQ(problem, "") << step << "; windows:\n" << windowList() << "log:\n" << guiLog() << "\n"
                               << context();
        return w;
    }
    // The titles of the visible windows, for a failure's message.
    std::string windowList() const {
        return desk->x({"sh", "-c",
                        "for w in $(xdotool search --onlyvisible --name '.*'); do xdotool getwindowname $w; done"})
            .output;
    }
    bool waitLog(const std::string& text, int ms) const {
        return waitWithinMs([&] { return guiLog().find(text) != std::string::npos; }, ms);
    }

    // The GUI at its log-in dialog; the links' line (both links) found in its screenshot.
    std::string startAtLogin() {
        gui = net->startInMachine(0, {bin() + "/qubrix-gui"}, false, false, net->machine(0).dir + "/gui.out");
        EXPECT_GT(gui.pid, 0);
        const std::string login = expectDrawn("Login to Qubrix", "0-login", 250, 250, kWindowMs);
        if (login.empty()) return login;
        const std::vector<BlueLine> links = blueLines(parseXwd(readTextFile(shots() + "/0-login.xwd")));
        EXPECT_GE(links.size(), 2u) << "no links seen";
        if (links.size() >= 2) linkLine = links.back();
        return login;
    }
    // The left half of the bottom line is "New Account", the right half "Reset Password".
    bool clickNewAccount(const std::string& login) {
        return clickLogin(login, linkLine.first + (linkLine.last - linkLine.first) / 4, linkLine.y);
    }
    bool clickResetPassword(const std::string& login) {
        return clickLogin(login, linkLine.last - (linkLine.last - linkLine.first) / 4, linkLine.y);
    }
    // A click into the log-in dialog once it is viewable (again, after a
    // dialog over it closed). On a loaded machine xdotool may fail to place
    // the pointer: tried again until the deadline; a click that did open a
    // dialog leaves the log-in dialog disabled under it, so another one does
    // nothing.
    bool clickLogin(const std::string& login, std::uint32_t x, std::uint32_t y) {
        return waitWithinMs(
            [&] {
                const std::vector<std::string> shown = desk->findWindows("Login to Qubrix");
                return std::find(shown.begin(), shown.end(), login) != shown.end() && desk->click(login, x, y);
            },
            kWindowMs);
    }
    // Fields typed in order, Tab between them (the focus starts in the first).
    void fill(const std::string& window, const std::vector<std::string>& fields) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) {
                EXPECT_TRUE(desk->key(window, {"Tab"}));
            }
            if (!fields[i].empty()) {
                EXPECT_TRUE(desk->type(window, fields[i]));
            }
        }
    }
    // A "Message" box that says text (the GUI logs what it shows), drawn,
    // answered with Return.
    void expectMessage(const std::string& text, const std::string& step, int waitMs) {
        const std::string box = expectDrawn("^Message$", step, 150, 60, waitMs);
        ASSERT_FALSE(box.empty()) << step;
        EXPECT_TRUE(waitLog("account dialog message: " + text, kWindowMs)) << step << ":\n" << guiLog();
        EXPECT_TRUE(desk->key(box, {"Return"}));
        EXPECT_TRUE(desk->waitGone("^Message$", kWindowMs)) << step;
    }
    // The GUI ends through the log-in dialog's close box. The back end it
    // launched (without a session) is stopped, so that qubrix-cli can start its own.
    void endGui(const std::string& login) {
        ASSERT_EQ(desk->x({QBX_WM_CLOSE_PATH, login}).status, 0);
        EXPECT_EQ(waitExit(gui.pid, kExitMs), 0);
        const pid_t daemon = daemonPid();
        if (daemon > 0) stopProcess(daemon, 5000);
        waitWithinMs([&] { return daemonPid() == 0; }, kExitMs);
        EXPECT_EQ(daemonPid(), 0) << "the GUI's back end ended";
    }
    pid_t daemonPid() const {
        for (pid_t pid : processesInMachine(net->machine(0).init.pid)) {
            if (readTextFile("/proc/" + std::to_string(pid) + "/comm") == "qubrix\n") return pid;
        }
        return 0;
    }
    bool logsIn(const std::string& user, const std::string& password) {
        const LoginResult r = net->logIn(0, password, kLoginMs, nullptr, user);
        EXPECT_TRUE(r.joined) << r.transcript;
        if (!r.loggedIn) {
            EXPECT_NE(r.transcript.find("Wrong Username or Password"), std::string::npos) << r.transcript;
        }
        net->logOut(0, kExitMs);
        return r.loggedIn;
    }
    // The operator node stopped while it lives: the account service takes a
    // request but answers only once the node goes on, so the request's
    // progress window stays for its screenshot.
    class HeldAnswers {
    public:
        explicit HeldAnswers(pid_t node) : mNode(node) { held = mNode > 0 && ::kill(mNode, SIGSTOP) == 0; }
        ~HeldAnswers() { release(); }
        void release() {
            if (held) ::kill(mNode, SIGCONT);
            held = false;
        }
        bool held = false;

    private:
        pid_t mNode;
    };
    // Presses keys in window with the answers held, checks the progress
    // window drawn, then lets the answer come.
    void expectProgress(const std::string& window, const std::vector<std::string>& keys, const std::string& title,
                        const std::string& step) {
        HeldAnswers hold(net->nodePid());
        ASSERT_TRUE(hold.held) << "the operator node could not be stopped";
        ASSERT_TRUE(desk->key(window, keys));
        const std::string progress = expectDrawn(title, step, 200, 60, kWindowMs);
        EXPECT_FALSE(progress.empty()) << step;
        hold.release();
        EXPECT_TRUE(desk->waitGone(title, kAnswerMs)) << step << ": the answer ends the wait";
    }
    void expectNoPasswordLogged(const std::vector<std::string>& passwords) {
        const std::string log = guiLog();
        for (const std::string& p : passwords) EXPECT_EQ(log.find(p), std::string::npos) << "password " << p << " logged";
    }

    BlueLine linkLine;
};

TEST_F(AccountGui, TheWizardMakesAnAccountThatLogsIn) {
    const std::string login = startAtLogin();
    ASSERT_FALSE(login.empty());
    const std::size_t before = requestsSeen();
    ASSERT_TRUE(clickNewAccount(login));
    const std::string wizard = expectDrawn("^Welcome to testnet$", "1-wizard-page1", 250, 250, kWindowMs);
    ASSERT_FALSE(wizard.empty());
    ASSERT_TRUE(desk->key(wizard, {"alt+n"}));
    ASSERT_TRUE(waitLog("registration wizard: page 2", kWindowMs));
    expectDrawn("^Welcome to testnet$", "2-wizard-page2", 250, 250, kWindowMs);

    // Mismatching passwords and a name too short: only the passwords are told.
    fill(wizard, {"Da", "wizard-pw1", "wizard-pw2", "dave@mail.example"});
    ASSERT_TRUE(desk->key(wizard, {"alt+n"}));
    expectMessage("Your passwords to not match.", "3-mismatch", kWindowMs);
    // Fix the second password; the name is still 2 characters.
    ASSERT_TRUE(desk->key(wizard, {"shift+Tab", "ctrl+a"}));
    ASSERT_TRUE(desk->type(wizard, "wizard-pw1"));
    ASSERT_TRUE(desk->key(wizard, {"alt+n"}));
    expectMessage("Your username should be 3 - 25 characters long.", "4-short-name", kWindowMs);
    EXPECT_EQ(requestsSeen(), before) << "wrong input sends nothing";

    // The name typed in full (mixed case): sent lower-cased, summarised as typed.
    ASSERT_TRUE(desk->key(wizard, {"shift+Tab", "shift+Tab", "ctrl+a"}));
    ASSERT_TRUE(desk->type(wizard, "Dave"));
    expectProgress(wizard, {"alt+n"}, "^Registration Progress$", "5-registration-progress");
    ASSERT_TRUE(waitLog("registration wizard: page 3", kAnswerMs)) << guiLog();
    expectDrawn("^Welcome to testnet$", "6-wizard-page3", 250, 250, kWindowMs);
    EXPECT_EQ(requestsSeen(), before + 1);
    // No way back: the Back button of page 3 is disabled, to a click and
    // to its mnemonic. The buttons sit at the wizard's bottom right: Back
    // left of Finish (which, clicked where it is, ends the wizard).
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(desk->geometry(wizard, w, h));
    ASSERT_GT(w, 300u);
    ASSERT_GT(h, 60u);
    ASSERT_TRUE(desk->click(wizard, w - 243, h - 28));
    ASSERT_TRUE(desk->key(wizard, {"alt+b"})) << guiLog();
    ASSERT_TRUE(desk->click(wizard, w - 148, h - 28)) << guiLog();
    if (!waitLog("registration wizard for testnet ended (finished)", kWindowMs)) {
        // What the wizard shows, and where the keys went, for the failure.
        desk->shot(wizard, shots() + "/7-not-finished.xwd");
        ADD_FAILURE() << "Finish did not end the wizard; focus on "
                      << desk->x({"sh", "-c", "xdotool getwindowfocus getwindowname"}).output << "windows:\n"
                      << windowList() << guiLog();
    }
    EXPECT_EQ(guiLog().find("toolkit assertion"), std::string::npos) << guiLog();
    EXPECT_EQ(countOf(guiLog(), "registration wizard: page 2"), 1u) << "page 2 was never shown again";
    EXPECT_TRUE(desk->waitGone("^Welcome to testnet$", kWindowMs));
    EXPECT_FALSE(desk->findWindow("Login to Qubrix").empty()) << "the log-in dialog stays";

    endGui(login);
    expectNoPasswordLogged({"wizard-pw1", "wizard-pw2"});
    EXPECT_TRUE(logsIn("dave", "wizard-pw1")) << "the new account logs in";
}

TEST_F(AccountGui, ChangeAndResetWorkEndToEnd) {
    const std::string first = "first-pw", second = "second-pw", third = "third-pw";
    // The account, made with the front ends' own client from the machine.
    const CommandResult made = runCommand({"ip", "netns", "exec", net->machine(0).ns, "env",
                                           "HOME=" + net->machine(0).dir + "/home", QTN_WEB_CLIENT_PATH,
                                           "--networks", bin() + "/networks", QtnTestNet::kNetwork, "create",
                                           "erin", "erin@mail.example"},
                                          first + "\n", kAnswerMs);
    ASSERT_EQ(made.status, 0) << made.output;

    const std::string login = startAtLogin();
    ASSERT_FALSE(login.empty());
    std::size_t sent = requestsSeen();

    // Wrong input in both forms: their messages, nothing sent.
    ASSERT_TRUE(clickResetPassword(login));
    std::string dlg = expectDrawn("^Reset Password$", "1-password-dialog", 300, 300, kWindowMs);
    ASSERT_FALSE(dlg.empty());
    fill(dlg, {"Erin", first, "abcd", "abcd", ""});
    ASSERT_TRUE(desk->key(dlg, {"space"}));
    expectMessage("Your password should be 5 - 20 characters long.", "2-short-password", kWindowMs);
    fill(dlg, {"", "Erin", "a@b."});  // from the Change button: reset user, e-mail
    ASSERT_TRUE(desk->key(dlg, {"Tab", "space"}));
    expectMessage("Your e-mail address does not appear to be valid.", "3-short-address", kWindowMs);
    EXPECT_EQ(requestsSeen(), sent) << "wrong input sends nothing";
    ASSERT_EQ(desk->x({QBX_WM_CLOSE_PATH, dlg}).status, 0);
    ASSERT_TRUE(desk->waitGone("^Reset Password$", kWindowMs));

    // Change: first -> second.
    ASSERT_TRUE(clickResetPassword(login));
    dlg = expectDrawn("^Reset Password$", "4-password-dialog", 300, 300, kWindowMs);
    ASSERT_FALSE(dlg.empty());
    fill(dlg, {"Erin", first, second, second, ""});
    expectProgress(dlg, {"space"}, "^Change-Password Progress$", "5-change-progress");
    expectMessage("Password successfully changed...", "5-changed", kAnswerMs);
    EXPECT_TRUE(desk->waitGone("^Reset Password$", kWindowMs)) << "the dialog closes after the answer";
    EXPECT_EQ(requestsSeen(), ++sent);

    // Reset: the token mailed becomes the current password of a change.
    ASSERT_TRUE(clickResetPassword(login));
    dlg = expectDrawn("^Reset Password$", "6-password-dialog", 300, 300, kWindowMs);
    ASSERT_FALSE(dlg.empty());
    fill(dlg, {"", "", "", "", "", "Erin", "erin@mail.example"});
    expectProgress(dlg, {"Tab", "space"}, "^Reset-Password Progress$", "7-reset-progress");
    // What the mail holds and where it goes.
    expectMessage("Password successfully reset.\nPlease check your Email for a reset token: enter it as the Current "
                  "Password under \"Change Your Password:\"",
                  "7-reset", kAnswerMs);
    EXPECT_TRUE(desk->waitGone("^Reset Password$", kWindowMs));
    EXPECT_EQ(requestsSeen(), ++sent);
    const std::string spool = readTextFile(net->operatorDir() + "/mail.spool");
    const std::size_t at = spool.find("Token: ");
    ASSERT_NE(at, std::string::npos) << spool;
    const std::string token = spool.substr(at + 7, 32);

    ASSERT_TRUE(clickResetPassword(login));
    dlg = expectDrawn("^Reset Password$", "8-password-dialog", 300, 300, kWindowMs);
    ASSERT_FALSE(dlg.empty());
    fill(dlg, {"erin", token, third, third, ""});
    ASSERT_TRUE(desk->key(dlg, {"space"}));
    expectMessage("Password successfully changed...", "9-changed-by-token", kAnswerMs);
    EXPECT_EQ(requestsSeen(), ++sent);

    // A wrong current password: the service's refusal in the progress window's box.
    ASSERT_TRUE(clickResetPassword(login));
    dlg = expectDrawn("^Reset Password$", "10-password-dialog", 300, 300, kWindowMs);
    ASSERT_FALSE(dlg.empty());
    fill(dlg, {"erin", "not-" + third, "fourth-pw", "fourth-pw", ""});
    ASSERT_TRUE(desk->key(dlg, {"space"}));
    const std::string refused = expectDrawn("^Qubrix$", "11-refused", 150, 50, kAnswerMs, false);
    ASSERT_FALSE(refused.empty());
    EXPECT_TRUE(desk->key(refused, {"Return"}));
    EXPECT_TRUE(desk->waitGone("^Reset Password$", kWindowMs)) << "a failed answer closes the dialog too";
    EXPECT_EQ(requestsSeen(), ++sent);

    endGui(login);
    expectNoPasswordLogged({first, second, third, token, "fourth-pw"});
    EXPECT_FALSE(logsIn("erin", first));
    EXPECT_FALSE(logsIn("erin", second)) << "the reset retired it";
    EXPECT_TRUE(logsIn("erin", third));
}

// With the account service gone, the failed transfer reaches the dialog at
// once as its answer (not as a time-out): the progress window's box, and the
// dialog closes.
TEST_F(AccountGui, AnUnreachableServiceIsAnsweredAsAFailedTransfer) {
    const std::string login = startAtLogin();
    ASSERT_FALSE(login.empty());
    net->stopNode();
    ASSERT_TRUE(clickResetPassword(login));
    const std::string dlg = expectDrawn("^Reset Password$", "1-password-dialog", 300, 300, kWindowMs);
    ASSERT_FALSE(dlg.empty());
    fill(dlg, {"", "", "", "", "", "frank", "frank@mail.example"});
    ASSERT_TRUE(desk->key(dlg, {"Tab", "space"}));
    const std::string failed = expectDrawn("^Qubrix$", "2-comm-error", 150, 50, kAnswerMs, false);
    ASSERT_FALSE(failed.empty());
    EXPECT_TRUE(waitLog("account service answer to /users/passreset (-1)", kWindowMs)) << guiLog();
    EXPECT_TRUE(desk->key(failed, {"Return"}));
    EXPECT_TRUE(desk->waitGone("^Reset Password$", kWindowMs)) << "a failed answer closes the dialog";
    EXPECT_EQ(guiLog().find("account dialog message: "), std::string::npos) << "no success message";
    endGui(login);
}

}  // namespace
