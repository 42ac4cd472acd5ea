#pragma once
// What the virtual-network benchmark measures on one path between two
// network namespaces: iperf3 TCP from side A to side B, ping from A to B,
// and the CPU the tunnel's daemons spent meanwhile (per process and per
// thread, from /proc). Each side's programs run pinned to that side's cores.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace qtn {

struct VbSide {
    std::string ns;     // network namespace (a name under /run/netns)
    std::string cores;  // taskset list, e.g. "2,3"
};

// A path under test: A sends to B's address; the daemons carry it (none for
// the raw veth).
struct VbPath {
    std::string name;
    VbSide a, b;
    std::string addressB;
    std::vector<pid_t> daemons;
};

struct VbSample {
    bool ok = false;
    std::string why;
    // iperf3 TCP, one stream.
    double gbitPerS = 0;
    double gbitCarried = 0;
    double cpuSeconds = 0;  // the daemons' user+sys over that run
    // iperf3 TCP, four streams.
    double gbitPerS4 = 0;
    double gbitCarried4 = 0;
    double cpuSeconds4 = 0;
    // iperf3 UDP at an unlimited rate: what arrived, and the share lost.
    double udpGbitPerS = 0;
    double udpLossPct = 0;
    double rttMs = 0;  // median of the pings answered; 0 when none was
    int pingReplies = 0;
};

// What a thread used: CPU seconds (user+sys), and how often it went to sleep
// (voluntary context switches: each is a wake-up later).
struct VbThreadUse {
    double cpuSeconds = 0;
    double sleeps = 0;
};
// Per thread, keyed "daemon-letter:thread-name".
using VbThreadCpu = std::map<std::string, VbThreadUse>;

// One round on the path: iperf3 TCP with one stream and with four, iperf3
// UDP (-b 0 -l kVbUdpLen), each for seconds, then pings. threads gains the
// daemons' per-thread CPU of the one-stream TCP run.
VbSample measurePath(const VbPath& path, int seconds, int pings, const std::string& work, VbThreadCpu* threads);

// SHA-1 over 64 MiB, in seconds: the work every benchmark run measures
// beside its figures, so that runs on different machines compare.
double sha1AnchorSeconds();
// VmRSS (resident now) and VmHWM (its peak) of a process in kB; -1 when it is gone.
long long processRssKb(pid_t pid);
long long processPeakRssKb(pid_t pid);

// The median of v (0 when empty).
double vbMedian(std::vector<double> v);
// user+sys seconds of a process (all its threads), -1 when it is gone.
double processCpuSeconds(pid_t pid);
// The same with its children's: those it reaped and those still running (a
// PostgreSQL server's backends and workers under its postmaster); -1 when
// it is gone.
double processFamilyCpuSeconds(pid_t pid);
// user+sys seconds and voluntary context switches of each of its threads, by thread name.
std::map<std::string, VbThreadUse> threadUse(pid_t pid);
// Pins every thread of pid to cores; false on failure.
bool pinProcess(pid_t pid, const std::string& cores);
// The same for pid and each of its children (a PostgreSQL server's postmaster
// and backends; those forked later inherit it).
bool pinProcessFamily(pid_t pid, const std::string& cores);
// The bits per second and bytes carried of an iperf3 -J run, as received;
// lostPct (UDP) when given.
bool parseIperfJson(const std::string& json, double* bitsPerS, double* bytes, double* lostPct = nullptr);
// Waits up to waitMs for a first ping from namespace nsA to address through
// a tunnel whose daemons are pidA and pidB; logA and logB are their logs and
// name the tunnel's name for *why (set on failure).
bool vbTunnelUp(const std::string& name, const std::string& nsA, const std::string& address, pid_t pidA,
                pid_t pidB, const std::string& logA, const std::string& logB, int waitMs, std::string* why);
// The MTU of the interface that ns routes address through; 0 when unknown.
int routeMtu(const std::string& ns, const std::string& address);

// The UDP datagrams' payload: below a 1500-byte path's room after the
// tunnels' own headers.
constexpr int kVbUdpLen = 1400;

}  // namespace qtn
