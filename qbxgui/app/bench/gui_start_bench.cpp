// Figures of qubrix-gui's start under Xvfb: the time from the program's
// start to the log-in dialog on screen (the window found by xdotool, looked
// for every 10 ms), the GUI's resident memory at the dialog, and its CPU
// while the dialog waits for the user. Each run in private PID and mount
// namespaces with the daemon beside it. Root only.
//   qbxgui_start_bench GUI DAEMON [RUNS] [IDLE-SECONDS]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "JprBenchArgs.h"
#include "QtnOs.h"
#include "gui_desktop.h"
#include "gui_proc_figures.h"

namespace {

// Starts the GUI afresh for each run on one shared Xvfb display and samples its start time, memory
// and idle CPU. main copies both programs into a temporary tree, loops over the runs, then prints
// figures from those that showed the dialog. Each run goes through unshare and this shell line,
// which covers /run with an empty tmpfs, so that nothing the host or an earlier run left there is
// seen. exec then replaces the shell with the GUI.
const char* const kInner = "mount -t tmpfs tmpfs /run || exit 97\nexec \"$@\"";

using guibench::cpuTicks;
using guibench::median;
using guibench::rssKiB;

// unshare carries the same path in its arguments, so a match on the path alone could return the
// wrapper; the kernel's name for the process tells them apart. Reading comm gives a trailing
// newline, hence the one compared here. Returns 0 when no GUI is found.
pid_t guiPid(const std::string& gui) {
    for (pid_t pid : qtn::processesMentioning(gui)) {
        if (qtn::readTextFile("/proc/" + std::to_string(pid) + "/comm") == "qubrix-gui\n") return pid;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string gui, daemon;
    int runs = 10, idleSeconds = 5;
    jelvan::testsupport::JprBenchArgs args("qbxgui_start_bench", "GUI DAEMON [RUNS] [IDLE-SECONDS]   (root)");
    args.text("GUI", gui)
        .text("DAEMON", daemon)
        .number("RUNS", runs, 1, 1000)
        .optional()
        .number("IDLE-SECONDS", idleSeconds, 1, 3600)
        .parseOrExit(argc, argv);
    for (const std::string& program : {gui, daemon}) {
        if (::access(program.c_str(), X_OK) != 0) args.fail("no program at '" + program + "'");
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "qbxgui_start_bench: must run as root (PID and mount namespaces)\n");
        return 3;
    }
    // A fresh path keeps guiPid from matching a GUI installed elsewhere on the host.
    const std::string work = qtn::makeTempDir("/tmp/qbxgui-bench-XXXXXX");
    const std::string bin = work + "/bin", home = work + "/home";
    if (work.empty() || !qtn::makeDir(bin, 0755) || !qtn::makeDir(home, 0700) ||
        !qtn::copyExecutable(gui, bin + "/qubrix-gui") || !qtn::copyExecutable(daemon, bin + "/qubrix")) {
        std::fprintf(stderr, "cannot make the installation in %s\n", work.c_str());
        return 1;
    }
    qtn::Started xvfb;
    const std::string display = guitest::startOwnDisplay(490, 40, work + "/xvfb.out", xvfb);
    if (display.empty()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    const guitest::Desktop desk(
        [](const std::vector<std::string>& a, int ms) { return qtn::runCommand(a, "", ms); }, display);
    std::vector<double> startMs, rss, idleCpuPct;
    for (int r = 0; r < runs; ++r) {
        qtn::Placement where;
        where.logPath = work + "/gui.out";
        where.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + home, "DISPLAY=" + display, "LANG=C.UTF-8"};
        // Taken before unshare starts, so the figure includes making the namespaces and the mount.
        const long long t0 = qtn::nowMs();
        qtn::Started gui = qtn::startProgram({"/usr/bin/unshare", "--fork", "--kill-child", "--pid", "--mount",
                                              "--mount-proc", "/bin/sh", "-c", kInner, "sh", bin + "/qubrix-gui"},
                                             where);
        std::string w;
        while (w.empty() && qtn::nowMs() - t0 < 30000) {
            w = desk.findWindow("Login to Qubrix");
            if (w.empty()) qtn::sleepMs(10);
        }
        if (w.empty()) {
            std::fprintf(stderr, "run %d: no log-in dialog\n", r);
            qtn::stopProcess(gui.pid, 1000);
            continue;
        }
        startMs.push_back(static_cast<double>(qtn::nowMs() - t0));
        const pid_t pid = guiPid(bin + "/qubrix-gui");
        // Half a second for start-up work to settle before memory and ticks are read.
        qtn::sleepMs(500);
        rss.push_back(static_cast<double>(rssKiB(pid)));
        const long long c0 = cpuTicks(pid);
        qtn::sleepMs(idleSeconds * 1000);
        const long long c1 = cpuTicks(pid);
        // Ticks become a percentage of one core: 5 ticks in 5 s at 100 ticks a second give 100 * 5
        // / 100 / 5 = 1 %.
        idleCpuPct.push_back(100.0 * static_cast<double>(c1 - c0) / static_cast<double>(::sysconf(_SC_CLK_TCK)) /
                             idleSeconds);
        // This pid is unshare's. --kill-child takes its forked child down with it, and as that
        // child is PID 1 of the namespace, the kernel ends everything else in there too.
        qtn::stopProcess(gui.pid, 1000);
        // The next run must not find this run's window.
        desk.waitGone("Login to Qubrix", 10000);
    }
    qtn::stopProcess(xvfb.pid, 1000);
    qtn::removeTree(work);
    // Without a sample, the minimum and maximum below would dereference an end iterator.
    if (startMs.empty()) return 1;
    std::printf("runs %zu\nstart to log-in dialog ms: median %.0f, min %.0f, max %.0f\n", startMs.size(),
                median(startMs), *std::min_element(startMs.begin(), startMs.end()),
                *std::max_element(startMs.begin(), startMs.end()));
    std::printf("RSS at the dialog KiB: median %.0f\nCPU while the dialog waits (%d s): median %.2f %%\n",
                median(rss), idleSeconds, median(idleCpuPct));
    return 0;
}
