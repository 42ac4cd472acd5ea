// qubrix-store-bench: saves, loads and log-ins per second on the test
// network, through 1, 2 and 3 operator nodes sharing one PostgreSQL store,
// against one node on its own SQLite file, with 20 and 50 machines, in one
// run. Each configuration is a fresh network. Machine i links to node
// i mod N.
//   - saves and loads: a dht_stack program per machine (one daemon's DHT
//     side), all at once, each with K commands in flight; 200-byte datums,
//     a key per save, the same keys on every machine (all machines save
//     key i at about the same time: through several nodes, each key's lock
//     is wanted by several at once); with --own-keys each machine saves keys
//     of its own, as machines save their own records. The loads all read
//     one datum. Rate: every command of
//     every machine over the slowest machine's time; with --rounds R each
//     is done R times (new keys each round) and the median is the figure.
//     p99 save: each machine's 99th percentile of its saves' times (post to
//     acknowledgement), the worst machine of the worst round.
//   - log-ins: `qubrix-cli start` on every machine at once (real daemons);
//     rate: the machines logged in over the time from the first start to the
//     last "logged in". The first round includes each daemon's first start
//     (its machine key made); the later rounds are log-ins again.
//   - the operator's CPU: the user and system times of the nodes' processes
//     and of the PostgreSQL server (its postmaster with every backend and
//     worker, those that ended included) over the put rounds, per save; and
//     the nodes' over each log-in round, per log-in. A line per
//     configuration: "STORE N nodes M machines: operator CPU X ms a save
//     (nodes A, PostgreSQL B)".
// With --node-cores LIST the nodes and the PostgreSQL server run on those
// cores and the machines on the bench's own (taskset it to the others).
// The anchor, measured in the same run, is SHA-1 over 64 MiB. Needs root;
// the PostgreSQL rows need PostgreSQL 15's programs and a node that can
// join another over a shared store. Pin it, e.g.
//   taskset -c 2-5 build/tools/testnet/qubrix-store-bench
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "JprBenchArgs.h"
#include "QtnPgCluster.h"
#include "QtnTestNet.h"
#include "VbMeasure.h"
#include "qtn_dht_driver.h"

using namespace qtn;

