// Figures of one operator node serving on the overlay, with real processes
// in network namespaces (needs root): `qubrix-operator run` on one host and
// dht_stack daemons on five others.
//   - saves and loads per second from 1, 10 and 100 concurrent clients (a
//     client is one command in flight; 10 and 100 are spread over the five
//     daemons), 200-byte datums;
//   - the time to load a key that holds 100 datums (median of 200);
//   - gets and puts per second through one daemon's DHT command facade with
//     1 and 32 in flight, and the latency of one get (median and 99th
//     percentile of 1,000);
//   - the node's RSS with 100,000 datums stored.
// The anchor, measured in the same run: the median round trip of a 200-byte
// UDP echo between the node's namespace and a daemon's. Every figure is
// also given as a ratio to it. Run it pinned, e.g.
//   taskset -c 2-5 build/qbxoperator/app/opnode_bench
// (the node and the daemons inherit the CPU set).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "JdcUtils.h"
#include "JprBenchArgs.h"
#include "JprCrypto.h"
#include "JprNetNs.h"
#include "OpLabKit.h"
#include "QopOperator.h"
#include "QopSaveCheck.h"
#include "QopSqliteStore.h"

using namespace oplab;
using jelvan::testsupport::InNetNs;

namespace {

constexpr int kDaemons = 5;
constexpr int kEchoRounds = 2000;
constexpr int kSavesPerRun = 600;
constexpr int kLoadsPerRun = 3000;
constexpr int kFillDatums = 100000;

sockaddr_in echoAddr(const std::string& ip) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(7007);
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

// The anchor: a 200-byte UDP echo between two namespaces, median in microseconds.
double echoMedianUs(const std::string& serverNs, const std::string& serverIp, const std::string& clientNs) {
    std::atomic<bool> ready{false}, stop{false};
    std::thread server([&] {
        InNetNs in(serverNs);
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = echoAddr(serverIp);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        timeval tv{0, 200000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ready = true;
        char buf[2048];
        while (!stop) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n > 0) ::sendto(fd, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
        ::close(fd);
    });
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<double> us;
    {
        InNetNs in(clientNs);
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in a = echoAddr(serverIp);
        timeval tv{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char out[200] = {}, in2[2048];
        for (int i = 0; i < kEchoRounds; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            ::sendto(fd, out, sizeof out, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
            if (::recv(fd, in2, sizeof in2, 0) > 0)
                us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
        ::close(fd);
    }
    stop = true;
    server.join();
    std::sort(us.begin(), us.end());
    return us.empty() ? 0 : us[us.size() / 2];
}

// A field of /proc/PID/status in KiB ("VmRSS", "RssAnon", "RssFile").
long statusKiB(int pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// Runs one "bench" command on each of the given daemons at once: the total
// rate (commands per second over the slowest daemon's time) and failures.
struct Rate {
    double perSec = 0;
    long failed = 0;
};
Rate together(std::vector<DhtStack*> daemons, const std::string& kind, int nEach, int inFlight,
              const std::string& key = "") {
    std::vector<std::size_t> counts;
    for (DhtStack* d : daemons) {
        std::istringstream is(d->output());
        std::size_t n = 0;
        for (std::string l; std::getline(is, l);) n += l.rfind("BENCH ", 0) == 0 ? 1 : 0;
        counts.push_back(n);
    }
    for (DhtStack* d : daemons)
        d->send("bench " + kind + " " + std::to_string(nEach) + " " + std::to_string(inFlight) + " 200 " + key);
    Rate r;
    double slowestUs = 0;
    for (std::size_t i = 0; i < daemons.size(); ++i) {
        std::vector<std::string> words;
        NetLab::waitFor(
            [&] {
                std::istringstream is(daemons[i]->output());
                std::size_t n = 0;
                for (std::string l; std::getline(is, l);) {
                    if (l.rfind("BENCH ", 0) != 0) continue;
                    if (++n > counts[i]) {
                        words.clear();
                        std::istringstream ls(l);
                        for (std::string w; ls >> w;) words.push_back(w);
                        return true;
                    }
                }
                return false;
            },
            600000);
        if (words.size() < 6) {
            r.failed += nEach;
            continue;
        }
        slowestUs = std::max(slowestUs, std::atof(words[4].c_str()));
        r.failed += std::atol(words[5].c_str());
    }
    if (slowestUs > 0) r.perSec = nEach * static_cast<double>(daemons.size()) * 1e6 / slowestUs;
    return r;
}

std::vector<std::string> latencyOf(DhtStack& d, int n, const std::string& key) {
    const std::string prefix = "LATENCY " + std::to_string(n) + " ";
    std::size_t seen = 0;
    {
        std::istringstream is(d.output());
        for (std::string l; std::getline(is, l);) seen += l.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    d.send("latency " + std::to_string(n) + " " + key);
    std::vector<std::string> words;
    NetLab::waitFor(
        [&] {
            std::istringstream is(d.output());
            std::size_t k = 0;
            for (std::string l; std::getline(is, l);) {
                if (l.rfind(prefix, 0) != 0 || ++k <= seen) continue;
                words.clear();
                std::istringstream ls(l.substr(prefix.size()));
                for (std::string w; ls >> w;) words.push_back(w);
                return true;
            }
            return false;
        },
        600000);
    return words;  // p50 p99 failed
}

// Fills the node's store with n signed 200-byte datums (TTL 0) under keys of their own.
bool fillStore(const std::string& dir, int n) {
    using namespace jelvan;
    qbxop::QopOperator op(dir);
    std::string msg;
    if (!op.load(msg)) return false;
    const auto store = op.openStore("", msg);
    const auto me = JipMyHostID::createRandom(64, ALG_RSA, 1, "", "fill.bench");
    if (!store || !me) return false;
    const std::string hostId = JdcUtils::tlvBytes(*JtvVal_HOST_ID::create(*me));
    const std::int64_t now = op.networkNowUs(static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count()));
    for (int b = 0; b < n; b += 1000) {
        std::vector<qbxop::QopChange> batch;
        for (int i = b; i < std::min(n, b + 1000); ++i) {
            const auto d = JtvVal_DHT_DATUM::create(*me, "fill-" + std::to_string(i), std::string(200, 'f'), "", 1, 0,
                                                    now);
            qbxop::QopCheckedDatum c;
            if (qbxop::checkSave(hostId, JdcUtils::tlvBytes(*d), now, c) != 1) return false;
            qbxop::QopChange change;
            change.insert = c.row;
            batch.push_back(change);
        }
        if (!store->applyAll(batch)) return false;
    }
    return true;
}

// The daemons log above debug level here (their log would cost time), so
// the link shows as the node entering their registry ("peered").
bool linkQuiet(DhtStack& d, const OpNode& node) {
    d.send("seed " + node.hit() + " " + node.ip() + " " + std::to_string(kNodeUdpPort));
    return NetLab::waitFor([&] { return d.has("PIFSTATE 2 3"); }, kLinkMs);
}

void line(const char* what, double value, const char* unit, double ratio) {
    std::printf("%-52s %12.1f %-8s %8.2f x anchor\n", what, value, unit, ratio);
}

}  // namespace

int main(int argc, char** argv) {
    jelvan::testsupport::JprBenchArgs("opnode_bench", "(no options; root)").parseOrExit(argc, argv);
    jelvan::JprCrypto::setupOpenSSL();
    NetLab lab("obn");
    if (!lab.why().empty()) {
        std::cerr << "opnode_bench: " << lab.why() << "\n";
        return 2;
    }
    const std::string nodeNs = lab.addHost(1);
    std::vector<std::string> hosts;
    for (int h = 2; h < 2 + kDaemons; ++h) hosts.push_back(lab.addHost(h));
    OpNode node(lab, QOP_PROGRAM, nodeNs);
    if (!node.inited() || !node.start({"--log-level", "300"})) {
        std::cerr << "node did not start: " << node.initOutput() << node.log() << "\n";
        return 1;
    }
    std::vector<std::unique_ptr<DhtStack>> daemons;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        daemons.push_back(std::make_unique<DhtStack>(lab, hosts[i], "d" + std::to_string(i), DHT_STACK_PROGRAM,
                                                     node.domain(), std::vector<std::string>{"--level", "300"}));
        if (!daemons.back()->ready() || !linkQuiet(*daemons.back(), node)) {
            std::cerr << "daemon " << i << " did not link: " << daemons.back()->output() << "\n";
            return 1;
        }
    }
    std::vector<DhtStack*> all, one{daemons[0].get()};
    for (auto& d : daemons) all.push_back(d.get());
    DhtStack& first = *daemons[0];
    // The datum the loads read; its putter's key, so every daemon can verify it.
    if (first.status(first.ask("savekeys", "")) != 1 || first.status(first.ask("put", "bench-get value 1 86400")) != 1)
        return 1;

    const double anchor = echoMedianUs(nodeNs, node.ip(), hosts[0]);
    std::printf("anchor: UDP echo round trip of 200 bytes between the node's and a daemon's namespace, "
                "median of %d: %.1f us\n\n", kEchoRounds, anchor);
    auto perOp = [anchor](double perSec) { return perSec > 0 ? 1e6 / perSec / anchor : 0; };

    std::printf("through the node (a client is one command in flight; ratio: time per operation / anchor)\n");
    for (int clients : {1, 10, 100}) {
        const std::vector<DhtStack*>& ds = clients == 1 ? one : all;
        const int inFlight = clients == 1 ? 1 : clients / kDaemons;
        const int each = clients == 1 ? kSavesPerRun / 3 : kSavesPerRun / kDaemons;
        const Rate s = together(ds, "put", each, inFlight);
        const Rate l = together(ds, "get", clients == 1 ? kLoadsPerRun / 3 : kLoadsPerRun / kDaemons, inFlight);
        char what[80];
        std::snprintf(what, sizeof what, "saves per second, %d client%s (%ld failed)", clients, clients > 1 ? "s" : "",
                      s.failed);
        line(what, s.perSec, "/s", perOp(s.perSec));
        std::snprintf(what, sizeof what, "loads per second, %d client%s (%ld failed)", clients, clients > 1 ? "s" : "",
                      l.failed);
        line(what, l.perSec, "/s", perOp(l.perSec));
    }

    // A key with 100 datums: 100 puts under it (nonces 1..100), then loads.
    together(one, "put", 100, 10, "hundred");
    const auto h = latencyOf(first, 200, "hundred");
    if (h.size() >= 2) line("load of a key with 100 datums, median", std::atof(h[0].c_str()), "us",
                            std::atof(h[0].c_str()) / anchor);

    std::printf("\nthrough one daemon's DHT command facade\n");
    for (int inFlight : {1, 32}) {
        const Rate g = together(one, "get", 2000, inFlight);
        const Rate p = together(one, "put", inFlight == 1 ? 200 : 400, inFlight);
        char what[80];
        std::snprintf(what, sizeof what, "gets per second, %d in flight (%ld failed)", inFlight, g.failed);
        line(what, g.perSec, "/s", perOp(g.perSec));
        std::snprintf(what, sizeof what, "puts per second, %d in flight (%ld failed)", inFlight, p.failed);
        line(what, p.perSec, "/s", perOp(p.perSec));
    }
    const auto lat = latencyOf(first, 1000, "bench-get");
    if (lat.size() >= 3) {
        line("latency of one get, median of 1000", std::atof(lat[0].c_str()), "us", std::atof(lat[0].c_str()) / anchor);
        line("latency of one get, 99th percentile", std::atof(lat[1].c_str()), "us",
             std::atof(lat[1].c_str()) / anchor);
    }

    // RSS: the node restarted on a store of 100,000 more datums, then loads across it.
    node.stop();
    if (!fillStore(node.dir(), kFillDatums)) {
        std::cerr << "cannot fill the store\n";
        return 1;
    }
    daemons.clear();
    if (!node.start({"--log-level", "300"})) return 1;
    DhtStack d(lab, hosts[1], "rss", DHT_STACK_PROGRAM, node.domain(), {"--level", "300"});
    if (!d.ready() || !linkQuiet(d, node)) return 1;
    for (int i = 0; i < kFillDatums; i += 97) d.send("get r" + std::to_string(i) + " fill-" + std::to_string(i));
    d.waitLine("GET r" + std::to_string((kFillDatums - 1) / 97 * 97) + " ", 600000);
    const int pid = node.proc()->pid();
    const long rss = statusKiB(pid, "VmRSS"), anon = statusKiB(pid, "RssAnon"), file = statusKiB(pid, "RssFile");
    // The node says how many it holds when it starts serving.
    const std::string log = node.log();
    const auto at = log.rfind(" datums stored");
    const auto from = at == std::string::npos ? at : log.rfind(' ', at - 1);
    const std::string stored = from == std::string::npos ? "?" : log.substr(from + 1, at - from - 1);
    std::printf("\nnode RSS with %s datums stored, after %d loads across them: %.1f MB "
                "(%.1f MB its own memory, %.1f MB pages of its program and shared libraries)\n",
                stored.c_str(), kFillDatums / 97 + 1, rss / 1024.0, anon / 1024.0, file / 1024.0);
    std::printf("\nOpenDHT on this kind of machine: put/get round trip 6-8 ms in a 20-node local network, "
                "10.6 MB per node\n");
    return 0;
}
