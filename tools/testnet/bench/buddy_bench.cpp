// qubrix-buddy-bench: how fast buddies find each other on the test network
// (an operator node and the machines of alice and bob in namespaces, real
// daemons and qubrix-cli): per round, alice's log-in without buddies, the
// time from `buddy invite` until bob lists the invitation, from `buddy
// accept` until both lists show the other user and his machine online, and
// bob's log-in again with one buddy; with --login-with N, alice's log-in
// again with N buddies (each on a machine of his own, all online; after the
// set-up, how many buddies list alice online and the node's push counters). Median
// and range over the rounds (each on a fresh network). A list is read with `qubrix-cli buddy list` as fast
// as the command runs, so the times include one such run (the figure
// `buddy list` alone is printed too).
// With --login-with N, also the DHT traffic the operator node handled (its
// stats line, SIGUSR1) for that log-in and for each of alice's presence
// renewal rounds, her daemon renewing every --renew-ms (the daemon's
// benchmark setting QUBRIX_PRESENCE_RENEW_MS). With --presence-load M, M
// machines whose users are buddies in a ring, all renewing every --renew-ms,
// and the node's CPU (user+sys, /proc) and RSS over --seconds S. SHA-1 over
// 64 MiB, measured in the same run, is the anchor. Needs root.
// Pin it, e.g.: taskset -c 2-5 build/tools/testnet/qubrix-buddy-bench --rounds 5
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "BbNodeProbe.h"
#include "JprBenchArgs.h"
#include "QtnTestNet.h"
#include "QtnText.h"
#include "VbMeasure.h"

using namespace qtn;