namespace {

constexpr int kStackReadyMs = 120000;
constexpr int kLinkMs = 120000;
constexpr int kBenchMs = 600000;
constexpr int kLoginMs = 150000;
constexpr int kLogOutMs = 60000;
constexpr int kAnswerMs = 60000;

struct Options {
    std::vector<int> machines = {20, 50};
    std::vector<int> nodes = {1, 2, 3};
    int saves = 40;      // per machine
    int loads = 200;     // per machine
    int inFlight = 4;    // per machine
    int loginRounds = 3;
    int rounds = 1;      // of saves and of loads; the median is the figure
    bool sqliteOnly = false;
    bool ownKeys = false;  // each machine saves keys of its own
    bool keep = false;     // keep each network's work directory (its logs)
    std::string nodeCores;  // taskset list the nodes and PostgreSQL run on (empty: the bench's own)
};

struct Figures {
    std::string store;
    int nodes = 0, machines = 0;
    double savesPerS = 0, loadsPerS = 0;
    long savesFailed = 0, loadsFailed = 0;
    double saveP99Us = 0;
    double firstLoginsPerS = 0, loginsPerS = 0;
    int loginsFailed = 0;
    // CPU of the operator over the put rounds, ms a save: the nodes'
    // processes and the PostgreSQL server's (-1: none); and the nodes' CPU
    // a log-in (median of the log-in rounds).
    double nodeMsPerSave = 0, pgMsPerSave = -1, nodeMsPerLogin = 0;
    std::string why;  // the configuration could not run
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "bench KIND n k 200" on every stack at once: commands per second over the
// slowest stack's time, the failed ones, and the worst stack's p99 time.
void together(std::vector<std::unique_ptr<QtnDhtDriver>>& stacks, const std::string& kind, int n, int inFlight,
              bool ownKeys, double& perS, long& failed, double& worstP99Us) {
    std::vector<std::size_t> before;
    for (auto& s : stacks) before.push_back(s->count("BENCH " + kind + " "));
    for (std::size_t i = 0; i < stacks.size(); ++i) {
        // A key prefix of the machine's own ("m7-*"), else the shared keys.
        const std::string keys = ownKeys && kind == "put" ? " m" + std::to_string(i + 1) + "-*" : "";
        stacks[i]->send("bench " + kind + " " + std::to_string(n) + " " + std::to_string(inFlight) + " 200" + keys);
    }
    double slowestUs = 0;
    failed = 0;
    worstP99Us = 0;
    for (std::size_t i = 0; i < stacks.size(); ++i) {
        QtnDhtDriver& s = *stacks[i];
        if (!jelvan::testsupport::waitFor([&] { return s.count("BENCH " + kind + " ") > before[i]; },
                                          std::chrono::milliseconds(kBenchMs))) {
            failed += n;
            continue;
        }
        // The last BENCH line of this kind: BENCH kind n k us failed p50us p99us.
        const std::string out = s.output();
        const std::size_t at = out.rfind("BENCH " + kind + " ");
        std::istringstream ls(out.substr(at));
        std::string w;
        std::vector<std::string> words;
        while (ls >> w && words.size() < 8) words.push_back(w);
        if (words.size() < 8) {
            failed += n;
            continue;
        }
        slowestUs = std::max(slowestUs, std::atof(words[4].c_str()));
        failed += std::atol(words[5].c_str());
        worstP99Us = std::max(worstP99Us, std::atof(words[7].c_str()));
    }
    perS = slowestUs > 0 ? static_cast<double>(n) * static_cast<double>(stacks.size()) * 1e6 / slowestUs : 0;
}

Figures measure(const std::string& store, int nodes, int machines, const Options& o) {
    Figures f;
    f.store = store;
    f.nodes = nodes;
    f.machines = machines;
    const std::string work = makeTempDir("/tmp/qubrix-store-bench.XXXXXX");
    if (work.empty()) {
        f.why = "no work directory";
        return f;
    }
    QtnTestNet net(work, QTN_OPERATOR_PATH, QTN_CLI_PATH, nullptr);
    std::vector<std::string> users, passwords;
    for (int i = 0; i < machines; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "m%02d", i + 1);
        users.push_back(name);
        passwords.push_back(randomPassword());
    }
    std::unique_ptr<QtnPgCluster> pg;
    bool ok = net.wire(users, nodes);
    if (ok && store == "postgresql") {
        pg = std::make_unique<QtnPgCluster>(net.lab(), work);
        ok = pg->create();
        if (!ok) f.why = pg->why();
        net.setStoreFile(pg->connectionFile());
    }
    ok = ok && net.makeOperator(passwords, {}) && net.startNode({"--log-level", "300"});
    // The operator on cores of its own, the machines on the bench's.
    if (ok && !o.nodeCores.empty()) {
        for (int k = 0; ok && k < nodes; ++k) ok = pinProcess(net.nodePidAt(static_cast<std::size_t>(k)), o.nodeCores);
        if (ok && pg) ok = pinProcessFamily(pg->serverPid(), o.nodeCores);
        if (!ok) f.why = "cannot pin the operator to cores " + o.nodeCores;
    }
    for (int i = 0; ok && i < machines; ++i) ok = net.setUpMachine(static_cast<std::size_t>(i));
    if (!ok) {
        if (f.why.empty()) f.why = net.why();
        net.teardown(false);
        return f;
    }

