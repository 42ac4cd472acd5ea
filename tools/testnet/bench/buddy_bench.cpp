// qubrix-buddy-bench: how fast buddies find each other on the test network
// (an operator node and the machines of alice and bob in namespaces, real
// daemons and qubrix-cli): per round, alice's log-in without buddies, the
// time from `buddy invite` until bob lists the invitation, from `buddy
// accept` until both lists show the other user and his machine online, and
// bob's log-in again with one buddy; with --login-with N, alice's log-in
// again with N buddies (each on a machine of his own, all online). Median
// and range over the rounds (each on a fresh network). A list is read with `qubrix-cli buddy list` as fast
// as the command runs, so the times include one such run (the figure
// `buddy list` alone is printed too). Needs root.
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

#include "QtnTestNet.h"
#include "QtnText.h"

using namespace qtn;

namespace {

constexpr int kLoginDeadlineMs = 150000;
constexpr int kListDeadlineMs = 120000;
constexpr int kLogOutMs = 30000;

struct Figures {
    std::vector<double> login0, inviteSeen, acceptOnline, login1, listRun;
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

bool oneRound(const std::string& parent, Figures& f) {
    const std::string work = makeTempDir(parent + "/qubrix-buddy-bench.XXXXXX");
    if (work.empty()) return false;
    QtnTestNet net(work, QTN_OPERATOR_PATH, QTN_CLI_PATH, nullptr);
    const std::vector<std::string> passwords = {randomPassword(), randomPassword()};
    QtnTestNet::VifSetup vif;
    vif.tapTool = QTN_TAP_TOOL_PATH;
    vif.dhcpHelper = QTN_DHCPC_PATH;
    vif.keyTool = QTN_MACHINE_KEY_PATH;
    vif.buddies = 0;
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

// Alice with n buddies, each on a machine of his own, all online: her log-in
// again, start to online, and start until her list shows them all online
// again; -1 (both) when the set-up failed.
std::pair<double, double> loginWithBuddies(const std::string& parent, int n) {
    const std::string work = makeTempDir(parent + "/qubrix-buddy-bench.XXXXXX");
    if (work.empty()) return {-1, -1};
    QtnTestNet net(work, QTN_OPERATOR_PATH, QTN_CLI_PATH, nullptr);
    std::vector<std::string> users = {"alice"}, passwords = {randomPassword()};
    for (int i = 1; i <= n; ++i) {
        users.push_back("b" + std::to_string(i));
        passwords.push_back(randomPassword());
    }
    QtnTestNet::VifSetup vif;
    vif.tapTool = QTN_TAP_TOOL_PATH;
    vif.dhcpHelper = QTN_DHCPC_PATH;
    vif.keyTool = QTN_MACHINE_KEY_PATH;
    vif.buddies = 0;
    bool ok = net.wire(users) && net.makeOperator(passwords, {}) && net.setVif(vif) && net.startNode();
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
    double ms = -1, all = -1;
    if (ok) {
        net.logOut(0, kLogOutMs);
        LoginResult r;
        if (net.machineIdle(0, kLogOutMs) && (r = net.logIn(0, passwords[0], kLoginDeadlineMs)).online) {
            ms = static_cast<double>(r.endMs - r.startMs);
            all = msUntil(net, 0, listsAll(""), r.startMs, scratch);
        }
    }
    if (all < 0) std::cerr << "the log-in with " << n << " buddies failed; logs in " << work << " (kept)\n";
    for (std::size_t i = 0; i < net.machineCount(); ++i) net.logOut(i, kLogOutMs);
    net.teardown(all < 0);
    return {ms, all};
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    std::vector<int> buddyCounts;
    std::string parent = "/tmp";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--work-dir" && i + 1 < argc) {
            parent = argv[++i];
        } else if (a == "--login-with" && i + 1 < argc) {
            buddyCounts.push_back(std::max(1, std::atoi(argv[++i])));
        } else {
            std::cerr << "usage: qubrix-buddy-bench [--rounds N] [--login-with BUDDIES]... [--work-dir DIR]\n";
            return 2;
        }
    }
    if (!isRoot()) {
        std::cerr << "qubrix-buddy-bench: must run as root (network namespaces)\n";
        return 3;
    }
    setFileCreationMask(022);
    catchStopSignals();
    Figures f;
    int failed = 0;
    for (int r = 0; r < rounds && !stopRequested(); ++r) {
        if (!oneRound(parent, f)) ++failed;
    }
    std::printf("qubrix-buddy-bench: %d rounds, %d failed\n", rounds, failed);
    printRow("log-in, no buddy (start -> online)", f.login0);
    printRow("buddy invite -> invitee lists it (waiting)", f.inviteSeen);
    printRow("buddy accept -> both list the other online", f.acceptOnline);
    printRow("log-in again, one buddy (start -> online)", f.login1);
    printRow("one `qubrix-cli buddy list` run", f.listRun);
    for (int n : buddyCounts) {
        std::vector<double> online, listed;
        for (int r = 0; r < rounds && !stopRequested(); ++r) {
            const auto [ms, all] = loginWithBuddies(parent, n);
            if (all < 0) {
                ++failed;
                continue;
            }
            online.push_back(ms);
            listed.push_back(all);
        }
        const std::string with = std::to_string(n) + " buddies";
        printRow(("log-in again, " + with + " (start -> online)").c_str(), online);
        printRow(("log-in again, " + with + " (start -> all listed online)").c_str(), listed);
    }
    return failed ? 1 : 0;
}
