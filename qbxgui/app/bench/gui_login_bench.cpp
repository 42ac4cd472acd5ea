// Figures of qubrix-gui's log-in on the test network (an operator node,
// alice's and bob's machines in namespaces, bob logged in on qubrix-cli and
// alice's buddy): the time from the Return in the log-in dialog to the main
// window showing bob online in its list (the GUI's row log looked at every
// 10 ms), then the GUI's resident memory and its CPU while the window waits.
// Each run starts the GUI anew and ends the session (exit, No). Root only.
//   qbxgui_login_bench [RUNS] [IDLE-SECONDS]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "JprBenchArgs.h"
#include "QtnTestNet.h"
#include "QtnText.h"
#include "gui_desktop.h"
#include "gui_proc_figures.h"

using namespace qtn;

namespace {

using guibench::cpuTicks;
using guibench::median;
using guibench::rssKiB;

// The longer limit bounds a log-in and the waits for buddy list changes, the shorter one a window,
// a command, a log-out or the end of a session.
const int kLoginMs = 180000, kWindowMs = 30000;


void report(const char* what, const std::vector<double>& v, const char* unit) {
    // With no values, min_element and max_element would return the end iterator, which must not be
    // dereferenced.
    if (v.empty()) return;
    std::printf("%s: median %.1f %s, min %.1f, max %.1f\n", what, median(v), unit,
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
}

// Returns false so that a failed step can report and leave its function in one statement.
bool fail(QtnTestNet& net, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", what.c_str(), net.why().c_str());
    return false;
}

// The network with alice and bob buddies, bob online.
bool makeNetwork(QtnTestNet& net, std::vector<std::string>& passwords) {
    if (!net.wire({"alice", "bob"})) return fail(net, "wire");
    // Machine 0 is alice's, where the GUI will run; main recognises bob by the row lines in that
    // GUI's log.
    net.machine(0).env.push_back("QBX_GUI_LOG_ROWS=1");
    passwords = {randomPassword(), randomPassword()};
    if (!net.makeOperator(passwords, {})) return fail(net, "operator");
    QtnTestNet::VifSetup vif;
    vif.tapTool = QTN_TAP_TOOL_PATH;
    vif.dhcpHelper = QTN_DHCPC_PATH;
    vif.keyTool = QTN_MACHINE_KEY_PATH;
    vif.buddies = 0;
    if (!net.setVif(vif) || !net.startNode()) return fail(net, "node");
    // Index 0 is alice and 1 is bob, for the machines and the passwords alike. Both log in through
    // the command line here, since the buddy commands below need their sessions.
    for (std::size_t i = 0; i < 2; ++i) {
        if (!net.setUpMachine(i)) return fail(net, "machine");
        const LoginResult r = net.logIn(i, passwords[i], kLoginMs);
        if (!r.online) return fail(net, "log-in: " + r.transcript);
    }
    std::string seen;
    // The conditions run from left to right and stop at the first failure. bob accepts only once
    // his list shows alice as waiting, since the invitation has to reach him first; then alice's
    // list must show bob with his current address. The text in seen goes into the failure message.
    if (net.cli(0, {"buddy", "invite", "bob"}, kWindowMs).status != 0 ||
        !net.waitBuddyList(1, [](const std::vector<ListedBuddy>& u) { return listsBuddy(u, "alice", "(waiting)"); },
                           kLoginMs, seen) ||
        net.cli(1, {"buddy", "accept", "alice"}, kWindowMs).status != 0 ||
        !net.waitBuddyList(
            0, [&net](const std::vector<ListedBuddy>& u) { return listsBuddy(u, "bob", "", net.currentVip(1)); },
            kLoginMs, seen))
        return fail(net, "buddies: " + seen);
    net.logOut(0, kWindowMs);  // alice logs in through the GUI
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5, idleSeconds = 5;
    jelvan::testsupport::JprBenchArgs args("qbxgui_login_bench", "[RUNS] [IDLE-SECONDS]   (root)");
    args.number("RUNS", runs, 1, 1000).optional().number("IDLE-SECONDS", idleSeconds, 1, 3600).parseOrExit(argc, argv);
    // Missing root rights end with 3, a missing desktop or a bench without a single figure with 1.
    if (::geteuid() != 0) {
        std::fprintf(stderr, "qbxgui_login_bench: must run as root (network namespaces)\n");
        return 3;
    }
    const std::string work = makeTempDir("/tmp/qbxgui-login-bench-XXXXXX");
    if (work.empty() || !QtnTestNet::desktopAvailable()) {
        std::fprintf(stderr, "no work directory or no Xvfb\n");
        return 1;
    }
    auto net = std::make_unique<QtnTestNet>(work, QTN_OPERATOR_PATH, QTN_CLI_PATH, nullptr);
    std::vector<std::string> passwords;
    std::vector<double> loginMs, rss, idleCpuPct;
    // Each step runs only if the one before succeeded. After a failure the runs are skipped, but
    // the clean-up at the end is still reached.
    bool ok = makeNetwork(*net, passwords) && copyExecutable(QBX_GUI_PATH, net->machine(0).dir + "/bin/qubrix-gui") &&
              net->startDesktop(0, 1024, 768);
    if (ok) {
        // The raw pointer lets the lambda reach the network without owning it; desk lives only
        // inside this block, while net lasts until main returns.
        QtnTestNet* n = net.get();
        const guitest::Desktop desk(
            [n](const std::vector<std::string>& a, int ms) { return n->onDesktop(0, a, ms); }, net->machine(0).display);
        const std::string guiLog = net->homeOf(0) + "/.qubrix/qubrix-gui.log";
        // The log is removed before each start: rows left from the previous run would already list
        // bob and end the timing at once.
        for (int r = 0; r < runs; ++r) {
            ::unlink(guiLog.c_str());
            Started gui = net->startInMachine(0, {net->machine(0).dir + "/bin/qubrix-gui"}, false, false,
                                              net->machine(0).dir + "/gui.out");
            const std::string login = desk.waitWindow("Login to Qubrix", kWindowMs);
            if (gui.pid <= 0 || login.empty()) {
                std::fprintf(stderr, "run %d: no log-in dialog\n", r);
                if (gui.pid > 0) stopProcess(gui.pid, 1000);
                break;
            }
            // From the second run on, the history names alice and the focus
            // starts in the password field.
            if (r == 0) {
                desk.type(login, "alice");
                desk.key(login, {"Tab"});
            }
            desk.type(login, passwords[0]);
            // Taken after the typing and before the key press, so the figure leaves out the typing
            // but includes the delivery of the Return.
            const long long t0 = nowMs();
            desk.key(login, {"Return"});
            bool shown = false;
            while (!shown && nowMs() - t0 < kLoginMs) {
                const std::string log = readTextFile(guiLog);
                // Searches from the last row heading onwards, so that bob counts only if the
                // newest listing shows him and not because an older one did.
                const std::size_t rows = log.rfind("buddy rows: ");
                shown = rows != std::string::npos && log.find("[bob] image 0 colour 0,0,0", rows) != std::string::npos;
                // The pause, together with the reading of the log, limits the resolution: a result
                // can be somewhat over 10 ms too long.
                if (!shown) sleepMs(10);
            }
            if (!shown) {
                std::fprintf(stderr, "run %d: no main window with bob online\n", r);
                stopProcess(gui.pid, 1000);
                // Ends the remaining runs as well; the figures of the completed ones are still
                // reported.
                break;
            }
            loginMs.push_back(static_cast<double>(nowMs() - t0));
            pid_t pid = 0;
            // The process to measure is looked up by name among those of alice's machine instead
            // of relying on gui.pid. The kernel ends comm with a newline, hence the one in the
            // comparison, and cuts names after 15 characters, which the 10 of this name do not
            // reach.
            for (pid_t p : processesInMachine(net->machine(0).init.pid)) {
                if (readTextFile("/proc/" + std::to_string(p) + "/comm") == "qubrix-gui\n") pid = p;
            }
            // Lets the window settle, so that the work of opening it stays out of the CPU
            // interval.
            sleepMs(1000);
            rss.push_back(static_cast<double>(rssKiB(pid)) / 1024.0);
            const long long c0 = cpuTicks(pid);
            sleepMs(idleSeconds * 1000);
            const long long c1 = cpuTicks(pid);
            // Ticks divided by ticks per second give CPU seconds, and these divided by the
            // interval give the share. With 100 ticks per second, 5 ticks in 5 seconds are 0.05 s,
            // or 1 %.
            idleCpuPct.push_back(100.0 * static_cast<double>(c1 - c0) /
                                 static_cast<double>(::sysconf(_SC_CLK_TCK)) / idleSeconds);
            // Exit ending the session, so the next run logs in anew.
            const std::string main = desk.findWindow("^alice$");
            // ask stays empty if the main window is not found or the close request fails; no key
            // is sent then, and the wait below runs into its limit.
            const std::string ask =
                main.empty() || desk.x({QBX_WM_CLOSE_PATH, main}).status != 0 ? std::string()
                                                                                 : desk.waitWindow("^Qubrix$", kWindowMs);
            // Answers No to keeping the session running, so the back end ends with the GUI instead
            // of staying on.
            if (!ask.empty()) desk.key(ask, {"alt+n"});
            // A result of -2 is taken as the GUI still running at the limit, and it is stopped by
            // force.
            if (guitest::waitExit(gui.pid, kWindowMs) == -2) stopProcess(gui.pid, 1000);
            // The next run has to log in from the start, which a session still present would
            // prevent.
            if (!net->machineIdle(0, kWindowMs)) {
                std::fprintf(stderr, "run %d: alice's session did not end\n", r);
                break;
            }
        }
    }
    // Runs after a failed set-up too. bob logs out while the network still exists, and the work
    // directory goes last because the network was built on it.
    net->logOut(1, kWindowMs);
    net->teardown(false);
    removeTree(work);
    if (loginMs.empty()) return 1;
    // Counts the runs that gave a log-in time, which can be fewer than were asked for.
    std::printf("runs %zu, 1 buddy online\n", loginMs.size());
    report("Return in the log-in dialog to the main window listing bob online", loginMs, "ms");
    report("RSS with the main window", rss, "MiB");
    report("CPU while the main window waits", idleCpuPct, "%");
    return 0;
}