    std::vector<std::unique_ptr<QtnDhtDriver>> stacks;
    for (int i = 0; i < machines; ++i)
        stacks.push_back(std::make_unique<QtnDhtDriver>(net, static_cast<std::size_t>(i), QTN_DHT_STACK_PATH, 300));
    for (int i = 0; ok && i < machines; ++i) {
        const std::size_t k = static_cast<std::size_t>(i % nodes);
        ok = stacks[i]->ready(kStackReadyMs) &&
             stacks[i]->link(net.nodeHit(k), net.nodeAddress(k), QtnTestNet::kUdpPort, kLinkMs, true);
        if (!ok) f.why = "machine " + std::to_string(i + 1) + "'s DHT stack did not link: " + stacks[i]->output();
    }
    // The datum the loads read, and its putter's key for checking it.
    ok = ok && QtnDhtDriver::status(stacks[0]->ask("savekeys", "", kAnswerMs)) == 1 &&
         QtnDhtDriver::status(stacks[0]->ask("put", "bench-get value 1 86400", kAnswerMs)) == 1;
    // What the nodes and the database spend, from their processes' own times.
    const auto nodesCpu = [&] {
        double sum = 0;
        for (int k = 0; k < nodes; ++k) sum += std::max(0.0, processCpuSeconds(net.nodePidAt(static_cast<std::size_t>(k))));
        return sum;
    };
    const auto pgCpu = [&] { return pg ? std::max(0.0, processFamilyCpuSeconds(pg->serverPid())) : 0.0; };
    if (ok) {
        // Each round saves new keys (the machines' rows add up) and loads
        // the one datum again; one round's rate swings with the machine.
        const auto rounds = [&](const char* kind, int n, double& perS, long& failed, double& p99Us) {
            std::vector<double> rates;
            for (int round = 0; round < o.rounds; ++round) {
                double rate = 0, p99 = 0;
                long lost = 0;
                together(stacks, kind, n, o.inFlight, o.ownKeys, rate, lost, p99);
                rates.push_back(rate);
                // The spread behind the median, apart from the table.
                std::fprintf(stderr, "%s %d nodes %d machines: %s round %d: %.1f/s, p99 %.1f ms\n", store.c_str(),
                             nodes, machines, kind, round + 1, rate, p99 / 1000);
                failed += lost;
                p99Us = std::max(p99Us, p99);
            }
            perS = median(rates);
        };
        double loadP99Us = 0;
        const double nodes0 = nodesCpu(), pg0 = pgCpu();
        rounds("put", o.saves, f.savesPerS, f.savesFailed, f.saveP99Us);
        const double saves = static_cast<double>(o.saves) * machines * o.rounds;
        f.nodeMsPerSave = (nodesCpu() - nodes0) * 1000 / saves;
        if (pg) f.pgMsPerSave = (pgCpu() - pg0) * 1000 / saves;
        rounds("get", o.loads, f.loadsPerS, f.loadsFailed, loadP99Us);
    } else if (f.why.empty()) {
        f.why = "the loads' datum was not saved: " + stacks[0]->output();
    }
    stacks.clear();

