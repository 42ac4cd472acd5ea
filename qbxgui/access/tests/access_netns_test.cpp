// qubrix-gui's access grid and properties against the real daemon on a test
// network (an operator node, alice's machine with the GUI and bob's with the
// command line, buddies from the start): the grid shows bob and the two app
// services, a cell set to "Denied" and Apply send exactly that cell and the
// back end's access-list file takes it, and the grid opened again keeps its
// columns; the properties show the version, host name, VIP and fingerprint,
// and AutoStart's Apply runs the real qubrix-service-config, which cannot
// install without systemd (status 255): the error box shows. The AutoStart
// box ticked at a log-in typed in mixed case has the real tool, on an offline
// tree that runs systemd, record the lower-cased name. Every dialog's
// screenshot is checked. The places to click come from the test hook
// qbxaccess_dialogs shown on the same desktop (GTK draws the controls inside
// the dialog's one X window). Needs root, Xvfb, xdotool, xwd.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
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

const int kLoginMs = scaledMs(180000);
// Generous: a loaded machine may take long to start a toolkit program.
const int kNetWindowMs = scaledMs(60000);

// Places the hook told: name -> x, y from the dialog's top-left corner, and its size.
struct Places {
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> at;
    std::uint32_t width = 0, height = 0;
    bool has(const std::string& name) const { return at.count(name) > 0; }
};

Places parsePlaces(const std::string& output) {
    Places p;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        std::string word;
        l >> word;
        if (word == "size") {
            l >> p.width >> p.height;
        } else if (word == "place") {
            std::vector<std::string> w;
            for (std::string x; l >> x;) w.push_back(x);
            if (w.size() < 3) continue;
            std::string name;
            for (std::size_t i = 0; i + 2 < w.size(); ++i) name += (i ? " " : "") + w[i];
            p.at[name] = {static_cast<std::uint32_t>(std::stoul(w[w.size() - 2])),
                          static_cast<std::uint32_t>(std::stoul(w.back()))};
        }
    }
    return p;
}

std::string hexToBytes(const std::string& hex) {
    std::string b;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) b += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return b;
}

class AccessNet : public GuiNetFixture {
protected:
    void SetUp() override {
        wireNet("accessnet", {"alice", "bob"});
        if (IsSkipped() || HasFatalFailure()) return;
        QtnTestNet::VifSetup vif;
        vif.tapTool = QTN_TAP_TOOL_PATH;
        vif.dhcpHelper = QTN_DHCPC_PATH;
        vif.keyTool = QTN_MACHINE_KEY_PATH;
        vif.buddies = 0;  // they become buddies through alice's GUI
        startNet(vif);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(copyExecutable(QBX_SVC_TOOL_PATH, bin() + "/qubrix-service-config"));
        ASSERT_TRUE(copyExecutable(QBX_ACCESS_DRIVER_PATH, bin() + "/qbxaccess_dialogs"));
    }
    std::string expectDrawn(const std::string& title, const std::string& step, std::uint32_t minW,
                            std::uint32_t minH) {
        std::string problem;
        const std::string w =
            drawnWindow(*desk, title, shots() + "/" + step + ".xwd", minW, minH, kNetWindowMs, problem);
        EXPECT_EQ(problem, "") << step << "; log:\n" << guiLog() << "\n" << context();
        return w;
    }
    bool waitLog(const std::string& text, std::size_t count = 1) const {
        return waitWithinMs([&] { return occurrences(guiLog(), text) >= count; }, kNetWindowMs);
    }
    static std::size_t occurrences(const std::string& all, const std::string& text) {
        std::size_t n = 0;
        for (std::size_t p = all.find(text); p != std::string::npos; p = all.find(text, p + 1)) ++n;
        return n;
    }

    // The hook's dialog on this desktop: where its controls lie.
    Places learnPlaces(const std::vector<std::string>& args, const std::string& title) {
        const std::string out = net->machine(0).dir + "/hook-" + args[0] + ".out";
        std::vector<std::string> argv = {bin() + "/qbxaccess_dialogs"};
        argv.insert(argv.end(), args.begin(), args.end());
        Started hook = net->startInMachine(0, argv, false, false, out);
        EXPECT_GT(hook.pid, 0);
        waitWithinMs([&] { return readTextFile(out).find("shown\n") != std::string::npos; }, kNetWindowMs);
        const Places p = parsePlaces(readTextFile(out));
        // Its Cancel ends it; it has the title the GUI's dialog will have.
        const std::string w = desk->findWindow(title);
        if (!w.empty() && p.has("button Cancel")) desk->click(w, p.at.at("button Cancel").first, p.at.at("button Cancel").second);
        EXPECT_TRUE(desk->waitGone(title, kNetWindowMs)) << readTextFile(out);
        if (hook.pid > 0) stopProcess(hook.pid, 2000);
        return p;
    }

