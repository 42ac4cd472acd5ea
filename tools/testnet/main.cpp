// qubrix-testnet: a qubrix network on this one machine, in network
// namespaces, with nothing to configure. One operator node and two machines
// on a bridge (198.51.100.1, .2 and .3); the users alice and bob are made
// with `qubrix-operator add-user`, the node certifies the machines, and each
// user logs in with `qubrix-cli start` on their machine. Each machine gets
// its VIP from the node's DHCP over the overlay (pool 203.0.113.128/25) and
// names the other as its buddy: once both are online they ping each other's
// VIP over the overlay. The steps are printed
// as they happen, with where each log is; Ctrl-C (or the end of a --once
// run) logs the users out and removes every namespace, link, process and
// file the tool made. With --nodes N --store postgresql the network has N
// operator nodes (198.51.100.1..N, the machines after them) over one
// PostgreSQL cluster the tool makes for the run (host 198.51.100.250, as an
// unprivileged user in a directory of its own, removed at the end): the
// first node made with `init --store-file`, the others joining it.
//
// Order of a run:
//   checks (root, namespaces) -> work directory -> namespaces
//   -> operator: init (with the VIP pool), add-user alice/bob, news,
//      run --auto-certify
//   -> machine keys (qtn-machine-key), certified by the operator, so that
//      both hold certificates from the start
//   -> per machine: installation with the set-uid TAP helpers, its own
//      process and mount namespaces, `qubrix-cli start USER` on a terminal;
//      its VIP leased by the node, told at state 8
//   -> alice: buddy invite bob; bob: buddy accept alice; both buddy lists
//      until each shows the other online
//   -> ping each way between the VIPs
//   -> (--once: at once; else on Ctrl-C) log out, stop, remove.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "QtnPgCluster.h"
#include "QtnTestNet.h"
#include "QtnText.h"

using namespace qtn;

namespace {

// The back end's own limits (40 s joining, 30 s logging in) and margins.
constexpr int kLoginMs = 150000;
// Replies per direction; the first requests wait for the buddies' base
// exchange, so the deadline covers it with a margin.
constexpr int kPings = 3;
constexpr int kPingMs = 60000;
constexpr int kLogOutMs = 30000;
// A buddy order's command ends once its own buddy list shows the order's
// effect (it waits at most 16 s for the list before the order and 16 s for
// the effect); the change reaches the other side later, as a pushed datum.
constexpr int kBuddyOrderMs = 40000;
constexpr int kBuddyListMs = 120000;

const std::vector<std::string> kUsers = {"alice", "bob"};
const std::vector<std::string> kNews = {"Welcome to the qubrix test network.",
                                        "Machines here are certified by the operator node."};

long long gStartMs = 0;

void say(const std::string& who, const std::string& text) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%6.1f s", static_cast<double>(nowMs() - gStartMs) / 1000.0);
    std::cout << stamp << "  " << (who.empty() ? "" : "[" + who + "] ") << text << std::endl;
}

constexpr int kMaxNodes = 9;

struct Options {
    bool once = false;
    bool keep = false;
    std::string workParent = "/tmp";
    int nodes = 1;
    bool postgresql = false;
};

const char* usage() {
    return "usage: qubrix-testnet [--once] [--keep] [--work-dir DIR] [--nodes N --store postgresql]\n"
           "\n"
           "Starts a qubrix network on this machine in network namespaces: one operator\n"
           "node and two machines, where alice and bob log in with qubrix-cli, get their\n"
           "virtual IP addresses from the node's DHCP, become buddies (alice invites,\n"
           "bob accepts) and ping each other's over the overlay. Needs root.\n"
           "\n"
           "  --once          log out, stop and remove everything after the pings\n"
           "                  (without it: on Ctrl-C)\n"
           "  --keep          keep the work directory (its logs) after the end\n"
           "  --work-dir DIR  make the work directory in DIR (default /tmp)\n"
           "  --nodes N       N operator nodes (1-9; default 1); more than one need\n"
           "                  --store postgresql\n"
           "  --store STORE   sqlite (default: each node's own file) or postgresql (a\n"
           "                  cluster made for the run, shared by every node)\n";
}