namespace {

constexpr int kLoginDeadlineMs = 150000;
constexpr int kListDeadlineMs = 120000;
// All buddies listing alice online after the set-up: one deadline for all of them.
constexpr int kBuddiesSeeDeadlineMs = 30000;
constexpr int kLogOutMs = 30000;
// A burst of DHT requests (a log-in, a renewal round) has ended when the
// node's counters stayed the same this long; it must end within the deadline.
constexpr int kQuietMs = 1500;
constexpr int kBurstDeadlineMs = 60000;
// The renewal period the benchmark gives the daemons: rounds come quickly,
// yet a log-in and its quiet span end well before the first round.
constexpr int kDefaultRenewMs = 8000;
// Renewal rounds measured per log-in.
constexpr int kRenewalRounds = 3;
// The node's own log level during the benchmark: its notices (the stats
// lines among them) and nothing per packet.
constexpr const char* kNodeLogLevel = "300";

// The node's counters for one burst, as the table prints them.
constexpr const char* kDhtFields[] = {"saves", "loads", "packets-in", "bytes-in",
                                      "answers", "answer-bytes", "pushes", "push-bytes"};

// DHT traffic per burst, one NodeStats delta per measurement.
struct DhtFigures {
    std::vector<NodeStats> login, renewal;
};

struct Figures {
    std::vector<double> login0, inviteSeen, acceptOnline, login1, listRun, rejectNone, stopEnded;
};

void printRow(const char* what, std::vector<double> v) {
    if (v.empty()) {
        std::printf("%-54s  -\n", what);
        return;
    }
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double med = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    std::printf("%-54s  %8.0f ms  [%.0f-%.0f]\n", what, med, v.front(), v.back());
}

// Machines with configured VIPs and no configured buddies: buddies come
// from the buddy manager only.
QtnTestNet::VifSetup benchVif() {
    QtnTestNet::VifSetup vif;
    vif.tapTool = QTN_TAP_TOOL_PATH;
    vif.dhcpHelper = QTN_DHCPC_PATH;
    vif.keyTool = QTN_MACHINE_KEY_PATH;
    vif.buddies = 0;
    return vif;
}

// Runs `buddy list` in machine i until want holds; the ms it took, -1 at the deadline.
double msUntil(QtnTestNet& net, std::size_t i, const std::function<bool(const std::vector<ListedBuddy>&)>& want,
               long long fromMs, Figures& f) {
    const long long end = nowMs() + kListDeadlineMs;
    while (nowMs() < end && !stopRequested()) {
        const long long t = nowMs();
        const std::vector<ListedBuddy> users = net.buddyList(i);
        f.listRun.push_back(static_cast<double>(nowMs() - t));
        if (!users.empty() && want(users)) return static_cast<double>(nowMs() - fromMs);
    }
    return -1;
}

// qubrix-cli with args in machine i until it exits: the ms it took, -1
// when it ended otherwise than with want or not within the deadline.
double commandMs(QtnTestNet& net, std::size_t i, const std::vector<std::string>& args, const std::string& out,
                 int want) {
    std::vector<std::string> argv = {net.machine(i).dir + "/bin/qubrix-cli"};
    argv.insert(argv.end(), args.begin(), args.end());
    const long long t = nowMs();
    const Started run = net.startInMachine(i, argv, false, false, out);
    int status = -1;
    while (run.pid > 0 && isRunning(run.pid, &status) && nowMs() - t < kListDeadlineMs) sleepMs(2);
    const double ms = static_cast<double>(nowMs() - t);
    if (run.pid > 0 && isRunning(run.pid)) stopProcess(run.pid, 1000);
    return status == want ? ms : -1;
}

bool oneRound(const std::string& parent, Figures& f) {
    const std::string work = makeTempDir(parent + "/qubrix-buddy-bench.XXXXXX");
    if (work.empty()) return false;
    QtnTestNet net(work, QTN_OPERATOR_PATH, QTN_CLI_PATH, nullptr);
    const std::vector<std::string> passwords = {randomPassword(), randomPassword()};
    const QtnTestNet::VifSetup vif = benchVif();
    bool ok = net.wire({"alice", "bob"}) && net.makeOperator(passwords, {}) && net.setVif(vif) && net.startNode() &&
              net.setUpMachine(0) && net.setUpMachine(1);
    if (!ok) std::cerr << "set-up: " << net.why() << "\n";
    LoginResult r;
    if (ok && (ok = (r = net.logIn(0, passwords[0], kLoginDeadlineMs)).online)) {
        f.login0.push_back(static_cast<double>(r.endMs - r.startMs));
    }
    ok = ok && net.logIn(1, passwords[1], kLoginDeadlineMs).online;
    const std::string aliceVip = ok ? net.currentVip(0) : "", bobVip = ok ? net.currentVip(1) : "";
    // The orders run in the background: their command waits for a reply
    // that only a refusal brings.
    std::vector<Started> orders;
    double ms = -1;
    // An order with nothing to act on: its refusal, with no list to wait for.
    if (ok) {
        const double r0 = commandMs(net, 0, {"buddy", "reject", "carol"}, work + "/reject.out", 255);
        if (r0 >= 0) f.rejectNone.push_back(r0);
    }
    if (ok) {
        const long long t0 = nowMs();
        orders.push_back(net.startInMachine(0, {net.machine(0).dir + "/bin/qubrix-cli", "buddy", "invite", "bob"},
                                            false, false, work + "/invite.out"));
        ms = msUntil(net, 1, [](const std::vector<ListedBuddy>& u) { return listsBuddy(u, "alice", "(waiting)"); },
                     t0, f);
        if ((ok = ms >= 0)) f.inviteSeen.push_back(ms);
    }
    if (ok) {
        const long long t1 = nowMs();
        orders.push_back(net.startInMachine(1, {net.machine(1).dir + "/bin/qubrix-cli", "buddy", "accept", "alice"},
                                            false, false, work + "/accept.out"));
        const double a = msUntil(
            net, 0, [&](const std::vector<ListedBuddy>& u) { return listsBuddy(u, "bob", "", bobVip); }, t1, f);
        const double b = msUntil(
            net, 1, [&](const std::vector<ListedBuddy>& u) { return listsBuddy(u, "alice", "", aliceVip); }, t1, f);
        if ((ok = a >= 0 && b >= 0)) f.acceptOnline.push_back(std::max(a, b));
    }
    for (const Started& s : orders) stopProcess(s.pid, 1000);
    if (ok) {
        // `stop` ends once its daemon has: the machine is idle when it exits.
        const double s = commandMs(net, 1, {"stop"}, work + "/stop.out", 0);
        if (s >= 0 && net.machineIdle(1, 0)) f.stopEnded.push_back(s);
        net.logOut(1, kLogOutMs);
        if ((ok = net.machineIdle(1, kLogOutMs) && (r = net.logIn(1, passwords[1], kLoginDeadlineMs)).online)) {
            f.login1.push_back(static_cast<double>(r.endMs - r.startMs));
        }
    }
    if (!ok) std::cerr << "a round failed; logs in " << work << " (kept)\n";
    for (std::size_t i = 0; i < net.machineCount(); ++i) net.logOut(i, kLogOutMs);
    net.teardown(!ok);
    return ok;
}

double field(const NodeStats& s, const char* name) {
    const auto it = s.find(name);
    return it == s.end() ? 0 : static_cast<double>(it->second);
}

// Alice with n buddies, each on a machine of his own, all online: her log-in
// again, start to online, and start until her list shows them all online
// again; -1 (both) when the set-up failed.
std::pair<double, double> loginWithBuddies(const std::string& parent, int n, int renewMs, DhtFigures& dht) {
    const std::string work = makeTempDir(parent + "/qubrix-buddy-bench.XXXXXX");
    if (work.empty()) return {-1, -1};
    QtnTestNet net(work, QTN_OPERATOR_PATH, QTN_CLI_PATH, nullptr);
    std::vector<std::string> users = {"alice"}, passwords = {randomPassword()};
    for (int i = 1; i <= n; ++i) {
        users.push_back("b" + std::to_string(i));
        passwords.push_back(randomPassword());
    }
    const QtnTestNet::VifSetup vif = benchVif();
    bool ok = net.wire(users) && net.makeOperator(passwords, {}) && net.setVif(vif) &&
              net.startNode({"--log-level", kNodeLogLevel});
    for (std::size_t i = 0; ok && i < users.size(); ++i) {
        ok = net.setUpMachine(i) && net.logIn(i, passwords[i], kLoginDeadlineMs).online;
    }
    if (!ok) std::cerr << "set-up: " << net.why() << "\n";
    // Each buddy invites alice, she accepts each: orders in the background.
    std::vector<Started> orders;
    for (std::size_t i = 1; ok && i < users.size(); ++i) {
        orders.push_back(net.startInMachine(i, {net.machine(i).dir + "/bin/qubrix-cli", "buddy", "invite", "alice"},
                                            false, false, work + "/invite-" + users[i] + ".out"));
    }
    Figures scratch;
    const auto listsAll = [&](const std::string& status) {
        return [&users, status](const std::vector<ListedBuddy>& u) {
            for (std::size_t i = 1; i < users.size(); ++i) {
                const ListedBuddy* b = findListed(u, users[i]);
                if (!b || b->status != status) return false;
            }
            return true;
        };
    };
    ok = ok && msUntil(net, 0, listsAll("(waiting)"), nowMs(), scratch) >= 0;
    for (std::size_t i = 1; ok && i < users.size(); ++i) {
        orders.push_back(net.startInMachine(0, {net.machine(0).dir + "/bin/qubrix-cli", "buddy", "accept", users[i]},
                                            false, false, work + "/accept-" + users[i] + ".out"));
    }
    ok = ok && msUntil(net, 0, listsAll(""), nowMs(), scratch) >= 0;
    for (const Started& s : orders) stopProcess(s.pid, 1000);
    if (ok) {
        // Each buddy's machine must have heard of her acceptance too: its
        // list shows her online. The node's counters tell whether pushes were
        // lost meanwhile.
        std::size_t seeing = 0;
        const long long until = nowMs() + kBuddiesSeeDeadlineMs;
        for (std::size_t i = 1; i < users.size(); ++i) {
            bool seen = false;
            while (!seen && !stopRequested()) {
                const std::vector<ListedBuddy> listed = net.buddyList(i);
                const ListedBuddy* alice = findListed(listed, "alice");
                seen = alice && alice->status.empty() && !alice->machines.empty();
                if (nowMs() >= until) break;
            }
            if (seen) ++seeing;
        }
        const NodeStats setUp = BbNodeProbe(net.nodePid(), net.operatorDir() + "/operator.log").snapshot();
        std::printf("set-up, %d buddies: %zu list alice online; node: pushes=%.0f acked=%.0f dropped=%.0f "
                    "given-up=%.0f\n",
                    n, seeing, field(setUp, "pushes"), field(setUp, "pushes-acked"), field(setUp, "pushes-dropped"),
                    field(setUp, "pushes-given-up"));
        std::fflush(stdout);
    }
    double ms = -1, all = -1;
    if (ok) {
        net.logOut(0, kLogOutMs);
        // Her daemon starts again with the shorter renewal period.
        net.machine(0).env = {"QUBRIX_PRESENCE_RENEW_MS=" + std::to_string(renewMs)};
        const BbNodeProbe probe(net.nodePid(), net.operatorDir() + "/operator.log");
        LoginResult r;
        NodeStats before;
        if (net.machineIdle(0, kLogOutMs) && !(before = probe.waitQuiet(kQuietMs, kBurstDeadlineMs)).empty() &&
            (r = net.logIn(0, passwords[0], kLoginDeadlineMs)).online) {
            ms = static_cast<double>(r.endMs - r.startMs);
            all = msUntil(net, 0, listsAll(""), r.startMs, scratch);
        }
        // The log-in's requests, then each renewal round's, cut out by the
        // quiet spans between them.
        NodeStats after = all >= 0 ? probe.waitQuiet(kQuietMs, kBurstDeadlineMs) : NodeStats();
        if (!after.empty()) dht.login.push_back(statsDelta(after, before));
        for (int k = 0; k < kRenewalRounds && !after.empty(); ++k) {
            const NodeStats from = after;
            after = probe.waitChange(from, 2 * renewMs + kBurstDeadlineMs) ? probe.waitQuiet(kQuietMs, kBurstDeadlineMs)
                                                                             : NodeStats();
            if (!after.empty()) dht.renewal.push_back(statsDelta(after, from));
        }
        if (after.empty()) std::cerr << "the DHT counters with " << n << " buddies could not be read\n";
    }
    if (all < 0) std::cerr << "the log-in with " << n << " buddies failed; logs in " << work << " (kept)\n";
    for (std::size_t i = 0; i < net.machineCount(); ++i) net.logOut(i, kLogOutMs);
    net.teardown(all < 0);
    return {ms, all};
}

// The node under M machines renewing their presence.
struct LoadFigures {
    bool ok = false;
    int machines = 0;
    double cpuSeconds = 0, wallSeconds = 0;
    long long rssIdleKb = -1, rssKb = -1, peakKb = -1;
    NodeStats dht;
};

// M machines, each user the buddy of the next (a ring: two buddies each),
// all renewing every renewMs; the node's CPU and DHT counters over seconds,
// its RSS before the machines came and at the end.
LoadFigures presenceLoad(const std::string& parent, int m, int renewMs, int seconds) {
    LoadFigures f;
    f.machines = m;
    const std::string work = makeTempDir(parent + "/qubrix-buddy-bench.XXXXXX");
    if (work.empty()) return f;
    QtnTestNet net(work, QTN_OPERATOR_PATH, QTN_CLI_PATH, nullptr);
    std::vector<std::string> users, passwords;
    for (int i = 1; i <= m; ++i) {
        users.push_back("m" + std::to_string(i));
        passwords.push_back(randomPassword());
    }
    const QtnTestNet::VifSetup vif = benchVif();
    bool ok = net.wire(users) && net.makeOperator(passwords, {}) && net.setVif(vif) &&
              net.startNode({"--log-level", kNodeLogLevel});
    const pid_t node = net.nodePid();
    f.rssIdleKb = ok ? processRssKb(node) : -1;
    for (std::size_t i = 0; ok && i < users.size(); ++i) {
        net.machine(i).env = {"QUBRIX_PRESENCE_RENEW_MS=" + std::to_string(renewMs)};
        ok = net.setUpMachine(i) && net.logIn(i, passwords[i], kLoginDeadlineMs).online;
    }
    if (!ok) std::cerr << "set-up: " << net.why() << "\n";
    const std::size_t n = users.size();
    const auto next = [n](std::size_t i) { return (i + 1) % n; };
    const auto prev = [n](std::size_t i) { return (i + n - 1) % n; };
    std::vector<Started> orders;
    for (std::size_t i = 0; ok && i < n; ++i) {
        orders.push_back(net.startInMachine(i, {net.machine(i).dir + "/bin/qubrix-cli", "buddy", "invite", users[next(i)]},
                                            false, false, work + "/invite-" + users[i] + ".out"));
    }
    Figures scratch;
    for (std::size_t i = 0; ok && i < n; ++i) {
        const std::string from = users[prev(i)];
        ok = msUntil(net, i, [&](const std::vector<ListedBuddy>& u) { return listsBuddy(u, from, "(waiting)"); },
                     nowMs(), scratch) >= 0;
        if (ok) {
            orders.push_back(net.startInMachine(i, {net.machine(i).dir + "/bin/qubrix-cli", "buddy", "accept", from},
                                                false, false, work + "/accept-" + users[i] + ".out"));
        }
    }
    for (std::size_t i = 0; ok && i < n; ++i) {
        const std::string a = users[prev(i)], b = users[next(i)];
        ok = msUntil(net, i, [&](const std::vector<ListedBuddy>& u) {
                 const ListedBuddy* x = findListed(u, a);
                 const ListedBuddy* y = findListed(u, b);
                 return x && y && x->status.empty() && y->status.empty();
             }, nowMs(), scratch) >= 0;
    }
    for (const Started& s : orders) stopProcess(s.pid, 1000);
    if (!ok) std::cerr << "the ring of " << m << " buddies did not come online\n";
    if (ok) {
        // Every machine renews at least twice before the measurement.
        sleepMs(2 * renewMs);
        const BbNodeProbe probe(node, net.operatorDir() + "/operator.log");
        const NodeStats s0 = probe.snapshot();
        const double cpu0 = processCpuSeconds(node);
        const long long t0 = nowMs();
        // A measurement interval, not a wait for a condition.
        while (nowMs() - t0 < seconds * 1000LL && !stopRequested()) sleepMs(200);
        const double cpu1 = processCpuSeconds(node);
        f.wallSeconds = static_cast<double>(nowMs() - t0) / 1000.0;
        const NodeStats s1 = probe.snapshot();
        f.rssKb = processRssKb(node);
        f.peakKb = processPeakRssKb(node);
        f.cpuSeconds = cpu1 - cpu0;
        f.dht = statsDelta(s1, s0);
        f.ok = !s0.empty() && !s1.empty() && cpu0 >= 0 && cpu1 >= 0 && f.rssKb > 0 && !stopRequested();
    }
    if (!f.ok) std::cerr << "the presence load failed; logs in " << work << " (kept)\n";
    for (std::size_t i = 0; i < net.machineCount(); ++i) net.logOut(i, kLogOutMs);
    net.teardown(!f.ok);
    return f;
}

// One row of the DHT table: the median of each counter over the bursts.
void printDhtRow(const std::string& what, const std::vector<NodeStats>& bursts) {
    std::printf("%-30s", what.c_str());
    if (bursts.empty()) {
        std::printf("  -\n");
        return;
    }
    for (const char* name : kDhtFields) {
        std::vector<double> v;
        for (const NodeStats& b : bursts) v.push_back(field(b, name));
        std::printf(" %9.0f", vbMedian(v));
    }
    std::printf("   (%zu)\n", bursts.size());
}

void printLoad(const LoadFigures& f, int renewMs, double anchor) {
    if (!f.ok) {
        std::printf("presence load, %d machines: failed\n", f.machines);
        return;
    }
    const double rounds = f.machines * f.wallSeconds * 1000.0 / renewMs;  // machine-rounds in the interval
    const double perRoundS = f.cpuSeconds / rounds;
    std::printf("presence load: %d machines online (buddies in a ring, two each), renewing every %d ms, %.1f s:\n",
                f.machines, renewMs, f.wallSeconds);
    std::printf("  node CPU (user+sys)              %8.3f s = %.2f %% of one core\n", f.cpuSeconds,
                100.0 * f.cpuSeconds / f.wallSeconds);
    std::printf("  per machine-round (%.0f rounds)   %8.3f ms = %.5f x anchor\n", rounds, perRoundS * 1000.0,
                perRoundS / anchor);
    std::printf("  at the built-in 300 s period     %8.4f %% of one core (the same work spread over 300 s)\n",
                100.0 * perRoundS * f.machines / 300.0);
    std::printf("  node RSS                         %8.1f MiB before the machines, %.1f MiB with them (peak %.1f)\n",
                f.rssIdleKb / 1024.0, f.rssKb / 1024.0, f.peakKb / 1024.0);
    std::printf("  DHT at the node, per second      %8.1f saves, %.1f loads, %.1f pushes; %.0f bytes in, %.0f out\n",
                field(f.dht, "saves") / f.wallSeconds, field(f.dht, "loads") / f.wallSeconds,
                field(f.dht, "pushes") / f.wallSeconds, field(f.dht, "bytes-in") / f.wallSeconds,
                (field(f.dht, "answer-bytes") + field(f.dht, "push-bytes")) / f.wallSeconds);
    std::printf("  saves per machine-round          %8.2f\n", field(f.dht, "saves") / rounds);
}


}  // namespace