    // The main window's menu (its button centred near the bottom), then the
    // entry downs steps below the top.
    bool menuEntry(const std::string& main, int downs) {
        std::uint32_t w = 0, h = 0;
        if (!desk->geometry(main, w, h)) return false;
        const auto before = desk->topWindows();
        if (!desk->click(main, w / 2, h - 40) || !desk->waitPopup(before, kNetWindowMs)) return false;
        std::vector<std::string> keys = {"xdotool", "key", "--delay", "100"};
        for (int i = 0; i < downs; ++i) keys.push_back("Down");
        keys.push_back("Return");
        return desk->x(keys).status == 0;
    }

    // The GUI started, alice logged in: the main window.
    std::string logInWithGui() {
        gui = net->startInMachine(0, {bin() + "/qubrix-gui"}, false, false, net->machine(0).dir + "/gui.out");
        EXPECT_GT(gui.pid, 0);
        const std::string login = expectDrawn("Login to Qubrix", "1-login", 250, 250);
        if (login.empty()) return login;
        EXPECT_TRUE(desk->type(login, "Alice"));
        EXPECT_TRUE(desk->key(login, {"Tab"}));
        EXPECT_TRUE(desk->type(login, passwords[0]));
        EXPECT_TRUE(desk->key(login, {"Return"}));
        std::string problem;
        const std::string main =
            drawnWindow(*desk, "^Alice$", shots() + "/2-main-window.xwd", 100, 150, kLoginMs, problem);
        EXPECT_EQ(problem, "") << guiLog() << "\n" << context();
        EXPECT_TRUE(waitLog("authentication dialog ended (0)")) << guiLog();
        return main;
    }
    std::string aclFile() const {
        const CommandResult r =
            runCommand({"find", net->homeOf(0) + "/.qubrix", "-name", ".qubrix-acl-info", "-type", "f"}, "", 5000);
        std::istringstream in(r.output);
        std::string path;
        in >> path;
        return path;
    }

};

