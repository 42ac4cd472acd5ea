/*
 * Measures how much a path between two network namespaces carries, how fast it answers and what
 * CPU time its daemons spend on it. measurePath runs iperf3 with one TCP stream, with four and
 * with UDP, each time against a new server, and then pings. The CPU counters in /proc only grow,
 * so runIperf reads them before and after the client and keeps the difference. Other programs are
 * run as commands and their text output is parsed. The path has to answer before it is measured,
 * which vbTunnelUp can wait for.
 */
#include "VbMeasure.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "QtnOs.h"
#include "QtnTestNet.h"
#include "QtnText.h"

namespace qtn {

namespace {

// kIperfListening holds the same port in hexadecimal, so the two change together: 5202 would need
// ":1452".
constexpr int kIperfPort = 5201;
// What /proc/net/tcp shows of a socket listening on kIperfPort (0x1451).
constexpr const char* kIperfListening = ":1451 00000000:0000 0A";
// iperf3's server binds at once; this only bounds one that cannot.
constexpr int kServerReadyMs = 10000;
// Beyond the test's own seconds: the connection set-up and the results.
constexpr int kIperfMarginMs = 30000;
constexpr int kServerEndMs = 5000;
// Handed to ping with one decimal, so a finer value would be rounded: 0.12 would become "0.1".
constexpr double kPingIntervalS = 0.2;
// Ping runs per measurement before a path counts as unreachable.
constexpr int kPingRuns = 8;
// The anchor's input: big enough to take a measurable fraction of a second.
constexpr std::size_t kAnchorBytes = 64u << 20;

// Fields from..to of a /proc stat line summed, in seconds (the CPU times
// are fields 14 utime, 15 stime, 16 cutime, 17 cstime); -1 when unreadable.
double statSeconds(const std::string& stat, int from, int to) {
    // The name may hold spaces: the fields start after its closing ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    double ticks = 0;
    // The first word after the ')' is field 3, hence the start of n. With from 14 and to 15, 250
    // and 50 ticks at 100 ticks a second give 3.0 s. A line that ends before field to gives -1.
    for (int n = 3; n <= to && fields >> field; ++n) {
        if (n >= from) ticks += std::atof(field.c_str());
        if (n == to) return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return -1;
}

// utime + stime of a /proc stat line, in seconds; -1 when unreadable.
double statCpuSeconds(const std::string& stat) { return statSeconds(stat, 14, 15); }

// The parent's pid of a /proc stat line (field 4); -1 when unreadable.
pid_t statParent(const std::string& stat) {
    // As in statSeconds, the last ')' ends the name: "42 (a b) S 7" has the state S and the parent
    // 7.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = -1;
    return fields >> state >> parent ? static_cast<pid_t>(parent) : -1;
}

// taskset runs inside the namespace and starts argv, so the program has both the network and the
// cores from its first moment.
std::vector<std::string> inNs(const std::string& ns, const std::string& cores, const std::vector<std::string>& argv) {
    std::vector<std::string> all = {"ip", "netns", "exec", ns, "taskset", "-c", cores};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

// /proc/net/tcp shows the sockets of the reader's own namespace, so cat has to run inside ns. It
// lists IPv4 sockets only.
bool serverListening(const std::string& ns) {
    const CommandResult r = runCommand({"ip", "netns", "exec", ns, "cat", "/proc/net/tcp"}, "", kServerReadyMs);
    return r.status == 0 && r.output.find(kIperfListening) != std::string::npos;
}

double daemonsCpu(const std::vector<pid_t>& daemons) {
    double sum = 0;
    // A daemon that cannot be read gives -1; it counts as 0 here so that it does not lower the sum
    // of the others.
    for (pid_t pid : daemons) sum += std::max(0.0, processCpuSeconds(pid));
    return sum;
}

VbThreadCpu daemonsThreads(const std::vector<pid_t>& daemons) {
    VbThreadCpu all;
    for (std::size_t i = 0; i < daemons.size(); ++i) {
        for (const auto& [name, use] : threadUse(daemons[i])) {
            // The daemon's place in the list becomes a letter, so "A:main" and "B:main" stay apart
            // although both daemons name their threads alike.
            VbThreadUse& sum = all[std::string(1, char('A' + i)) + ":" + name];
            sum.cpuSeconds += use.cpuSeconds;
            sum.sleeps += use.sleeps;
        }
    }
    return all;
}

}  // namespace

// Takes a copy because it sorts. An even count gives the mean of the middle two: 1, 2, 4, 10 gives
// 3.
double vbMedian(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double sha1AnchorSeconds() {
    // Filled before the clock starts, so that only the hashing of the 64 MiB is timed and not the
    // first touch of the memory.
    std::vector<unsigned char> data(kAnchorBytes, 0x5a);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The memory resident now, which can fall again; processPeakRssKb reads the highest value so far.
long long processRssKb(pid_t pid) {
    return statusFieldKb(readTextFile("/proc/" + std::to_string(pid) + "/status"), "VmRSS");
}

long long processPeakRssKb(pid_t pid) {
    return statusFieldKb(readTextFile("/proc/" + std::to_string(pid) + "/status"), "VmHWM");
}

// The time of all threads of the process, without its children; processFamilyCpuSeconds adds
// those.
double processCpuSeconds(pid_t pid) { return statCpuSeconds(readTextFile("/proc/" + std::to_string(pid) + "/stat")); }

// The pids whose parent is pid.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> out;
    std::error_code ec;
    // With ec a directory that cannot be opened gives an empty range and no exception. Only direct
    // children are found, not their children.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        // A stat text without a ')' gives the parent -1, which is no process's pid, so such an
        // entry drops out.
        if (statParent(readTextFile(entry.path().string() + "/stat")) == pid) out.push_back(std::atoi(name.c_str()));
    }
    return out;
}

bool pinProcessFamily(pid_t pid, const std::string& cores) {
    // The parent comes first, because a child it starts afterwards inherits the cores.
    bool ok = pinProcess(pid, cores);
    // pinProcess stands before the && so that the remaining children are still pinned after one
    // has failed.
    for (pid_t child : childrenOf(pid)) ok = pinProcess(child, cores) && ok;
    return ok;
}

double processFamilyCpuSeconds(pid_t pid) {
    // Its own and its reaped children's times, then each child still running.
    double sum = statSeconds(readTextFile("/proc/" + std::to_string(pid) + "/stat"), 14, 17);
    if (sum < 0) return -1;
    // A child's time enters the parent's fields 16 and 17 only once the parent has waited for it,
    // so a child still listed here is not counted twice.
    for (pid_t child : childrenOf(pid)) sum += std::max(0.0, processCpuSeconds(child));
    return sum;
}

std::map<std::string, VbThreadUse> threadUse(pid_t pid) {
    std::map<std::string, VbThreadUse> byName;
    std::error_code ec;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(dir, ec)) {
        const std::string base = task.path().string();
        std::string name = readTextFile(base + "/comm");
        while (!name.empty() && name.back() == '\n') name.pop_back();
        const double s = statCpuSeconds(readTextFile(base + "/stat"));
        if (s < 0) continue;
        VbThreadUse& use = byName[name];
        // Added and not assigned, because several threads may share a name and then form one
        // entry.
        use.cpuSeconds += s;
        const std::string status = readTextFile(base + "/status");
        // The leading newline keeps "nonvoluntary_ctxt_switches:" from matching. The mark is 25
        // characters long, and 26 also skips the tab behind it.
        const std::size_t at = status.find("\nvoluntary_ctxt_switches:");
        if (at != std::string::npos) use.sleeps += std::atof(status.c_str() + at + 26);
    }
    return byName;
}

bool pinProcess(pid_t pid, const std::string& cores) {
    // The option -a covers every thread the process has now; without it only the main thread would
    // move.
    return runCommand({"taskset", "-a", "-p", "-c", cores, std::to_string(pid)}, "", kServerReadyMs).status == 0;
}

// lostPct is null for TCP, whose summary has no loss figure. The outputs count only when the
// result is true, as some may be set before a later field turns out to be missing.
bool parseIperfJson(const std::string& json, double* bitsPerS, double* bytes, double* lostPct) {
    // The receiver's side of the whole run: what actually arrived.
    const std::size_t sum = json.find("\"sum_received\"");
    if (sum == std::string::npos) return false;
    // The summary is a flat object, so the first '}' ends it. number refuses a key found beyond
    // that, which would belong to another part of the report.
    const std::size_t end = json.find('}', sum);
    const auto number = [&](const char* key, double* out) {
        const std::size_t at = json.find(key, sum);
        if (at == std::string::npos || at > end) return false;
        const std::size_t colon = json.find(':', at);
        if (colon == std::string::npos || colon > end) return false;
        *out = std::strtod(json.c_str() + colon + 1, nullptr);
        return true;
    };
    if (lostPct && !number("\"lost_percent\"", lostPct)) return false;
    return number("\"bits_per_second\"", bitsPerS) && number("\"bytes\"", bytes) && *bitsPerS > 0;
}

bool vbTunnelUp(const std::string& name, const std::string& nsA, const std::string& address, pid_t pidA,
                pid_t pidB, const std::string& logA, const std::string& logB, int waitMs, std::string* why) {
    const long long end = nowMs() + waitMs;
    while (nowMs() < end && !stopRequested()) {
        // Checked in each round, so a daemon that died is reported at once with its last log lines
        // and not after the whole wait.
        if (!isRunning(pidA) || !isRunning(pidB)) {
            *why = name + " ended: " + lastLines(logA, 5) + "\n" + lastLines(logB, 5);
            return false;
        }
        const CommandResult ping =
            runCommand({"ip", "netns", "exec", nsA, "ping", "-n", "-c", "1", "-W", "1", address}, "", 5000);
        // A reply's time in the output is the proof that the path works; the exit status is not
        // looked at.
        if (!pingTimesMs(ping.output).empty()) return true;
        // Before the tunnel's interface is up, ping fails at once: do not spin on it.
        sleepMs(100);
    }
    *why = "no ping through the " + name + " tunnel; logs in " + logA + " and " + logB;
    return false;
}

int routeMtu(const std::string& ns, const std::string& address) {
    const CommandResult route = runCommand({"ip", "-n", ns, "-o", "route", "get", address}, "", kServerReadyMs);
    const std::size_t dev = route.output.find(" dev ");
    if (route.status != 0 || dev == std::string::npos) return 0;
    const std::size_t from = dev + 5;
    const std::string name = route.output.substr(from, route.output.find(' ', from) - from);
    const CommandResult link = runCommand({"ip", "-n", ns, "-o", "link", "show", "dev", name}, "", kServerReadyMs);
    const std::size_t mtu = link.output.find(" mtu ");
    return link.status == 0 && mtu != std::string::npos ? std::atoi(link.output.c_str() + mtu + 5) : 0;
}

namespace {

// One iperf3 run from A to B with the client's extra arguments; what
// arrived, and the daemons' CPU over it.
struct IperfRun {
    bool ok = false;
    std::string why;
    // cpu is in seconds, summed over all daemons of the path. lostPct stays 0 for TCP runs.
    double bits = 0, bytes = 0, lostPct = 0, cpu = 0;
    VbThreadCpu threads;
};

IperfRun runIperf(const VbPath& path, const std::vector<std::string>& extra, bool udp, int seconds,
                  const std::string& work) {
    IperfRun run;
    Placement where;
    where.netns = path.b.ns;
    where.logPath = work + "/iperf3-server-" + path.name + ".log";
    // With -1 the server ends after one client, so each run needs its own.
    Started server = startProgram({"taskset", "-c", path.b.cores, "iperf3", "-s", "-1", "-p",
                                   std::to_string(kIperfPort), "-B", path.addressB},
                                  where);
    const long long ready = nowMs() + kServerReadyMs;
    while (server.pid > 0 && !serverListening(path.b.ns) && nowMs() < ready) sleepMs(20);
    // Asked again because the loop also ends when its time is up.
    if (server.pid <= 0 || !serverListening(path.b.ns)) {
        stopProcess(server.pid, 0);
        run.why = "iperf3 -s did not listen in " + path.b.ns;
        return run;
    }
    std::vector<std::string> argv = {"iperf3", "-c", path.addressB, "-p", std::to_string(kIperfPort), "-t",
                                     std::to_string(seconds), "-J"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // Read after the server is up and again right after the client ends, so that waiting for the
    // server does not count as cost of the run.
    const double cpu0 = daemonsCpu(path.daemons);
    const VbThreadCpu threads0 = daemonsThreads(path.daemons);
    // Ten seconds of test allow 10000 + 30000 = 40000 ms.
    const CommandResult client = runCommand(inNs(path.a.ns, path.a.cores, argv), "", seconds * 1000 + kIperfMarginMs);
    run.cpu = daemonsCpu(path.daemons) - cpu0;
    for (const auto& [name, t] : daemonsThreads(path.daemons)) {
        // A thread name that was not there before the run counts from zero.
        const auto before = threads0.find(name);
        const VbThreadUse zero;
        const VbThreadUse& b = before == threads0.end() ? zero : before->second;
        run.threads[name] = VbThreadUse{t.cpuSeconds - b.cpuSeconds, t.sleeps - b.sleeps};
    }
    // Comes before the result is judged, so that the server is stopped on both ways out and the
    // port is free for the next run.
    stopProcess(server.pid, kServerEndMs);
    if (client.status != 0 || !parseIperfJson(client.output, &run.bits, &run.bytes, udp ? &run.lostPct : nullptr)) {
        std::string args;
        for (const auto& a : extra) args += " " + a;
        run.why = "iperf3 -c " + path.addressB + args + " failed: " + client.output.substr(0, 400);
        return run;
    }
    run.ok = true;
    return run;
}

}  // namespace

VbSample measurePath(const VbPath& path, int seconds, int pings, const std::string& work, VbThreadCpu* threads) {
    VbSample s;
    const IperfRun one = runIperf(path, {}, false, seconds, work);
    // A failed run is handed on in place of the next one, so udp.ok covers all three and udp.why
    // tells the first failure.
    const IperfRun four = one.ok ? runIperf(path, {"-P", "4"}, false, seconds, work) : one;
    const IperfRun udp =
        four.ok ? runIperf(path, {"-u", "-b", "0", "-l", std::to_string(kVbUdpLen)}, true, seconds, work) : four;
    if (!udp.ok) {
        s.why = udp.why;
        return s;
    }
    s.gbitPerS = one.bits / 1e9;
    // 1250000000 bytes make 10 Gbit, the amount that cpuSeconds was spent on.
    s.gbitCarried = one.bytes * 8 / 1e9;
    s.cpuSeconds = one.cpu;
    s.gbitPerS4 = four.bits / 1e9;
    s.gbitCarried4 = four.bytes * 8 / 1e9;
    s.cpuSeconds4 = four.cpu;
    s.udpGbitPerS = udp.bits / 1e9;
    s.udpLossPct = udp.lostPct;
    // Only the single-stream run goes in, and it is added to what the map holds, so repeated
    // measurements sum up.
    if (threads) {
        for (const auto& [name, t] : one.threads) {
            (*threads)[name].cpuSeconds += t.cpuSeconds;
            (*threads)[name].sleeps += t.sleeps;
        }
    }
    char interval[16];
    std::snprintf(interval, sizeof interval, "%.1f", kPingIntervalS);
    // Echo replies on this host come and go in bursts (seen on a bare veth
    // pair too): the pings go on, a few runs at most, until enough answered.
    std::vector<double> rtt;
    for (int run = 0; run < kPingRuns && static_cast<int>(rtt.size()) < pings; ++run) {
        // Asks only for the replies still missing: with 20 wanted and 15 received, the next run
        // sends 5.
        const int count = pings - static_cast<int>(rtt.size());
        const CommandResult ping = runCommand(
            inNs(path.a.ns, path.a.cores, {"ping", "-n", "-c", std::to_string(count), "-i", interval, path.addressB}),
            "", static_cast<int>(count * kPingIntervalS * 1000) + kIperfMarginMs);
        const std::vector<double> got = pingTimesMs(ping.output);
        rtt.insert(rtt.end(), got.begin(), got.end());
    }
    // Fewer replies give the median of those that came; none, no figure.
    s.pingReplies = static_cast<int>(rtt.size());
    s.rttMs = rtt.empty() ? 0 : vbMedian(rtt);
    // Set even when no ping was answered; pingReplies 0 is what tells a missing rttMs from a real
    // one.
    s.ok = true;
    return s;
}

}  // namespace qtn
