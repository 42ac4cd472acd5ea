// qubrix-vif-bench: the virtual network's figures against tinc 1.0,
// wireguard-go and the raw veth, in one run on this machine. Four paths
// between two network namespaces joined by veth pairs to a bridge:
//   raw           the veth underlay itself (198.51.100.2 -> .3);
//   tinc          tinc 1.0 in TAP mode, AES-128-CBC + HMAC-SHA1 (198.51.100.102 -> .103);
//   wireguard-go  WireGuard in user space over a TUN (198.51.100.202 -> .203);
//   qubrix        two logged-in machines of the test network, each other's buddies,
//                 through their TAPs between the VIPs (203.0.113.12 -> .13).
// --offloads on,off measures qubrix twice, its daemons started with the
// kernel offloads (TAP and UDP) on and off, one row each; each round
// restarts the daemons once, alternating the order.
// Each round measures every path in turn: iperf3 TCP from A to B with one
// stream and with four (Gbit/s), iperf3 UDP at an unlimited rate (what
// arrived, and the loss), the tunnel daemons' user+sys CPU over the TCP runs
// per Gbit carried, and the median ping RTT. Each row names the MTU of its
// path's interface; --vif-mtu sets the qubrix machines' interface MTU (the
// mtu of their configuration) instead of the default 1500; --mss-clamp sets
// the path MTU their daemons clamp TCP SYNs' MSS for (0: off). Side A's programs (iperf3 client, ping, its daemon) run on
// one set of cores and side B's on another, the same for all three paths.
// The table gives the median and range over the rounds and the ratios of
// qubrix to tinc, to wireguard-go and to the raw veth; then where the
// daemons' CPU went, per thread. Needs root, iperf3, tincd, wireguard-go and wg. --perf FILE adds one more qubrix
// run under `perf record -g` of both daemons.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "JprBenchArgs.h"
#include "QtnTestNet.h"
#include "QtnText.h"
#include "VbMeasure.h"
#include "VbTinc.h"
#include "VbWireguard.h"

using namespace qtn;

namespace {

constexpr int kLoginMs = 150000;
// The first pings wait for the buddies' base exchange.
constexpr int kWarmPingMs = 60000;
constexpr int kLogOutMs = 30000;
// perf's own start and the writing of its data beyond the measured run.
constexpr int kPerfMarginMs = 60000;

struct Options {
    int rounds = 3;
    int seconds = 10;
    int pings = 20;
    std::string coresA = "2,3";
    std::string coresB = "4,5";
    std::string perfData;
    bool perfDwarf = false;
    int vifMtu = 0;
    int mssClamp = -1;  // the daemons' default
    // The qubrix daemons' kernel offloads, one qubrix row each, in order
    // ("": the daemons' default, no setting given).
    std::vector<std::string> offloads = {""};
    bool keep = false;
};

// What follows "usage: qubrix-vif-bench ".
const char* usage() {
    return "[--rounds N] [--seconds S] [--pings P] [--cores-a LIST] [--cores-b LIST]\n"
           "                        [--vif-mtu M] [--mss-clamp M] [--offloads on|off|on,off|off,on]\n"
           "                        [--perf FILE [--perf-dwarf]] [--keep]\n"
           "\n"
           "iperf3 TCP throughput (1 and 4 streams), iperf3 UDP throughput and loss, CPU-s per\n"
           "Gbit of the tunnel daemons and ping RTT through the raw veth, tinc 1.0 (TAP,\n"
           "AES-128-CBC + HMAC-SHA1), wireguard-go and qubrix between two network namespaces,\n"
           "each also as a ratio to tinc, wireguard-go and the raw veth; median and\n"
           "range over N rounds (3) of S seconds (10) per iperf3 run and P pings (20). Side A\n"
           "runs on cores LIST (2,3), side B on its own (4,5). --vif-mtu M gives the qubrix\n"
           "machines' interfaces MTU M (576-1999; default 1500). --mss-clamp M has their daemons\n"
           "clamp the MSS of TCP SYNs to fit a path MTU M (0: no clamp; default: the daemon's,\n"
           "732). --offloads measures the qubrix daemons with their kernel offloads (TAP and\n"
           "UDP) on, off, or both in the same run, one row each (default: the daemons' own,\n"
           "on). --perf FILE records one more qubrix run with perf record -g (--perf-dwarf:\n"
           "--call-graph dwarf). Needs root.";
}

struct Figures {
    std::vector<double> gbit, cpuPerGbit, gbit4, cpuPerGbit4, udpGbit, udpLoss, rtt;
};

std::string spread(const std::vector<double>& v, const char* format) {
    if (v.empty()) return "-";
    char text[96];
    const std::string f = std::string(format) + " [" + format + "-" + format + "]";
    std::snprintf(text, sizeof text, f.c_str(), vbMedian(v), *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()));
    return text;
}

