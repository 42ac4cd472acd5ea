// What one relay hop through a DC proxy costs, measured against the direct
// path in the same run. Three stacks (pif_stack) in namespaces, each pinned
// with taskset: A, and B and C whose direct path is cut by nftables, so
// everything between B and C goes through A (their DC proxy).
//   - the anchor: B pings A directly (median of --pings round trips);
//   - B pings C through A: the same median, its ratio to the anchor and the
//     extra time of the relay hop;
//   - DATA sacks of 1400 B from B to A (the anchor) and from B to C through
//     A: received Mbit/s and the ratio of the two.
// Round trips are the stacks' own (query sent to PONG handled, monotonic
// clock); throughput is the receiver's first-to-last arrival time.
//   relay_bench [--cpus A,B,C] [--pings 100] [--sacks 20000]
// Needs root, namespaces and nft.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JprBenchArgs.h"
#include "PifLabKit.h"
#include "StackBench.h"

using namespace piflab;

namespace {

struct Opts {
    std::string cpuA, cpuB, cpuC;
    int pings = 100;
    int sacks = 20000;
};

Opts parse(int argc, char** argv) {
    Opts o;
    std::vector<int> cpus{5, 6, 7};
    jelvan::testsupport::JprBenchArgs args("relay_bench", "[--cpus A,B,C] [--pings 100] [--sacks 20000]");
    args.numbers("--cpus", cpus, 0, 4095, 3)
        .number("--pings", o.pings, 1, 100000)
        .number("--sacks", o.sacks, 1, 100000000)
        .parseOrExit(argc, argv);
    o.cpuA = std::to_string(cpus[0]);
    o.cpuB = std::to_string(cpus[1]);
    o.cpuC = std::to_string(cpus[2]);
    return o;
}

// Round trips (ms) of the PONG lines from peer in b's output.
std::vector<double> roundTrips(const Stack& b, const std::string& peer) {
    std::vector<double> out;
    std::istringstream is(b.output());
    for (std::string l; std::getline(is, l);) {
        if (l.rfind("PONG " + peer + " ", 0) != 0) continue;
        std::istringstream ls(l);
        std::string word, hit, id;
        long long us = 0;
        if (ls >> word >> hit >> id >> us) out.push_back(us / 1000.0);
    }
    return out;
}

// count pings from b to peer, one after the other; their round trips (ms).
std::vector<double> pingSeries(Stack& b, const std::string& peer, int count) {
    const std::size_t before = roundTrips(b, peer).size();
    const auto ended = [&] {
        return b.countLines("PONG " + peer) + b.countLines("PINGEND " + peer) + b.countLines("UNREACH " + peer);
    };
    const std::size_t want = ended() + static_cast<std::size_t>(count);
    b.send("ping " + peer + " " + std::to_string(count));
    NetLab::waitFor([&] { return ended() >= want; }, count * 2000);
    std::vector<double> all = roundTrips(b, peer);
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())));
    return all;
}

// Sends n DATA sacks from b to peer and returns the Mbit/s received there
// (first to last arrival), and the share lost (percent).
std::pair<double, double> throughput(Stack& b, Stack& receiver, const std::string& peer, int n) {
    const auto before = receiver.ask("count", "COUNT");
    b.send("data " + peer + " " + std::to_string(n) + " 1400");
    std::vector<long long> last, now;
    // Done when the count stops moving (bounded).
    for (int i = 0; i < 600; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        now = receiver.ask("count", "COUNT");
        if (now.size() == 4 && before.size() == 4 && now[0] > before[0] &&
            (now[0] - before[0] >= n || (last.size() == 4 && last[0] == now[0]))) {
            break;
        }
        last = now;
    }
    if (now.size() != 4 || before.size() != 4 || now[3] <= now[2] || now[0] <= before[0]) return {0, 100};
    // The count's first arrival is the receiver's very first: start after the old last one.
    const long long start = before[0] > 0 ? before[3] : now[2];
    const double bits = (now[1] - before[1]) * 8.0;
    return {bits / std::max(1LL, now[3] - start), 100.0 * (n - (now[0] - before[0])) / n};
}

}  // namespace

int main(int argc, char** argv) {
    const Opts o = parse(argc, argv);
    NetLab lab("rbh");
    if (!lab.why().empty()) {
        std::cerr << "relay_bench: " << lab.why() << "\n";
        return 2;
    }
    const std::string nsA = lab.addHost(1), nsB = lab.addHost(2), nsC = lab.addHost(3);
    if (nsA.empty() || nsB.empty() || nsC.empty()) {
        std::cerr << "relay_bench: " << lab.why() << "\n";
        return 2;
    }
    // Info level: the debug lines of every relayed packet would cost more than the relay.
    const auto args = stackArgs({"--level", "400"});
    Stack a(lab, nsA, "a", "taskset", pinned(o.cpuA, args));
    Stack b(lab, nsB, "b", "taskset", pinned(o.cpuB, args));
    Stack c(lab, nsC, "c", "taskset", pinned(o.cpuC, args));
    if (!a.ready() || !b.ready() || !c.ready()) {
        std::cerr << "relay_bench: a stack did not start\n" << a.why() << b.why() << c.why();
        return 1;
    }
    if (!lab.dropFrom(nsB, c.ip()) || !lab.dropFrom(nsC, b.ip())) {
        std::cerr << "relay_bench: cannot cut B from C with nft\n";
        return 2;
    }
    b.send(b.linkCmd(a));
    c.send(c.linkCmd(a));
    const bool seeded = NetLab::waitFor([&] { return b.state(a.hit()) == kEstablished && c.state(a.hit()) == kEstablished; },
                                        60000);
    b.send("open " + c.hit());
    const bool relayed = seeded && b.waitState(c.hit(), kEstablished, 60000);
    if (!relayed) {
        std::cerr << "relay_bench: B and C did not associate through A\n" << b.output();
        return 1;
    }
    // C's side leaves R2-SENT on B's first sack; warm both paths up.
    pingSeries(b, a.hit(), 5);
    pingSeries(b, c.hit(), 5);

    const std::vector<double> directRuns = pingSeries(b, a.hit(), o.pings);
    const std::vector<double> proxyRuns = pingSeries(b, c.hit(), o.pings);
    const auto directRate = throughput(b, a, a.hit(), o.sacks);
    const auto proxyRate = throughput(b, c, c.hit(), o.sacks);

    const double d = median(directRuns), p = median(proxyRuns);
    std::printf("relay_bench: stacks pinned with taskset to cpu %s (A, the proxy), %s (B), %s (C); "
                "B and C cut apart by nftables\n",
                o.cpuA.c_str(), o.cpuB.c_str(), o.cpuC.c_str());
    std::printf("ping B->A direct (anchor): median %.3f ms of %zu\n", d, directRuns.size());
    std::printf("ping B->C through A: median %.3f ms of %zu; %.2f x the anchor; the relay hop adds %.3f ms\n", p,
                proxyRuns.size(), d > 0 ? p / d : 0.0, p - d);
    std::printf("DATA sacks of 1400 B, B->A direct (anchor): %.1f Mbit/s, %.1f %% lost\n", directRate.first,
                directRate.second);
    std::printf("DATA sacks of 1400 B, B->C through A: %.1f Mbit/s, %.1f %% lost; %.3f x the anchor\n",
                proxyRate.first, proxyRate.second, directRate.first > 0 ? proxyRate.first / directRate.first : 0.0);
    const int cleaned = std::system(("rm -rf '" + jelvan::testsupport::JprTestDir::base() + "'").c_str());
    return cleaned == 0 ? 0 : 1;
}