int main(int argc, char** argv) {
    int rounds = 3, renewMs = kDefaultRenewMs, loadMachines = 0, loadSeconds = 60;
    bool noInviteRounds = false;
    std::vector<int> buddyCounts;
    std::string parent = "/tmp";
    jelvan::testsupport::JprBenchArgs args(
        "qubrix-buddy-bench", "[--rounds N] [--login-with BUDDIES]... [--renew-ms MS]\n"
                              "         [--presence-load MACHINES [--seconds S]] [--no-invite-rounds] [--work-dir DIR]");
    // The daemons accept a renewal period of 1000..300000 ms; presence load
    // needs three machines for a ring of buddies.
    args.number("--rounds", rounds, 1, 1000)
        .text("--work-dir", parent)
        .numbers("--login-with", buddyCounts, 0, QtnTestNet::kMaxHosts - 2)
        .number("--renew-ms", renewMs, 1000, 300000)
        .number("--presence-load", loadMachines, 3, QtnTestNet::kMaxHosts - 1)
        .number("--seconds", loadSeconds, 1, 86400)
        .flag("--no-invite-rounds", noInviteRounds)
        .parseOrExit(argc, argv);
    if (::access(parent.c_str(), W_OK | X_OK) != 0)
        args.fail("--work-dir must be a writable directory, not '" + parent + "'");
    const bool inviteRounds = !noInviteRounds;
    if (!isRoot()) {
        std::cerr << "qubrix-buddy-bench: must run as root (network namespaces)\n";
        return 3;
    }
    setFileCreationMask(022);
    catchStopSignals();
    const double anchor = sha1AnchorSeconds();
    std::printf("anchor: SHA-1 over 64 MiB, same run: %.4f s\n", anchor);
    std::fflush(stdout);
    Figures f;
    int failed = 0;
    for (int r = 0; inviteRounds && r < rounds && !stopRequested(); ++r) {
        if (!oneRound(parent, f)) ++failed;
    }
    if (inviteRounds) {
        std::printf("qubrix-buddy-bench: %d rounds, %d failed\n", rounds, failed);
        printRow("log-in, no buddy (start -> online)", f.login0);
        printRow("buddy invite -> invitee lists it (waiting)", f.inviteSeen);
        printRow("buddy accept -> both list the other online", f.acceptOnline);
        printRow("log-in again, one buddy (start -> online)", f.login1);
        printRow("one `qubrix-cli buddy list` run", f.listRun);
        printRow("buddy reject, no invitation (start -> refused)", f.rejectNone);
        printRow("stop (start -> exit, its daemon ended)", f.stopEnded);
    }
    std::vector<std::pair<int, DhtFigures>> dht;
    for (int n : buddyCounts) {
        std::vector<double> online, listed;
        DhtFigures d;
        for (int r = 0; r < rounds && !stopRequested(); ++r) {
            const auto [ms, all] = loginWithBuddies(parent, n, renewMs, d);
            if (all < 0) {
                ++failed;
                continue;
            }
            online.push_back(ms);
            listed.push_back(all);
        }
        dht.emplace_back(n, d);
        const std::string with = std::to_string(n) + " buddies";
        printRow(("log-in again, " + with + " (start -> online)").c_str(), online);
        printRow(("log-in again, " + with + " (start -> all listed online)").c_str(), listed);
        std::fflush(stdout);
    }
    if (!dht.empty()) {
        std::printf("\nDHT traffic the operator node handled (JDB packets, HIP bytes before the overlay wraps them),\n"
                    "median per log-in and per renewal round (renewal every %d ms; count of bursts in brackets):\n",
                    renewMs);
        std::printf("%-30s", "");
        for (const char* name : kDhtFields) std::printf(" %9.9s", name);
        std::printf("\n");
        for (const auto& [n, d] : dht) {
            printDhtRow("log-in, " + std::to_string(n) + " buddies", d.login);
            printDhtRow("renewal round, " + std::to_string(n) + " buddies", d.renewal);
        }
    }
    if (loadMachines > 0 && !stopRequested()) {
        std::printf("\n");
        const LoadFigures load = presenceLoad(parent, loadMachines, renewMs, loadSeconds);
        printLoad(load, renewMs, anchor);
        if (!load.ok) ++failed;
    }
    return failed ? 1 : 0;
}