    std::vector<std::size_t> all;
    for (int i = 0; i < machines; ++i) all.push_back(static_cast<std::size_t>(i));
    std::vector<double> again;
    // What the nodes spend on a log-in (nodesCpu), beside the wave's wall
    // time: the operator's share of a round (its machines' daemons and
    // front ends start on the same cores).
    std::vector<double> msPerLogin;
    // The machines' side: each round's daemons (started in it, still running
    // at its end, from each machine's installation) and the front ends with
    // the daemons' first processes (ended, reaped through this process).
    const auto daemonsCpu = [&] {
        double sum = 0;
        for (pid_t pid : processesMentioning(work + "/m")) sum += std::max(0.0, processCpuSeconds(pid));
        return sum;
    };
    const auto reapedCpu = [] {
        struct rusage ru {};
        ::getrusage(RUSAGE_CHILDREN, &ru);
        const auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        return sec(ru.ru_utime) + sec(ru.ru_stime);
    };
    for (int round = 0; ok && round < o.loginRounds; ++round) {
        const double cpu0 = nodesCpu(), frontEnds0 = reapedCpu();
        const std::vector<LoginResult> rs = net.logInMany(all, passwords, kLoginMs);
        const double nodeCpuS = nodesCpu() - cpu0, daemonCpuS = daemonsCpu(), frontEndCpuS = reapedCpu() - frontEnds0;
        long long first = -1, last = -1, lastStart = -1;
        int in = 0;
        std::vector<double> eachMs;  // start to "logged in", per machine
        for (const LoginResult& r : rs) {
            if (!r.loggedIn) {
                ++f.loginsFailed;
                // Why, apart from the table: the front end's last words.
                std::string tail = r.transcript.substr(r.transcript.size() > 300 ? r.transcript.size() - 300 : 0);
                std::replace(tail.begin(), tail.end(), '\n', ' ');
                std::fprintf(stderr, "%s %d nodes %d machines: a log-in failed (status %d, %lld ms): %s\n",
                             store.c_str(), nodes, machines, r.status, r.endMs - r.startMs, tail.c_str());
                continue;
            }
            ++in;
            first = first < 0 ? r.startMs : std::min(first, r.startMs);
            last = std::max(last, r.loggedInMs);
            lastStart = std::max(lastStart, r.startMs);
            eachMs.push_back(static_cast<double>(r.loggedInMs - r.startMs));
        }
        const double perS = last > first && first >= 0 ? in * 1000.0 / static_cast<double>(last - first) : 0;
        // The slowest log-ins split into the join and the account's opening,
        // to find them in the machines' and nodes' logs.
        std::vector<std::size_t> slow;
        for (std::size_t j = 0; j < rs.size(); ++j)
            if (rs[j].loggedIn) slow.push_back(j);
        const auto took = [&](std::size_t j) { return rs[j].loggedInMs - rs[j].startMs; };
        std::sort(slow.begin(), slow.end(), [&](std::size_t a, std::size_t b) { return took(a) > took(b); });
        slow.resize(std::min<std::size_t>(slow.size(), 5));
        for (std::size_t j : slow)
            std::fprintf(stderr,
                         "  slow log-in: %s started at +%lld ms, joined after %lld ms, logged in %lld ms later\n",
                         users[j].c_str(), rs[j].startMs - first, rs[j].joinedMs - rs[j].startMs,
                         rs[j].loggedInMs - rs[j].joinedMs);
        // Where the round's time went: the starts one after the other, and
        // each machine's own log-in once started.
        std::sort(eachMs.begin(), eachMs.end());
        std::fprintf(stderr,
                     "%s %d nodes %d machines: log-in round %d: %.1f/s; %lld ms from the first start to the last "
                     "log-in, the starts spread over %lld ms; a log-in took %.0f ms (median), %.0f ms (most); "
                     "the nodes used %.2f CPU-s (%.1f ms a log-in), the machines' running daemons %.2f and what ended "
                     "(front ends, the daemons' first processes) %.2f\n",
                     store.c_str(), nodes, machines, round + 1, perS, last - first, lastStart - first,
                     eachMs.empty() ? 0.0 : eachMs[eachMs.size() / 2], eachMs.empty() ? 0.0 : eachMs.back(),
                     nodeCpuS, in > 0 ? nodeCpuS * 1000 / in : 0.0, daemonCpuS, frontEndCpuS);
        if (round == 0) f.firstLoginsPerS = perS;
        else again.push_back(perS);
        if (in > 0) msPerLogin.push_back(nodeCpuS * 1000 / in);
        net.logOutAll(kLogOutMs);
    }
    f.loginsPerS = median(again);
    f.nodeMsPerLogin = median(msPerLogin);
    net.teardown(o.keep);
    if (o.keep)
        std::fprintf(stderr, "%s %d nodes %d machines: kept %s\n", store.c_str(), nodes, machines, work.c_str());
    if (pg) pg->remove();
    return f;
}

// The operator's CPU of a configuration, and against one PostgreSQL node's.
void cpuLines(const Figures& f, const Figures* one) {
    const double total = f.nodeMsPerSave + std::max(0.0, f.pgMsPerSave);
    char pgText[32] = "-";
    if (f.pgMsPerSave >= 0) std::snprintf(pgText, sizeof pgText, "%.3f", f.pgMsPerSave);
    std::printf("%s %d nodes %d machines: operator CPU %.3f ms a save (nodes %.3f, PostgreSQL %s); nodes' CPU %.2f ms "
                "a log-in\n",
                f.store.c_str(), f.nodes, f.machines, total, f.nodeMsPerSave, pgText, f.nodeMsPerLogin);
    if (!one) return;
    const double oneTotal = one->nodeMsPerSave + std::max(0.0, one->pgMsPerSave);
    if (oneTotal <= 0 || one->nodeMsPerLogin <= 0) return;
    std::printf("%s %d nodes %d machines: operator CPU a save %.2fx, nodes' CPU a log-in %.2fx one node's\n",
                f.store.c_str(), f.nodes, f.machines, total / oneTotal, f.nodeMsPerLogin / one->nodeMsPerLogin);
}

// Whether the operator program can make a node that joins another over a shared store.
bool operatorJoins() {
    const CommandResult r = runCommand({QTN_OPERATOR_PATH, "--help"}, "", 30000);
    return r.output.find("--join") != std::string::npos && r.output.find("--store-file") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    jelvan::testsupport::JprBenchArgs args(
        "qubrix-store-bench",
        "[--machines 20,50] [--nodes 1,2,3] [--saves N] [--loads N]\n"
        "                          [--in-flight K] [--rounds R] [--login-rounds R] [--sqlite-only]\n"
        "                          [--own-keys] [--keep] [--node-cores LIST]");
    constexpr int kHosts = QtnTestNet::kMaxHosts;
    args.numbers("--machines", o.machines, 1, kHosts - 1)
        .numbers("--nodes", o.nodes, 1, kHosts - 1)
        .number("--saves", o.saves, 1, 1000000)
        .number("--loads", o.loads, 1, 1000000)
        .number("--in-flight", o.inFlight, 1, 1000)
        .number("--rounds", o.rounds, 1, 1000)
        .number("--login-rounds", o.loginRounds, 1, 1000)
        .flag("--sqlite-only", o.sqliteOnly)
        .flag("--own-keys", o.ownKeys)
        .flag("--keep", o.keep)
        .text("--node-cores", o.nodeCores)
        .parseOrExit(argc, argv);
    // Nodes and machines share the test network's hosts.
    if (*std::max_element(o.machines.begin(), o.machines.end()) + *std::max_element(o.nodes.begin(), o.nodes.end()) >
        kHosts)
        args.fail("nodes and machines together take at most " + std::to_string(kHosts) + " hosts");
    if (!isRoot()) {
        std::cerr << "qubrix-store-bench: must run as root (network namespaces)\n";
        return 3;
    }
    setFileCreationMask(022);
    catchStopSignals();
    std::string pgWhy = QtnPgCluster::missing();
    if (pgWhy.empty() && !operatorJoins()) pgWhy = "qubrix-operator cannot join a node to another (no init --join)";
    if (o.sqliteOnly) pgWhy = "--sqlite-only";
    const double anchor = sha1AnchorSeconds();
    std::printf("anchor: SHA-1 over 64 MiB, same run: %.4f s\n", anchor);
    std::printf("per machine: %d saves (%s), %d loads, %d in flight; rounds: %d (median); log-in rounds: %d\n",
                o.saves, o.ownKeys ? "keys of its own" : "the same keys on every machine", o.loads, o.inFlight,
                o.rounds, o.loginRounds);
    std::printf("cores: %s\n", o.nodeCores.empty() ? "nodes, PostgreSQL and machines share the bench's"
                                                    : ("nodes and PostgreSQL on " + o.nodeCores +
                                                       ", the machines on the bench's").c_str());
    if (!pgWhy.empty()) std::printf("PostgreSQL rows skipped: %s\n", pgWhy.c_str());
    std::printf("\n%-10s %5s %8s %10s %10s %14s %14s %12s %s\n", "store", "nodes", "machines", "saves/s", "loads/s",
                "log-ins/s 1st", "log-ins/s", "p99 save ms", "failed (saves loads log-ins)");
    // Each row as soon as it is measured: a long run stopped half-way keeps its figures.
    for (int machines : o.machines) {
        Figures base, pgOne;  // one SQLite node; one PostgreSQL node
        const auto ratios = [](const Figures& f, const Figures& to, const char* what) {
            if (!to.why.empty() || to.savesPerS <= 0 || to.loadsPerS <= 0 || to.loginsPerS <= 0) return;
            std::printf("%-10s %5s %8s %9.2fx %9.2fx %14s %13.2fx  (to %s)\n", "", "", "", f.savesPerS / to.savesPerS,
                        f.loadsPerS / to.loadsPerS, "", f.loginsPerS / to.loginsPerS, what);
        };
        for (int n = 0; n <= static_cast<int>(o.nodes.size()) && !stopRequested(); ++n) {
            if (n > 0 && !pgWhy.empty()) break;
            const Figures f = n == 0 ? measure("sqlite", 1, machines, o) : measure("postgresql", o.nodes[n - 1], machines, o);
            if (n == 0) base = f;
            if (!f.why.empty()) {
                std::printf("%-10s %5d %8d  did not run: %s\n", f.store.c_str(), f.nodes, f.machines, f.why.c_str());
                continue;
            }
            std::printf("%-10s %5d %8d %10.1f %10.1f %14.2f %14.2f %12.1f %ld %ld %d\n", f.store.c_str(), f.nodes,
                        f.machines, f.savesPerS, f.loadsPerS, f.firstLoginsPerS, f.loginsPerS, f.saveP99Us / 1000,
                        f.savesFailed, f.loadsFailed, f.loginsFailed);
            if (n > 0) ratios(f, base, "sqlite, 1 node");
            if (n > 0 && f.nodes == 1) pgOne = f;
            else if (n > 0 && pgOne.nodes == 1) ratios(f, pgOne, "postgresql, 1 node");
            cpuLines(f, n > 0 && f.nodes > 1 && pgOne.nodes == 1 ? &pgOne : nullptr);
            std::fflush(stdout);
        }
    }
    return 0;
}