std::string ratio(const std::vector<double>& num, const std::vector<double>& den) {
    if (num.empty() || den.empty() || vbMedian(den) == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", vbMedian(num) / vbMedian(den));
    return text;
}

// The qubrix daemons of the machines, in machine order; empty when one is missing.
std::vector<pid_t> qubrixDaemons(QtnTestNet& net) {
    std::vector<pid_t> found;
    for (std::size_t i = 0; i < net.machineCount(); ++i) {
        for (pid_t pid : processesInMachine(net.machine(i).init.pid)) {
            std::string comm = readTextFile("/proc/" + std::to_string(pid) + "/comm");
            if (comm == "qubrix\n") {
                found.push_back(pid);
                break;
            }
        }
        if (found.size() != i + 1) return {};
    }
    return found;
}

// The daemons' environment for an offload setting ("on", "off", or "": none).
std::vector<std::string> daemonEnv(const Options& opt, const std::string& offloads) {
    std::vector<std::string> env;
    if (opt.mssClamp >= 0) env.push_back("QUBRIX_MSS_CLAMP_MTU=" + std::to_string(opt.mssClamp));
    if (!offloads.empty()) {
        const std::string v = offloads == "on" ? "1" : "0";
        env.insert(env.end(), {"QUBRIX_TAP_OFFLOAD=" + v, "QUBRIX_UDP_OFFLOAD=" + v});
    }
    return env;
}

// Alice and bob logged in with the daemons' environment of an offload
// setting, a first ping through; their daemons pinned to the sides' cores.
bool logInQubrix(QtnTestNet& net, const Options& opt, const std::vector<std::string>& passwords,
                 const std::string& offloads, std::vector<pid_t>* daemons) {
    for (std::size_t i = 0; i < net.machineCount(); ++i) {
        net.machine(i).env = daemonEnv(opt, offloads);
        const LoginResult r = net.logIn(i, passwords[i], kLoginMs);
        if (!r.online) {
            std::cerr << net.machine(i).user << "'s log-in did not reach online: " << r.reply << "\n"
                      << lastLines(net.daemonLog(i), 8) << "\n";
            return false;
        }
    }
    *daemons = qubrixDaemons(net);
    if (daemons->size() != 2 || !pinProcess((*daemons)[0], opt.coresA) || !pinProcess((*daemons)[1], opt.coresB)) {
        std::cerr << "cannot find and pin both qubrix daemons\n";
        return false;
    }
    std::string output;
    // A few tries: echo replies on this host come and go in bursts.
    bool answered = false;
    for (int attempt = 0; attempt < 4 && !answered; ++attempt) {
        answered = net.ping(0, net.machine(1).vip, 3, kWarmPingMs, &output).size() >= 3;
    }
    if (!answered) {
        std::cerr << "no ping between the VIPs:\n" << output;
        return false;
    }
    return true;
}

// Alice's and bob's machines, buddies with configured VIPs, online with the
// first offload setting.
bool bringUpQubrix(QtnTestNet& net, const Options& opt, const std::vector<std::string>& passwords,
                   std::vector<pid_t>* daemons) {
    QtnTestNet::VifSetup vif;
    vif.tapTool = QTN_TAP_TOOL_PATH;
    vif.dhcpHelper = QTN_DHCPC_PATH;
    vif.keyTool = QTN_MACHINE_KEY_PATH;
    vif.mtu = opt.vifMtu;
    if (!net.wire({"alice", "bob"}) || !net.makeOperator(passwords, {}) || !net.setVif(vif) || !net.startNode()) {
        return false;
    }
    for (std::size_t i = 0; i < net.machineCount(); ++i) {
        if (!net.setUpMachine(i)) return false;
    }
    return logInQubrix(net, opt, passwords, opt.offloads[0], daemons);
}

// One more qubrix run, recorded by perf on both daemons.
void perfRun(const VbPath& path, const Options& opt, const std::string& work) {
    Placement where;
    where.logPath = work + "/perf-record.log";
    const std::string pids = std::to_string(path.daemons[0]) + "," + std::to_string(path.daemons[1]);
    std::vector<std::string> argv = {"perf", "record"};
    if (opt.perfDwarf) {
        // Unwinds without frame pointers; a lower rate keeps the file small.
        argv.insert(argv.end(), {"--call-graph", "dwarf,16384", "-F", "499"});
    } else {
        argv.push_back("-g");
    }
    argv.insert(argv.end(), {"-o", opt.perfData, "-p", pids, "--", "sleep", std::to_string(opt.seconds + 2)});
    const Started perf = startProgram(argv, where);
    // Counts per thread beside the samples: system calls and sleeps per frame.
    const std::string statPath = opt.perfData + ".stat";
    Placement statWhere;
    statWhere.logPath = work + "/perf-stat.log";
    const Started stat = startProgram({"perf", "stat", "--per-thread", "-e",
                                       "task-clock,context-switches,cpu-migrations,raw_syscalls:sys_enter", "-o",
                                       statPath, "-p", pids, "--", "sleep", std::to_string(opt.seconds + 2)},
                                      statWhere);
    const VbSample s = measurePath(path, opt.seconds, 3, work, nullptr);
    const long long end = nowMs() + opt.seconds * 1000 + kPerfMarginMs;
    while ((isRunning(perf.pid) || isRunning(stat.pid)) && nowMs() < end) sleepMs(100);
    stopProcess(perf.pid, 5000);
    stopProcess(stat.pid, 5000);
    std::printf("\nperf record -g of both daemons during one more run (%.2f Gbit/s, %.3f Gbit carried): %s\n"
                "  perf report -i %s --no-children --sort comm,dso,symbol\n"
                "perf stat --per-thread of the same run: %s\n%s",
                s.gbitPerS, s.gbitCarried, opt.perfData.c_str(), opt.perfData.c_str(), statPath.c_str(),
                readTextFile(statPath).c_str());
}

// Per thread: CPU, and sleeps (voluntary context switches) per MB carried,
// the wake-ups the thread needed for the frames.
void printThreads(const char* what, const VbThreadCpu& threads, double gbit) {
    std::vector<std::pair<VbThreadUse, std::string>> rows;
    double total = 0;
    for (const auto& [name, use] : threads) {
        rows.push_back({use, name});
        total += use.cpuSeconds;
    }
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.first.cpuSeconds > b.first.cpuSeconds; });
    std::printf("\n%s: CPU of the daemons per thread over the iperf3 runs (A sends, B receives), %.1f CPU-s for %.1f "
                "Gbit\n",
                what, total, gbit);
    const double mb = gbit * 1e9 / 8 / 1e6;
    for (const auto& [use, name] : rows) {
        const double s = use.cpuSeconds;
        if (s <= 0 || s < total * 0.005) continue;
        std::printf("  %-22s %8.2f CPU-s  %5.1f %%  %6.3f CPU-s/Gbit  %7.1f sleeps/MB\n", name.c_str(), s,
                    total > 0 ? 100 * s / total : 0, gbit > 0 ? s / gbit : 0, mb > 0 ? use.sleeps / mb : 0);
    }
}

