#include "VbMeasure.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "QtnOs.h"
#include "QtnText.h"

namespace qtn {

namespace {

constexpr int kIperfPort = 5201;
// What /proc/net/tcp shows of a socket listening on kIperfPort (0x1451).
constexpr const char* kIperfListening = ":1451 00000000:0000 0A";
// iperf3's server binds at once; this only bounds one that cannot.
constexpr int kServerReadyMs = 10000;
// Beyond the test's own seconds: the connection set-up and the results.
constexpr int kIperfMarginMs = 30000;
constexpr int kServerEndMs = 5000;
constexpr double kPingIntervalS = 0.2;
// The anchor's input: big enough to take a measurable fraction of a second.
constexpr std::size_t kAnchorBytes = 64u << 20;

// utime + stime of a /proc stat line, in seconds; -1 when unreadable.
double statCpuSeconds(const std::string& stat) {
    // The name may hold spaces: the fields start after its closing ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // After ')': state is field 3, utime 14 and stime 15.
    double ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n >= 14) ticks += std::atof(field.c_str());
        if (n == 15) return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return -1;
}

std::vector<std::string> inNs(const std::string& ns, const std::string& cores, const std::vector<std::string>& argv) {
    std::vector<std::string> all = {"ip", "netns", "exec", ns, "taskset", "-c", cores};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

bool serverListening(const std::string& ns) {
    const CommandResult r = runCommand({"ip", "netns", "exec", ns, "cat", "/proc/net/tcp"}, "", kServerReadyMs);
    return r.status == 0 && r.output.find(kIperfListening) != std::string::npos;
}

double daemonsCpu(const std::vector<pid_t>& daemons) {
    double sum = 0;
    for (pid_t pid : daemons) sum += std::max(0.0, processCpuSeconds(pid));
    return sum;
}

VbThreadCpu daemonsThreads(const std::vector<pid_t>& daemons) {
    VbThreadCpu all;
    for (std::size_t i = 0; i < daemons.size(); ++i) {
        for (const auto& [name, s] : threadCpuSeconds(daemons[i])) all[std::string(1, char('A' + i)) + ":" + name] += s;
    }
    return all;
}

}  // namespace

double vbMedian(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double sha1AnchorSeconds() {
    std::vector<unsigned char> data(kAnchorBytes, 0x5a);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long long processRssKb(pid_t pid) {
    return statusFieldKb(readTextFile("/proc/" + std::to_string(pid) + "/status"), "VmRSS");
}

long long processPeakRssKb(pid_t pid) {
    return statusFieldKb(readTextFile("/proc/" + std::to_string(pid) + "/status"), "VmHWM");
}

double processCpuSeconds(pid_t pid) { return statCpuSeconds(readTextFile("/proc/" + std::to_string(pid) + "/stat")); }

std::map<std::string, double> threadCpuSeconds(pid_t pid) {
    std::map<std::string, double> byName;
    std::error_code ec;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(dir, ec)) {
        const std::string base = task.path().string();
        std::string name = readTextFile(base + "/comm");
        while (!name.empty() && name.back() == '\n') name.pop_back();
        const double s = statCpuSeconds(readTextFile(base + "/stat"));
        if (s >= 0) byName[name] += s;
    }
    return byName;
}

bool pinProcess(pid_t pid, const std::string& cores) {
    return runCommand({"taskset", "-a", "-p", "-c", cores, std::to_string(pid)}, "", kServerReadyMs).status == 0;
}

bool parseIperfJson(const std::string& json, double* bitsPerS, double* bytes) {
    // The receiver's side of the whole run: what actually arrived.
    const std::size_t sum = json.find("\"sum_received\"");
    if (sum == std::string::npos) return false;
    const std::size_t end = json.find('}', sum);
    const auto number = [&](const char* key, double* out) {
        const std::size_t at = json.find(key, sum);
        if (at == std::string::npos || at > end) return false;
        const std::size_t colon = json.find(':', at);
        if (colon == std::string::npos || colon > end) return false;
        *out = std::strtod(json.c_str() + colon + 1, nullptr);
        return true;
    };
    return number("\"bits_per_second\"", bitsPerS) && number("\"bytes\"", bytes) && *bitsPerS > 0;
}

VbSample measurePath(const VbPath& path, int seconds, int pings, const std::string& work, VbThreadCpu* threads) {
    VbSample s;
    Placement where;
    where.netns = path.b.ns;
    where.logPath = work + "/iperf3-server-" + path.name + ".log";
    Started server = startProgram({"taskset", "-c", path.b.cores, "iperf3", "-s", "-1", "-p",
                                   std::to_string(kIperfPort), "-B", path.addressB},
                                  where);
    const long long ready = nowMs() + kServerReadyMs;
    while (server.pid > 0 && !serverListening(path.b.ns) && nowMs() < ready) sleepMs(20);
    if (server.pid <= 0 || !serverListening(path.b.ns)) {
        stopProcess(server.pid, 0);
        s.why = "iperf3 -s did not listen in " + path.b.ns;
        return s;
    }
    const double cpu0 = daemonsCpu(path.daemons);
    const VbThreadCpu threads0 = daemonsThreads(path.daemons);
    const CommandResult client =
        runCommand(inNs(path.a.ns, path.a.cores,
                        {"iperf3", "-c", path.addressB, "-p", std::to_string(kIperfPort), "-t",
                         std::to_string(seconds), "-J"}),
                   "", seconds * 1000 + kIperfMarginMs);
    const double cpu1 = daemonsCpu(path.daemons);
    const VbThreadCpu threads1 = daemonsThreads(path.daemons);
    stopProcess(server.pid, kServerEndMs);
    double bytes = 0, bits = 0;
    if (client.status != 0 || !parseIperfJson(client.output, &bits, &bytes)) {
        s.why = "iperf3 -c " + path.addressB + " failed: " + client.output.substr(0, 400);
        return s;
    }
    s.gbitPerS = bits / 1e9;
    s.gbitCarried = bytes * 8 / 1e9;
    s.cpuSeconds = cpu1 - cpu0;
    if (threads) {
        for (const auto& [name, t] : threads1) {
            const auto before = threads0.find(name);
            (*threads)[name] += t - (before == threads0.end() ? 0 : before->second);
        }
    }
    char interval[16];
    std::snprintf(interval, sizeof interval, "%.1f", kPingIntervalS);
    const CommandResult ping = runCommand(
        inNs(path.a.ns, path.a.cores, {"ping", "-n", "-c", std::to_string(pings), "-i", interval, path.addressB}), "",
        static_cast<int>(pings * kPingIntervalS * 1000) + kIperfMarginMs);
    const std::vector<double> rtt = pingTimesMs(ping.output);
    if (static_cast<int>(rtt.size()) < pings) {
        s.why = "ping " + path.addressB + ": " + std::to_string(rtt.size()) + " of " + std::to_string(pings) +
                " replies";
        return s;
    }
    s.rttMs = vbMedian(rtt);
    s.ok = true;
    return s;
}

}  // namespace qtn
