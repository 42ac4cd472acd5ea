// qubrix-login-bench: how long a log-in takes on a machine of the test
// network, from `qubrix-cli start` to the log-in's success, median of N
// (default 10), split into the join, the base exchange with the operator
// node (which checks its host certificate) and the account look-up; and the
// certificate check alone, done in this process on the node's certificate.
// With --together N, then N machines of the same one-node network log in at
// once (each password typed as its prompt shows), --waves times: each wave's
// median and slowest log-in, and the slowest against the lone median; where
// the slowest's time went, and the longest of each step over the wave.
// The anchor, measured in the same run, is SHA-1 over 64 MiB. Needs root.
//   qubrix-login-bench [RUNS] [--together N] [--waves W]
// Pin it, e.g.: taskset -c 2-5 build/tools/testnet/qubrix-login-bench
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "JfsCERT.h"
#include "JctUtils.h"
#include "JkgXmlNode.h"
#include "JprBenchArgs.h"
#include "JprCrypto.h"
#include "QtnTestNet.h"
#include "VbMeasure.h"
#include "XMLNode.h"

using namespace qtn;

namespace {

constexpr int kLoginDeadlineMs = 150000;
constexpr int kDaemonEndMs = 30000;
constexpr int kCertChecks = 200;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A log line's time ("2026-Dec-13 23:19:19.891323[...]") in microseconds.
long long lineTimeUs(const std::string& line) {
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (line.size() < 27) return -1;
    std::tm tm{};
    tm.tm_year = std::atoi(line.substr(0, 4).c_str()) - 1900;
    tm.tm_mon = -1;
    for (int m = 0; m < 12; ++m) {
        if (line.compare(5, 3, kMonths[m]) == 0) tm.tm_mon = m;
    }
    if (tm.tm_mon < 0) return -1;
    tm.tm_mday = std::atoi(line.substr(9, 2).c_str());
    tm.tm_hour = std::atoi(line.substr(12, 2).c_str());
    tm.tm_min = std::atoi(line.substr(15, 2).c_str());
    tm.tm_sec = std::atoi(line.substr(18, 2).c_str());
    return static_cast<long long>(::timegm(&tm)) * 1000000 + std::atoll(line.substr(21, 6).c_str());
}

// The time of the first line at or after from that holds text; -1 when none.
long long timeOf(const std::string& log, const std::string& text, std::size_t from = 0) {
    const std::size_t at = log.find(text, from);
    if (at == std::string::npos) return -1;
    const std::size_t begin = log.rfind('\n', at);
    return lineTimeUs(log.substr(begin == std::string::npos ? 0 : begin + 1, 32));
}

// The node's own certificate checked by the certificate service of this
// process, as a daemon's association asks it: seconds per check (median).
double certCheckSeconds(const std::string& operatorDir) {
    std::string error;
    const jelvan::XMLNode cert = jelvan::XMLNode::openFile(operatorDir + "/node/mycert.xml", "mycert", error);
    const char* text = cert.isEmpty() ? nullptr : cert.getText();
    const char* hitText = cert.isEmpty() ? nullptr : cert.getAttribute("HIT");
    if (!text || !hitText) return -1;
    const auto node = jelvan::JipHIT::create(std::string(hitText));
    jelvan::JipHostID::ConstPtr signer;
    jelvan::JtvVal_DHT_DATUM::Ptr datum;
    std::uint64_t end = 0;
    if (!jelvan::JctUtils::parseHitCERTStr(jelvan::hexStr2binStr(text), node, signer, datum, end)) return -1;
    jelvan::JfsBase<jelvan::JfsCERT>::startup(nullptr);
    while (!jelvan::JfsCERT::sgetJCertMgr()) sleepMs(5);
    std::vector<double> times;
    for (int i = 0; i < kCertChecks; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (jelvan::JfsCERT::pipe2examineJCertDatum(datum, node, signer) <= 0) return -1;
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    jelvan::JfsBase<jelvan::JfsCERT>::shutdown(true);
    return median(times);
}

void row(const char* what, double seconds, double anchor) {
    std::printf("%-52s %9.4f s  %7.4f x anchor\n", what, seconds, seconds / anchor);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 10, together = 0, waves = 3;
    jelvan::testsupport::JprBenchArgs args(
        "qubrix-login-bench", "[RUNS] [--together N] [--waves W]   (log-ins measured, default 10; root)");
    args.number("RUNS", runs, 1, 1000)
        .optional()
        .number("--together", together, 2, QtnTestNet::kMaxHosts - 1)
        .number("--waves", waves, 1, 100)
        .parseOrExit(argc, argv);
    if (!isRoot()) {
        std::cerr << "qubrix-login-bench: must run as root (network namespaces)\n";
        return 3;
    }
    jelvan::JprCrypto::setupOpenSSL();
    setFileCreationMask(022);
    const std::string work = makeTempDir("/tmp/qubrix-login-bench.XXXXXX");
    if (work.empty() || !makeDir(work, 0755)) return 1;
    QtnTestNet net(work, QTN_OPERATOR_PATH, QTN_CLI_PATH, nullptr);
    const std::string password = randomPassword();
    std::vector<std::string> users{"alice"}, passwords{password};
    for (int i = 1; i < together; ++i) {
        users.push_back("m" + std::to_string(i + 1));
        passwords.push_back(randomPassword());
    }
    bool ok = net.wire(users) && net.makeOperator(passwords, {"news of the bench"}) && net.startNode();
    for (std::size_t i = 0; ok && i < users.size(); ++i) ok = net.setUpMachine(i);
    if (!ok) {
        std::cerr << "qubrix-login-bench: " << net.why() << "\n";
        net.teardown(false);
        return 1;
    }
    std::vector<double> total, join, exchange, lookup, daemonTotal;
    for (int i = 0; i < runs; ++i) {
        const std::size_t daemonFrom = readTextFile(net.daemonLog(0)).size();
        const std::size_t cliFrom = readTextFile(net.cliLog(0)).size();
        const LoginResult r = net.logIn(0, password, kLoginDeadlineMs);
        if (!r.loggedIn) {
            std::cerr << "log-in " << i + 1 << " failed: " << r.reply << "\n" << r.transcript;
            net.teardown(true);
            return 1;
        }
        net.machineIdle(0, kDaemonEndMs);
        const std::string log = readTextFile(net.daemonLog(0)), cli = readTextFile(net.cliLog(0));
        const long long t0 = timeOf(cli, "qubrix-cli frontend", cliFrom);
        const long long peers = timeOf(log, "established connection with Peers", daemonFrom);
        const long long connect = timeOf(log, "connecting to '", daemonFrom);
        const long long established = timeOf(log, "state 4 -> 7", daemonFrom);
        const long long auth = timeOf(log, "authenticating User", daemonFrom);
        const long long done = timeOf(log, "done checking User", daemonFrom);
        const long long up = timeOf(log, "(5 -> 6)", daemonFrom);
        total.push_back((r.loggedInMs - r.startMs) / 1000.0);
        join.push_back((peers - t0) / 1e6);
        exchange.push_back((established - connect) / 1e6);
        lookup.push_back((done - auth) / 1e6);
        daemonTotal.push_back((up - t0) / 1e6);
    }
    // The waves: every machine at once, each machine's first start (its key
    // made) out of the way first.
    struct Wave {
        double median = 0, slowest = 0;
        int failed = 0;
        std::string slowText;
    };
    std::vector<Wave> waveFigures;
    if (together > 0) {
        std::vector<std::size_t> all;
        for (std::size_t i = 0; i < users.size(); ++i) all.push_back(i);
        // The logs' times are the wall clock's, the bench's the steady one's.
        const long long wallMinusSteadyMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count() -
            nowMs();
        for (int w = -1; w < waves; ++w) {
            std::vector<std::size_t> daemonFrom, cliFrom;
            for (std::size_t i : all) {
                daemonFrom.push_back(readTextFile(net.daemonLog(i)).size());
                cliFrom.push_back(readTextFile(net.cliLog(i)).size());
            }
            // Each prompt answered as soon as it shows, as the lone log-ins'
            // are: a front end started first must not wait for the others'
            // starts to be typed at.
            const std::vector<LoginResult> rs = net.logInMany(all, passwords, kLoginDeadlineMs, true);
            Wave f;
            std::vector<double> each;
            std::size_t slow = 0;
            for (std::size_t j = 0; j < rs.size(); ++j) {
                if (!rs[j].loggedIn) {
                    ++f.failed;
                    continue;
                }
                each.push_back((rs[j].loggedInMs - rs[j].startMs) / 1000.0);
                if (each.back() >= f.slowest) {
                    f.slowest = each.back();
                    slow = j;
                }
            }
            f.median = median(each);
            // Where each machine's time went, from its own logs: the front
            // end's start to the daemon's first line, to its first seed link,
            // the base exchange, to a peer in the registry, to the account opened.
            constexpr int kPhaseCount = 7;
            static const char* const kPhases[kPhaseCount] = {
                "front end started",   "front end to the daemon", "daemon to its first link", "base exchange",
                "to a peer",           "to the account",          "the terminal read"};
            const auto phaseMs = [&](std::size_t j) {
                const std::string log = readTextFile(net.daemonLog(j)), cli = readTextFile(net.cliLog(j));
                const long long t[kPhaseCount + 1] = {(rs[j].startMs + wallMinusSteadyMs) * 1000,
                                                      timeOf(cli, "qubrix-cli frontend", cliFrom[j]),
                                                      lineTimeUs(log.substr(daemonFrom[j], 32)),
                                                      timeOf(log, "connecting to '", daemonFrom[j]),
                                                      timeOf(log, "state 4 -> 7", daemonFrom[j]),
                                                      timeOf(log, "established connection with Peers", daemonFrom[j]),
                                                      timeOf(log, "(5 -> 6)", daemonFrom[j]),
                                                      (rs[j].loggedInMs + wallMinusSteadyMs) * 1000};
                std::vector<long long> out;
                for (int k = 0; k < kPhaseCount; ++k) out.push_back((t[k + 1] - t[k]) / 1000);
                return out;
            };
            const auto listed = [&](const std::vector<long long>& p, bool named) {
                std::string text;
                for (std::size_t k = 0; k < p.size(); ++k)
                    text += std::string(k ? ", " : "") + (named ? std::string(kPhases[k]) + " " : "") +
                            std::to_string(p[k]) + " ms";
                return text;
            };
            // The longest of each phase over the wave: a wait of a timer shows there.
            std::vector<long long> most(kPhaseCount, 0);
            for (std::size_t j = 0; j < rs.size(); ++j) {
                if (!rs[j].loggedIn) continue;
                const std::vector<long long> p = phaseMs(j);
                for (std::size_t k = 0; k < most.size(); ++k) most[k] = std::max(most[k], p[k]);
            }
            if (!each.empty())
                f.slowText = users[slow] + " started +" + std::to_string(rs[slow].startMs - rs[0].startMs) +
                             " ms, joined after " + std::to_string(rs[slow].joinedMs - rs[slow].startMs) +
                             " ms, logged in " + std::to_string(rs[slow].loggedInMs - rs[slow].joinedMs) +
                             " ms later (" + listed(phaseMs(slow), true) + "); longest of each: " +
                             listed(most, false);
            if (w >= 0) waveFigures.push_back(f);
            net.logOutAll(kDaemonEndMs);
        }
    }
    const double cert = certCheckSeconds(net.operatorDir());
    const double anchor = sha1AnchorSeconds();
    net.teardown(false);
    std::printf("log-in on a machine of the test network, median of %d (operator node on this machine)\n", runs);
    std::printf("anchor: SHA-1 over 64 MiB, same run: %.4f s\n", anchor);
    row("total, qubrix-cli start to \"[60%] logged in\"", median(total), anchor);
    row("  in the logs: qubrix-cli start to state 6", median(daemonTotal), anchor);
    row("  join: qubrix-cli start to a peer in the registry", median(join), anchor);
    row("    of which the base exchange with the node", median(exchange), anchor);
    row("  account look-up (fetch and open the record)", median(lookup), anchor);
    row("certificate check of the node's certificate, alone", cert, anchor);
    for (std::size_t w = 0; w < waveFigures.size(); ++w) {
        const Wave& f = waveFigures[w];
        std::printf("%d log-ins at once, wave %d: median %.4f s, slowest %.4f s = %.2fx the lone median%s; slowest: %s\n",
                    together, static_cast<int>(w + 1), f.median, f.slowest, f.slowest / median(total),
                    f.failed ? (" (" + std::to_string(f.failed) + " failed)").c_str() : "", f.slowText.c_str());
    }
    return 0;
}