// Prints machine i's buddy list as `qubrix-cli buddy list` shows it once
// want holds of it; false when it did not within the time.
bool showListWhen(QtnTestNet& net, std::size_t i, const std::string& what,
                  const std::function<bool(const std::vector<ListedBuddy>&)>& want) {
    const std::string& who = net.machine(i).user;
    std::string seen;
    const bool shown = net.waitBuddyList(i, want, kBuddyListMs, seen);
    std::string text = seen;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    say(who, (shown ? what + "; qubrix-cli buddy list:\n" : "not " + what + " in time; qubrix-cli buddy list:\n") +
                 text);
    return shown;
}

bool buddyOrder(QtnTestNet& net, std::size_t i, const std::string& op, const std::string& peer) {
    const std::string& who = net.machine(i).user;
    say(who, "qubrix-cli buddy " + op + " " + peer);
    const CommandResult r = net.cli(i, {"buddy", op, peer}, kBuddyOrderMs);
    if (r.status != 0) {
        say(who, "buddy " + op + " failed (" + std::to_string(r.status) + "): " + r.output);
        return false;
    }
    return true;
}

// alice invites bob, bob accepts, and each waits to see the other online.
bool makeBuddies(QtnTestNet& net) {
    const std::size_t alice = 0, bob = 1;
    const std::string aliceVip = net.currentVip(alice), bobVip = net.currentVip(bob);
    return buddyOrder(net, alice, "invite", "bob") &&
           showListWhen(net, alice, "bob is invited (pending)",
                        [](const std::vector<ListedBuddy>& u) { return listsBuddy(u, "bob", "(pending)"); }) &&
           showListWhen(net, bob, "alice's invitation waits for bob",
                        [](const std::vector<ListedBuddy>& u) { return listsBuddy(u, "alice", "(waiting)"); }) &&
           buddyOrder(net, bob, "accept", "alice") &&
           showListWhen(net, alice, "bob and his machine online",
                        [&](const std::vector<ListedBuddy>& u) { return listsBuddy(u, "bob", "", bobVip); }) &&
           showListWhen(net, bob, "alice and her machine online",
                        [&](const std::vector<ListedBuddy>& u) { return listsBuddy(u, "alice", "", aliceVip); });
}