TEST_F(AccessNet, TheGridSendsTheNonAskCellsAndTheBackEndKeepsThem) {
    const LoginResult bob = net->logIn(1, passwords[1], kLoginMs);
    ASSERT_TRUE(bob.online) << bob.transcript;
    const Places hook = learnPlaces({"grid"}, "^Buddy App Services$");
    ASSERT_TRUE(hook.has("cell 0 1") && hook.has("button Apply") && hook.width > 0) << "the hook told no places";

    const std::string main = logInWithGui();
    ASSERT_FALSE(main.empty());
    // bob's invitation, accepted in alice's GUI (Accept has the focus).
    const CommandResult invite = net->cli(1, {"buddy", "invite", "alice"}, kNetWindowMs);
    EXPECT_EQ(invite.output.find("ERROR"), std::string::npos) << invite.output;
    const std::string request = expectDrawn("New Buddy Request", "3-new-buddy-request", 200, 100);
    ASSERT_FALSE(request.empty()) << lastLines(net->daemonLog(0), 40);
    EXPECT_TRUE(desk->key(request, {"space"}));
    EXPECT_TRUE(desk->waitGone("New Buddy Request", kNetWindowMs));
    std::string seen;
    ASSERT_TRUE(net->waitBuddyList(
        0, [&](const std::vector<ListedBuddy>& u) { return listsBuddy(u, "bob", "", net->currentVip(1)); },
        kLoginMs, seen))
        << seen;
    const std::string before = readTextFile(aclFile());

    ASSERT_TRUE(menuEntry(main, 2));
    std::string grid = expectDrawn("^Buddy App Services$", "4-access-grid", 250, 100);
    ASSERT_FALSE(grid.empty());
    EXPECT_TRUE(waitLog("access grid: 1 buddies, 2 apps")) << "bob, and the two app services:\n" << guiLog();

    // bob's second column to "Denied", then Apply (the buttons sit at the
    // bottom right, as in the hook's dialog).
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(desk->geometry(grid, w, h));
    const auto cell = hook.at.at("cell 0 1");
    ASSERT_TRUE(desk->click(grid, cell.first, cell.second));
    // Again where the pointer is: a move there would wait for a motion that never comes.
    ASSERT_EQ(desk->x({"xdotool", "click", "1"}).status, 0);
    sleepMs(300);  // the choice's list has no title to wait for
    ASSERT_EQ(desk->x({"xdotool", "key", "--delay", "100", "Down", "Down", "Return"}).status, 0);
    sleepMs(300);
    desk->shot(grid, shots() + "/5-access-grid-denied.xwd");
    const auto apply = hook.at.at("button Apply");
    ASSERT_TRUE(desk->click(grid, w - (hook.width - apply.first), h - (hook.height - apply.second)));
    ASSERT_TRUE(waitLog("access list sent: 1 cells")) << guiLog();
    const std::string sentLog = guiLog();
    std::smatch sent;
    const std::regex cellLine("access cell sent: app ([0-9A-F]{32}), buddy ([0-9A-F]{32}), policy 2");
    ASSERT_TRUE(std::regex_search(sentLog, sent, cellLine)) << sentLog;
    ASSERT_EQ(sent.size(), 3u) << guiLog();
    const std::string appBytes = hexToBytes(sent[1].str()), buddyBytes = hexToBytes(sent[2].str());

    // The back end saved it: its file now names bob and the app.
    std::string after;
    waitWithinMs(
        [&] {
            after = readTextFile(aclFile());
            return after.find(buddyBytes) != std::string::npos && after.find(appBytes) != std::string::npos;
        },
        kNetWindowMs);
    EXPECT_NE(after, before);
    EXPECT_NE(after.find(buddyBytes), std::string::npos) << "bob's HIT is not in " << aclFile();
    EXPECT_NE(after.find(appBytes), std::string::npos);
    EXPECT_EQ(before.find(buddyBytes), std::string::npos);

    const auto cancel = hook.at.at("button Cancel");
    ASSERT_TRUE(desk->click(grid, w - (hook.width - cancel.first), h - (hook.height - cancel.second)));
    ASSERT_TRUE(desk->waitGone("^Buddy App Services$", kNetWindowMs));

    // Opened again, at once or after the echo: the columns stay.
    ASSERT_TRUE(menuEntry(main, 2));
    grid = expectDrawn("^Buddy App Services$", "6-access-grid-again", 250, 100);
    ASSERT_FALSE(grid.empty());
    EXPECT_TRUE(waitLog("access grid: 1 buddies, 2 apps", 2)) << guiLog();
    std::uint32_t w2 = 0, h2 = 0;
    ASSERT_TRUE(desk->geometry(grid, w2, h2));
    EXPECT_EQ(w2, w);
    const auto ok = hook.at.at("button Ok");
    ASSERT_TRUE(desk->click(grid, w2 - (hook.width - ok.first), h2 - (hook.height - ok.second)));
    ASSERT_TRUE(desk->waitGone("^Buddy App Services$", kNetWindowMs));
    EXPECT_TRUE(waitLog("access list sent: 1 cells", 2)) << "Ok sends the same table:\n" << guiLog();
    EXPECT_EQ(guiLog().find("access list not sent"), std::string::npos);
}

TEST_F(AccessNet, ThePropertiesShowTheSystemAndAutoStartFailsWithoutSystemd) {
    const Places hook = learnPlaces({"props", bin() + "/qubrix-service-config"}, "^Qubrix Properties$");
    ASSERT_TRUE(hook.has("check") && hook.has("button Apply") && hook.width > 0) << "the hook told no places";

    const std::string main = logInWithGui();
    ASSERT_FALSE(main.empty());
    ASSERT_TRUE(menuEntry(main, 3));
    const std::string props = expectDrawn("^Qubrix Properties$", "3-properties", 250, 200);
    ASSERT_FALSE(props.empty());
    ASSERT_TRUE(waitLog("properties: version ")) << guiLog();
    const std::string log = guiLog();
    std::smatch m;
    const std::regex line("properties: version ([^,]+), host name ([^,]+), VIP ([^,]+), fingerprint ([0-9A-F]{32}), ");
    ASSERT_TRUE(std::regex_search(log, m, line)) << log;
    EXPECT_FALSE(m[1].str().empty());
    EXPECT_TRUE(std::regex_match(m[2].str(), std::regex("[^.]+\\.alice\\..+"))) << m[2].str();
    EXPECT_NE(m[3].str().find(net->currentVip(0)), std::string::npos) << m[3].str();

    // No service here: the box starts cleared; checked and applied, the real
    // tool refuses (no systemd) and the error box tells.
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(desk->geometry(props, w, h));
    const auto check = hook.at.at("check");
    ASSERT_TRUE(desk->click(props, check.first, check.second));
    sleepMs(200);
    const auto apply = hook.at.at("button Apply");
    ASSERT_TRUE(desk->click(props, w - (hook.width - apply.first), apply.second));
    const std::string box = expectDrawn("^Qubrix$", "4-autostart-error", 150, 50);
    ASSERT_FALSE(box.empty());
    EXPECT_TRUE(waitLog("AutoStart-Service is aborted. (checked=1, with alice.")) << guiLog();
    EXPECT_EQ(guiLog().find(passwords[0]), std::string::npos) << "the password reaches no log";
    EXPECT_TRUE(desk->key(box, {"Return"}));
    EXPECT_TRUE(desk->waitGone("^Qubrix Properties$", kNetWindowMs)) << "the dialog closes after the box";
}