// The comma-separated words of a list.
std::vector<std::string> splitList(const std::string& list) {
    std::vector<std::string> words;
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = list.find(',', at);
        words.push_back(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) return words;
        at = comma + 1;
    }
}

// The qubrix row's name of an offload setting.
std::string qubrixRow(const std::string& offloads) { return offloads.empty() ? "qubrix" : "qubrix " + offloads; }

int runBench(const Options& opt, const std::string& work) {
    QtnTestNet net(work + "/net", QTN_OPERATOR_PATH, QTN_CLI_PATH, nullptr);
    VbTinc tinc(work + "/tinc", "vb" + std::to_string(::getpid()));
    VbWireguard wireguard(work + "/wireguard", "vw" + std::to_string(::getpid()));
    if (!makeDir(work + "/net", 0755) || !makeDir(work + "/tinc", 0755) || !makeDir(work + "/wireguard", 0755)) {
        return 1;
    }
    const std::vector<std::string> passwords = {randomPassword(), randomPassword()};
    std::vector<pid_t> qubrixPids;
    std::fprintf(stderr, "bringing up the test network (operator node, alice's and bob's machines) ...\n");
    if (!bringUpQubrix(net, opt, passwords, &qubrixPids)) {
        std::cerr << "qubrix-vif-bench: " << net.why() << "\n";
        for (std::size_t i = 0; i < net.machineCount(); ++i) net.logOut(i, kLogOutMs);
        net.teardown(true);
        return 1;
    }
    std::size_t running = 0;  // the offload setting the daemons run with
    std::fprintf(stderr, "bringing up tinc and wireguard-go ...\n");
    int status = 0;
    if (!tinc.start(opt.coresA, opt.coresB)) {
        std::cerr << "qubrix-vif-bench: " << tinc.why() << "\n";
        status = 1;
    } else if (!wireguard.start(opt.coresA, opt.coresB)) {
        std::cerr << "qubrix-vif-bench: " << wireguard.why() << "\n";
        status = 1;
    }
    constexpr std::size_t kRaw = 0, kTinc = 1, kWireguard = 2, kQubrix = 3;
    std::vector<VbPath> paths = {
        {"raw", {tinc.nsA(), opt.coresA}, {tinc.nsB(), opt.coresB}, VbTinc::underlayB(), {}},
        {"tinc", {tinc.nsA(), opt.coresA}, {tinc.nsB(), opt.coresB}, VbTinc::tunnelB(),
         {tinc.daemonA(), tinc.daemonB()}},
        {"wireguard-go", {wireguard.nsA(), opt.coresA}, {wireguard.nsB(), opt.coresB}, VbWireguard::tunnelB(),
         {wireguard.daemonA(), wireguard.daemonB()}}};
    for (const std::string& setting : opt.offloads) {
        paths.push_back({qubrixRow(setting), {net.machine(0).ns, opt.coresA}, {net.machine(1).ns, opt.coresB},
                         net.machine(1).vip, qubrixPids});
    }
    std::vector<Figures> figures(paths.size());
    std::vector<int> mtus;
    for (const VbPath& path : paths) mtus.push_back(routeMtu(path.a.ns, path.addressB));
    std::vector<VbThreadCpu> threads(paths.size());
    std::vector<double> carried(paths.size(), 0);
    for (int round = 1; round <= opt.rounds && status == 0 && !stopRequested(); ++round) {
        // The qubrix rows in this round's order: the running setting first,
        // so the daemons restart once per round.
        std::vector<std::size_t> order = {kRaw, kTinc, kWireguard};
        for (std::size_t k = 0; k < opt.offloads.size(); ++k) {
            order.push_back(kQubrix + (running + k) % opt.offloads.size());
        }
        for (std::size_t p : order) {
            if (status != 0 || stopRequested()) break;
            if (p >= kQubrix && p - kQubrix != running) {
                std::fprintf(stderr, "restarting the qubrix daemons for %s ...\n", paths[p].name.c_str());
                net.logOutAll(kLogOutMs);
                running = p - kQubrix;
                if (!logInQubrix(net, opt, passwords, opt.offloads[running], &qubrixPids)) {
                    status = 1;
                    break;
                }
            }
            if (p >= kQubrix) paths[p].daemons = qubrixPids;
            const VbSample s = measurePath(paths[p], opt.seconds, opt.pings, work, &threads[p]);
            if (!s.ok) {
                std::cerr << "qubrix-vif-bench: " << paths[p].name << ", round " << round << ": " << s.why << "\n";
                status = 1;
                break;
            }
            Figures& f = figures[p];
            f.gbit.push_back(s.gbitPerS);
            f.gbit4.push_back(s.gbitPerS4);
            f.udpGbit.push_back(s.udpGbitPerS);
            f.udpLoss.push_back(s.udpLossPct);
            if (s.pingReplies > 0) f.rtt.push_back(s.rttMs);
            if (!paths[p].daemons.empty()) {
                f.cpuPerGbit.push_back(s.cpuSeconds / s.gbitCarried);
                f.cpuPerGbit4.push_back(s.cpuSeconds4 / s.gbitCarried4);
            }
            carried[p] += s.gbitCarried;
            std::fprintf(stderr,
                         "round %d %-12s TCP %7.3f Gbit/s %6.2f CPU-s, 4 streams %7.3f Gbit/s %6.2f CPU-s, "
                         "UDP %7.3f Gbit/s %5.1f %% lost, %7.3f ms (%d of %d pings answered)\n",
                         round, paths[p].name.c_str(), s.gbitPerS, s.cpuSeconds, s.gbitPerS4, s.cpuSeconds4,
                         s.udpGbitPerS, s.udpLossPct, s.rttMs, s.pingReplies, opt.pings);
        }
    }
    if (status == 0) {
        char cpus[16];
        std::snprintf(cpus, sizeof cpus, "%ld", ::sysconf(_SC_NPROCESSORS_ONLN));
        std::printf("virtual network through two namespaces, %d rounds of iperf3 -t %d (TCP, TCP -P 4, "
                    "UDP -b 0 -l %d) and %d pings; side A on cores %s, side B on %s (%s CPUs online)\n",
                    opt.rounds, opt.seconds, kVbUdpLen, opt.pings, opt.coresA.c_str(), opt.coresB.c_str(), cpus);
        if (opt.mssClamp >= 0) std::printf("qubrix daemons' MSS clamp for a path MTU of %d (0: off)\n", opt.mssClamp);
        std::printf("median [min-max]\n%-12s %-5s %-24s %-24s %-24s %-24s %-24s %-20s %-24s\n", "path", "MTU",
                    "TCP Gbit/s", "CPU-s per Gbit", "TCP -P 4 Gbit/s", "CPU-s per Gbit", "UDP Gbit/s received",
                    "UDP loss %", "ping RTT ms");
        for (std::size_t p = 0; p < paths.size(); ++p) {
            const Figures& f = figures[p];
            std::printf("%-12s %-5d %-24s %-24s %-24s %-24s %-24s %-20s %-24s\n", paths[p].name.c_str(), mtus[p],
                        spread(f.gbit, "%.3f").c_str(), spread(f.cpuPerGbit, "%.3f").c_str(),
                        spread(f.gbit4, "%.3f").c_str(), spread(f.cpuPerGbit4, "%.3f").c_str(),
                        spread(f.udpGbit, "%.3f").c_str(), spread(f.udpLoss, "%.1f").c_str(),
                        spread(f.rtt, "%.3f").c_str());
        }
        std::printf("\nratios of medians            TCP    CPU-s/Gbit  TCP -P 4  CPU-s/Gbit  UDP    RTT\n");
        const auto row = [&](std::size_t a, std::size_t b) {
            const Figures &x = figures[a], &y = figures[b];
            const std::string name = paths[a].name + " / " + (b == kRaw ? "raw veth" : paths[b].name);
            std::printf("%-28s %-6s %-11s %-9s %-11s %-6s %s\n", name.c_str(), ratio(x.gbit, y.gbit).c_str(),
                        ratio(x.cpuPerGbit, y.cpuPerGbit).c_str(), ratio(x.gbit4, y.gbit4).c_str(),
                        ratio(x.cpuPerGbit4, y.cpuPerGbit4).c_str(), ratio(x.udpGbit, y.udpGbit).c_str(),
                        ratio(x.rtt, y.rtt).c_str());
        };
        for (std::size_t q = kQubrix; q < paths.size(); ++q) {
            for (std::size_t anchor : {kTinc, kWireguard, kRaw}) row(q, anchor);
        }
        row(kTinc, kRaw);
        row(kWireguard, kRaw);
        for (std::size_t p = kTinc; p < paths.size(); ++p) printThreads(paths[p].name.c_str(), threads[p], carried[p]);
        if (!opt.perfData.empty() && !stopRequested()) {
            std::printf("\n%s:", paths[kQubrix + running].name.c_str());
            perfRun(paths[kQubrix + running], opt, work);
        }
    }
    tinc.stop();
    wireguard.stop();
    for (std::size_t i = 0; i < net.machineCount(); ++i) net.logOut(i, kLogOutMs);
    if (!net.teardown(true) && status == 0) status = 1;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    std::string offloads;
    jelvan::testsupport::JprBenchArgs args("qubrix-vif-bench", usage());
    args.number("--rounds", opt.rounds, 1, 3600)
        .number("--seconds", opt.seconds, 1, 3600)
        .number("--pings", opt.pings, 1, 3600)
        .text("--cores-a", opt.coresA)
        .text("--cores-b", opt.coresB)
        .text("--perf", opt.perfData)
        .flag("--perf-dwarf", opt.perfDwarf)
        .number("--vif-mtu", opt.vifMtu, 576, 1999)
        .number("--mss-clamp", opt.mssClamp, 0, 3600)
        .text("--offloads", offloads)
        .flag("--keep", opt.keep)
        .parseOrExit(argc, argv);
    if (!offloads.empty()) {
        const std::vector<std::string> allowed[] = {{"on"}, {"off"}, {"on", "off"}, {"off", "on"}};
        const std::vector<std::string> given = splitList(offloads);
        if (std::find(std::begin(allowed), std::end(allowed), given) == std::end(allowed)) {
            args.fail("--offloads takes on, off, on,off or off,on");
        }
        opt.offloads = given;
    }
    if (opt.mssClamp > 0 && opt.mssClamp < 576) args.fail("--mss-clamp takes 0 (no clamp) or a path MTU of 576 or more");
    if (!isRoot()) {
        std::cerr << "qubrix-vif-bench: must run as root (network namespaces)\n";
        return 3;
    }
    setFileCreationMask(022);
    catchStopSignals();
    const std::string work = makeTempDir("/tmp/qubrix-vif-bench.XXXXXX");
    if (work.empty() || !makeDir(work, 0755)) return 1;
    const int status = runBench(opt, work);
    if (opt.keep || status != 0) {
        std::cerr << "work directory (logs): " << work << "\n";
    } else {
        removeTree(work);
    }
    return status;
}