// Exit statuses: 0 every step as expected, 1 a step failed, 2 usage,
// 3 cannot run here (not root, no namespaces).
int runNetwork(QtnTestNet& net, std::unique_ptr<QtnPgCluster>& pg, const Options& opt) {
    if (!net.wire(kUsers, opt.nodes)) {
        std::cerr << "qubrix-testnet: " << net.why() << "\n";
        return 3;
    }
    if (opt.nodes == 1) {
        say("network", "namespaces " + net.prefix() +
                           "{sw,op,m1,m2}: a bridge and 198.51.100.1 (operator), .2 (alice), .3 (bob)");
    } else {
        say("network", "namespaces " + net.prefix() + "{sw,op,op2..,m1,m2}: a bridge, the operator nodes on " +
                           net.nodeAddress(0) + ".." + net.nodeAddress(net.nodeCount() - 1) + ", alice on " +
                           QtnLab::addressOf(net.machine(0).host) + ", bob on " +
                           QtnLab::addressOf(net.machine(1).host));
    }
    if (opt.postgresql) {
        pg = std::make_unique<QtnPgCluster>(net.lab(), net.work());
        if (!pg->create()) {
            say("network", "the PostgreSQL cluster: " + pg->why());
            return 1;
        }
        say("network", "PostgreSQL on " + pg->address() + ":" + std::to_string(QtnPgCluster::kPort) + " as user " +
                           pg->user() + " in " + pg->dir() + "; the connection string in " + pg->connectionFile());
        net.setStoreFile(pg->connectionFile());
    }
    std::vector<std::string> passwords;
    for (std::size_t i = 0; i < kUsers.size(); ++i) passwords.push_back(randomPassword());
    if (!net.makeOperator(passwords, kNews)) {
        say("network", net.why());
        return 1;
    }
    say("network", "operator directory " + net.operatorDir() + ": network '" + QtnTestNet::kNetwork +
                       "', users alice and bob, " + std::to_string(kNews.size()) + " news items");
    QtnTestNet::VifSetup vif;
    vif.tapTool = QTN_TAP_TOOL_PATH;
    vif.dhcpHelper = QTN_DHCPC_PATH;
    vif.keyTool = QTN_MACHINE_KEY_PATH;
    vif.configuredVips = false;
    vif.buddies = 0;  // buddies through invitations, not the configuration
    if (!net.setVif(vif)) {
        say("network", net.why());
        return 1;
    }
    if (!net.startNode()) {
        say("network", net.why());
        return 1;
    }
    for (std::size_t k = 0; k < net.nodeCount(); ++k) {
        say("network", std::string(k == 0 ? "network up: the operator node" : "operator node " + std::to_string(k + 1)) +
                           " serves on " + net.nodeAddress(k) + " UDP " + std::to_string(QtnTestNet::kUdpPort) +
                           ", certifies machines and leases VIPs from " + QtnTestNet::kVipPool + " (log " +
                           net.nodeLog(k) + ")");
    }
    bool ok = true;
    for (std::size_t i = 0; i < net.machineCount() && !stopRequested(); ++i) {
        const std::string who = net.machine(i).user;
        if (!net.setUpMachine(i)) {
            say(who, net.why());
            ok = false;
            continue;
        }
        say(who, "machine " + QtnLab::addressOf(net.machine(i).host) + " (HIT " + net.machine(i).hit +
                     "): qubrix-cli start " + who + " (logs " + net.daemonLog(i) + " and qubrix-cli.log beside it)");
        const LoginResult r = net.logIn(i, passwords[i], kLoginMs, [&](const std::string& text) {
            const CliLine line = classifyCliLine(text);
            switch (line.step) {
                case CliStep::Joining: say(who, "joining the network ..."); break;
                case CliStep::Joined: say(who, "machine joined the network"); break;
                case CliStep::LoggedIn:
                    say(who, who + " logged in as " + who + "." + QtnTestNet::kNetwork +
                                 "; opening the virtual network interface");
                    break;
                case CliStep::Pairing: say(who, "virtual network interface open"); break;
                case CliStep::Online: say(who, "online; VIP " + line.text + " from the operator node's DHCP"); break;
                case CliStep::Notice: say(who, "news: " + line.text); break;
                case CliStep::NoInterface: say(who, "the virtual network interface did not open: " + line.text); break;
                case CliStep::Reply: say(who, "the log-in ended: " + line.text); break;
                case CliStep::None: break;
            }
        });
        if (!(r.joined && r.loggedIn && r.online) || net.currentVip(i).empty()) {
            ok = false;
            say(who, "the log-in did not reach online; the daemon's log ends with:\n" + lastLines(net.daemonLog(i), 8));
            continue;
        }
        if (r.news.size() != kNews.size()) say(who, std::to_string(r.news.size()) + " of the news items arrived");
    }
    if (!ok || stopRequested() || !makeBuddies(net)) return 1;
    // Buddies now: ping both ways over the overlay.
    for (std::size_t i = 0; i < net.machineCount() && !stopRequested(); ++i) {
        const std::size_t j = (i + 1) % net.machineCount();
        const std::string& who = net.machine(i).user;
        const std::string vip = net.currentVip(j);
        std::string output;
        const std::vector<double> times = net.ping(i, vip, kPings, kPingMs, &output);
        std::string text;
        for (double t : times) {
            char one[32];
            std::snprintf(one, sizeof one, "%s%.3f ms", text.empty() ? "" : ", ", t);
            text += one;
        }
        if (static_cast<int>(times.size()) < kPings) {
            ok = false;
            say(who, "ping " + net.machine(j).user + " (" + vip + "): " + std::to_string(times.size()) + " of " +
                         std::to_string(kPings) + " replies\n" + output);
            continue;
        }
        say(who, "ping " + net.machine(j).user + " (" + vip + ") over the overlay: " + text);
    }
    if (!ok || stopRequested()) return 1;
    say("network", "alice's (" + net.currentVip(0) + ") and bob's (" + net.currentVip(1) +
                       ") machines reach each other's VIPs through the overlay");
    if (opt.once) return 0;
    say("network", "the operator node keeps serving; press Ctrl-C to stop and remove the test network");
    while (!stopRequested() && net.nodeRunning()) sleepMs(100);
    if (!stopRequested()) {
        say("network", "the operator node ended: " + lastLines(net.operatorDir() + "/run.out", 5));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    gStartMs = nowMs();
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--once") {
            opt.once = true;
        } else if (a == "--keep") {
            opt.keep = true;
        } else if (a == "--work-dir" && i + 1 < argc) {
            opt.workParent = argv[++i];
        } else if (a == "--nodes" && i + 1 < argc) {
            const std::string n = argv[++i];
            opt.nodes = n.size() == 1 && n[0] >= '1' && n[0] <= '0' + kMaxNodes ? n[0] - '0' : 0;
            if (opt.nodes == 0) {
                std::cerr << "qubrix-testnet: --nodes takes 1 to " << kMaxNodes << ", not '" << n << "'\n";
                return 2;
            }
        } else if (a == "--store" && i + 1 < argc) {
            const std::string store = argv[++i];
            if (store != "sqlite" && store != "postgresql") {
                std::cerr << "qubrix-testnet: --store takes sqlite or postgresql, not '" << store << "'\n";
                return 2;
            }
            opt.postgresql = store == "postgresql";
        } else if (a == "--help" || a == "-h") {
            std::cout << usage();
            return 0;
        } else {
            std::cerr << "qubrix-testnet: unknown argument '" << a << "'\n\n" << usage();
            return 2;
        }
    }
    if (opt.nodes > 1 && !opt.postgresql) {
        std::cerr << "qubrix-testnet: " << opt.nodes << " nodes share one store: add --store postgresql\n";
        return 2;
    }
    if (!isRoot()) {
        std::cerr << "qubrix-testnet: must run as root: it makes network namespaces, a bridge and veth links\n";
        return 3;
    }
    if (opt.postgresql && !QtnPgCluster::missing().empty()) {
        std::cerr << "qubrix-testnet: " << QtnPgCluster::missing() << "\n";
        return 3;
    }
    setFileCreationMask(022);
    catchStopSignals();
    const std::string work = makeTempDir(opt.workParent + "/qubrix-testnet.XXXXXX");
    if (work.empty() || !makeDir(work, 0755)) {
        std::cerr << "qubrix-testnet: cannot make a work directory in " << opt.workParent << "\n";
        return 1;
    }
    std::cout << "qubrix test network; work directory " << work << std::endl;
    QtnTestNet net(work, QTN_OPERATOR_PATH, QTN_CLI_PATH, say);
    std::unique_ptr<QtnPgCluster> pg;
    int status = runNetwork(net, pg, opt);
    if (stopRequested()) say("network", "stopping");
    for (std::size_t i = 0; i < net.machineCount(); ++i) net.logOut(i, kLogOutMs);
    // The nodes first, then the database they use.
    bool clean = net.teardown(opt.keep);
    if (pg) clean = pg->remove() && clean;
    say("network", std::string(clean ? "removed" : "could not remove all of") + " the namespaces, processes" +
                       (opt.keep ? "; the work directory stays: " + work : " and " + work));
    if (!clean && status == 0) status = 1;
    return status;
}