// The AutoStart box ticked at a log-in typed "Alice": the real tool, working
// on an offline tree that runs systemd, records the name the back end knows
// ("alice"), the one the properties compare byte for byte. The box is the
// row above "(What is this?)" (the first blue line), Connect the row below.
TEST_F(AccessNet, AutoStartTickedAtLogInRecordsTheLowerCasedName) {
    const std::string tree = net->machine(0).dir + "/svc-root";
    ASSERT_EQ(runCommand({"mkdir", "-p", tree + "/etc/systemd/system", tree + "/proc/1"}, "", 5000).status, 0);
    ASSERT_TRUE(writeTextFile(tree + "/proc/1/comm", "systemd\n", 0644));
    net->machine(0).env.push_back("QBX_SVC_ROOT=" + tree);
    const std::string tool = bin() + "/qubrix-service-config";
    const auto showUser = [&] {
        return runCommand({"env", "-i", "QBX_SVC_ROOT=" + tree, tool, "show-user"}, "", kNetWindowMs);
    };
    ASSERT_NE(showUser().status, 0) << "no default user before the log-in";

    gui = net->startInMachine(0, {bin() + "/qubrix-gui"}, false, false, net->machine(0).dir + "/gui.out");
    ASSERT_GT(gui.pid, 0);
    const std::string login = expectDrawn("Login to Qubrix", "1-login", 250, 250);
    ASSERT_FALSE(login.empty());
    EXPECT_TRUE(desk->type(login, "Alice"));
    EXPECT_TRUE(desk->key(login, {"Tab"}));
    EXPECT_TRUE(desk->type(login, passwords[0]));
    const std::vector<BlueLine> before = blueLines(desk->shot(login, shots() + "/2-login-typed.xwd"));
    ASSERT_FALSE(before.empty()) << "no \"(What is this?)\" link seen";
    const BlueLine what = before.front();
    ASSERT_GT(what.y, 40u);
    // On the box's label, then the pointer off it (a hovered box is drawn lit).
    ASSERT_TRUE(desk->click(login, what.first + 30, what.y - 33));
    ASSERT_EQ(desk->x({"xdotool", "mousemove", "--window", login, "1", "1"}).status, 0);
    // Ticked, the box is drawn blue: a new blue group left of the link, above it.
    const std::string tickedShot = shots() + "/3-login-autostart-ticked.xwd";
    const bool ticked = waitWithinMs(
        [&] {
            for (const BlueLine& l : blueLines(desk->shot(login, tickedShot)))
                if (l.y + 15 < what.y && l.y + 60 > what.y && l.last < what.first) return true;
            return false;
        },
        kNetWindowMs);
    ASSERT_TRUE(ticked) << "the AutoStart box is not checked on " << tickedShot;

    ASSERT_TRUE(desk->click(login, what.first + 15, what.y + 40));  // Connect
    std::string problem;
    const std::string main =
        drawnWindow(*desk, "^Alice$", shots() + "/4-main-window.xwd", 100, 150, kLoginMs, problem);
    ASSERT_FALSE(main.empty()) << problem << "\n" << guiLog();

    CommandResult shown;
    waitWithinMs(
        [&] {
            shown = showUser();
            return shown.status == 0;
        },
        kLoginMs);
    ASSERT_EQ(shown.status, 0) << shown.output << "\n" << guiLog();
    EXPECT_NE(shown.output.find("\tUsername: alice\n"), std::string::npos) << shown.output;
    EXPECT_EQ(shown.output.find("Alice"), std::string::npos) << shown.output;
    EXPECT_TRUE(waitLog("AutoStart-Service is installed. (checked=1, with alice.MyComputer.")) << guiLog();
    EXPECT_NE(readTextFile(tree + "/etc/systemd/system/qubrix.service").find("ExecStart=" + bin() + "/qubrix-cli start"),
              std::string::npos)
        << "the tool installed the unit in the tree";
    EXPECT_EQ(guiLog().find(passwords[0]), std::string::npos) << "the password reaches no log";
}

}  // namespace
