// Figures of two stacks (pif_stack) in two network namespaces over a veth
// pair, each pinned with taskset, and the anchors measured in the same run:
//   - base exchange: first I1 to ESTABLISHED on both sides, fresh stacks,
//     median of 20 (the initiator queues one DATA sack before the link is
//     up, so the responder leaves R2-SENT on its arrival, not after 3 s);
//   - base exchanges one responder completes per second of its CPU (one
//     core), with many initiator stacks (one identity each) linking at once;
//   - DATA-sack throughput of 1400-byte payloads and CPU seconds per Gbit,
//     beside iperf3 -u with 1400-byte datagrams over the same veth;
//   - the anchor of the exchange figures: openssl's RSA-1024 signatures per
//     second on the responder's core.
// Times come from the stacks' own log lines (microseconds), not from polling.
//   pif_bench [--cpus A,B] [--runs 20] [--ids 40] [--sacks 50000]
// Needs root, namespaces, and iperf3 for the throughput anchor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "JprBenchArgs.h"
#include "PifLabKit.h"
#include "StackBench.h"

using namespace piflab;

namespace {

struct Opts {
    std::string cpuA, cpuB;
    int runs = 20;
    int ids = 40;
    int sacks = 50000;
};

Opts parse(int argc, char** argv) {
    Opts o;
    std::vector<int> cpus{2, 3};
    jelvan::testsupport::JprBenchArgs args("pif_bench", "[--cpus A,B] [--runs 20] [--ids 40] [--sacks 50000]");
    args.numbers("--cpus", cpus, 0, 4095, 2)
        .number("--runs", o.runs, 1, 10000)
        .number("--ids", o.ids, 1, 1000)
        .number("--sacks", o.sacks, 1, 100000000)
        .parseOrExit(argc, argv);
    o.cpuA = std::to_string(cpus[0]);
    o.cpuB = std::to_string(cpus[1]);
    return o;
}

// A JSON number after "key": in text, from pos on.
double jsonNumber(const std::string& text, const std::string& key, std::size_t pos = 0) {
    const auto k = text.find("\"" + key + "\"", pos);
    if (k == std::string::npos) return -1;
    return std::atof(text.c_str() + text.find(':', k) + 1);
}

}  // namespace

int main(int argc, char** argv) {
    const Opts o = parse(argc, argv);
    NetLab lab("bch");
    if (!lab.why().empty()) {
        std::cerr << "pif_bench: " << lab.why() << "\n";
        return 2;
    }
    const std::string nsA = lab.addHost(1), nsB = lab.addHost(2);
    if (nsA.empty() || nsB.empty()) {
        std::cerr << "pif_bench: " << lab.why() << "\n";
        return 2;
    }

    // ---- base exchange time, fresh stacks each run --------------------------------
    std::vector<double> bexMs, initiatorMs;
    for (int r = 0; r < o.runs; ++r) {
        Stack a(lab, nsA, "bexa" + std::to_string(r), "taskset", pinned(o.cpuA, stackArgs()));
        Stack b(lab, nsB, "bexb" + std::to_string(r), "taskset", pinned(o.cpuB, stackArgs()));
        if (!a.ready() || !b.ready()) {
            std::cerr << "pif_bench: a stack did not start\n" << a.why() << b.why();
            return 1;
        }
        a.send(a.linkCmd(b));
        a.send("data " + b.hit() + " 1 1400");
        const bool up = NetLab::waitFor(
            [&] { return a.state(b.hit()) == kEstablished && b.state(a.hit()) == kEstablished; }, 30000);
        const auto i1 = timesOf(a.log(), {",R:" + b.hit() + "] state 2 -> 3"});
        const auto aUp = timesOf(a.log(), {",R:" + b.hit() + "] state ", "-> 7"});
        const auto bUp = timesOf(b.log(), {",R:" + a.hit() + "] state ", "-> 7"});
        if (!up || i1.empty() || aUp.empty() || bUp.empty()) {
            std::cerr << "pif_bench: run " << r << " did not establish\n";
            continue;
        }
        bexMs.push_back((std::max(aUp.front(), bUp.front()) - i1.front()) / 1000.0);
        initiatorMs.push_back((aUp.front() - i1.front()) / 1000.0);
        a.proc().stop();
        b.proc().stop();
    }

    // ---- base exchanges per responder CPU second -----------------------------------
    // One identity per stack: o.ids initiator stacks on host A, each on its own port.
    double bexPerCpuSec = 0, bexPerWallSec = 0;
    int rateDone = 0;
    {
        Stack b(lab, nsB, "rateb", "taskset", pinned(o.cpuB, stackArgs()));
        std::vector<std::unique_ptr<Stack>> initiators;
        bool ready = b.ready();
        for (int i = 0; ready && i < o.ids; ++i) {
            initiators.push_back(std::make_unique<Stack>(
                lab, nsA, "ratea" + std::to_string(i), "taskset",
                pinned(o.cpuA, stackArgs({"--port", std::to_string(10600 + i)}))));
        }
        for (auto& a : initiators) ready = ready && a->ready();
        if (ready) {
            const auto cpu0 = b.ask("cpu", "CPU");
            for (auto& a : initiators) a->send(a->linkCmd(b));
            auto upCount = [&] {
                int n = 0;
                for (auto& a : initiators) n += a->state(b.hit()) == kEstablished ? 1 : 0;
                return n;
            };
            NetLab::waitFor([&] { return upCount() == o.ids; }, 120000);
            const auto cpu1 = b.ask("cpu", "CPU");
            long long first = -1, last = -1;
            for (auto& a : initiators) {
                const std::string log = a->log();
                const auto starts = timesOf(log, {",R:" + b.hit() + "] state 2 -> 3"});
                const auto ups = timesOf(log, {",R:" + b.hit() + "] state ", "-> 7"});
                if (starts.empty() || ups.empty()) continue;
                ++rateDone;
                if (first < 0 || starts.front() < first) first = starts.front();
                if (ups.front() > last) last = ups.front();
            }
            if (!cpu0.empty() && !cpu1.empty() && cpu1[0] > cpu0[0]) bexPerCpuSec = rateDone * 1e6 / (cpu1[0] - cpu0[0]);
            if (last > first && first >= 0) bexPerWallSec = rateDone * 1e6 / (last - first);
        } else {
            std::cerr << "pif_bench: the rate stacks did not start\n";
        }
    }

    // ---- DATA-sack throughput ------------------------------------------------------
    double sackMbps = 0, sackCpuPerGbit = 0, sackLoss = 0;
    {
        Stack a(lab, nsA, "puta", "taskset", pinned(o.cpuA, stackArgs({"--level", "300"})));
        Stack b(lab, nsB, "putb", "taskset", pinned(o.cpuB, stackArgs({"--level", "300"})));
        const bool started = a.ready() && b.ready();
        if (!started) std::cerr << "pif_bench: the throughput stacks did not start\n";
        if (started && a.send(a.linkCmd(b))) {
            if (a.waitState(b.hit(), kEstablished, 30000)) {
                const auto ca0 = a.ask("cpu", "CPU"), cb0 = b.ask("cpu", "CPU");
                a.send("data " + b.hit() + " " + std::to_string(o.sacks) + " 1400");
                // Done when the count stops moving (bounded).
                std::vector<long long> last, now;
                for (int i = 0; i < 600; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    now = b.ask("count", "COUNT");
                    if (now.size() == 4 && now[0] > 0 && (now[0] >= o.sacks || (last.size() == 4 && last[0] == now[0]))) {
                        break;
                    }
                    last = now;
                }
                const auto ca1 = a.ask("cpu", "CPU"), cb1 = b.ask("cpu", "CPU");
                if (now.size() == 4 && now[3] > now[2] && ca0.size() && ca1.size() && cb0.size() && cb1.size()) {
                    const double bits = now[1] * 8.0;
                    sackMbps = bits / (now[3] - now[2]);
                    sackCpuPerGbit = ((ca1[0] - ca0[0]) + (cb1[0] - cb0[0])) / 1e6 / (bits / 1e9);
                    sackLoss = 100.0 * (o.sacks - now[0]) / o.sacks;
                } else {
                    std::cerr << "pif_bench: no throughput figure; receiver says " << b.output().substr(0, 2000)
                              << "\n";
                }
            }
        }
    }

    // ---- the anchor: iperf3 -u over the same veth ---------------------------------
    double iperfMbps = 0, iperfCpuPerGbit = 0, iperfLoss = 0;
    if (NetLab::sh("command -v iperf3")) {
        auto& server = lab.start(nsB, "iperf3s", {"taskset", "-c", o.cpuB, "iperf3", "-s", "-1", "-p", "5201"});
        NetLab::waitFor([&] { return server.output().find("listening") != std::string::npos; }, 10000);
        const std::string json = NetLab::capture("ip netns exec " + nsA + " taskset -c " + o.cpuA +
                                                 " iperf3 -u -b 0 -l 1400 -t 5 -J -p 5201 -c " + NetLab::ipOf(2));
        const auto end = json.find("\"end\"");
        const auto sum = json.find("\"sum\"", end);
        if (end != std::string::npos && sum != std::string::npos) {
            const double bps = jsonNumber(json, "bits_per_second", sum);
            const double secs = jsonNumber(json, "seconds", sum);
            iperfLoss = jsonNumber(json, "lost_percent", sum);
            const double received = bps * (1 - iperfLoss / 100);
            const auto cpu = json.find("\"cpu_utilization_percent\"", end);
            const double host = jsonNumber(json, "host_total", cpu), remote = jsonNumber(json, "remote_total", cpu);
            iperfMbps = received / 1e6;
            if (received > 0) iperfCpuPerGbit = (host + remote) / 100.0 * secs / (received * secs / 1e9);
        }
        server.stop();
    }

    // ---- the anchor of the exchange figures: RSA-1024 signatures on the responder's core ----
    // Every exchange costs the responder at least one signature (its R2) besides
    // a Diffie-Hellman computation and a verification.
    double signsPerSec = 0;
    {
        const std::string text =
            NetLab::capture("taskset -c " + o.cpuB + " openssl speed -seconds 1 rsa1024 2>/dev/null");
        const auto at = text.rfind("rsa 1024 bits");
        double signSec = 0, verifySec = 0;
        if (at != std::string::npos &&
            std::sscanf(text.c_str() + at, "rsa 1024 bits %lfs %lfs %lf", &signSec, &verifySec, &signsPerSec) != 3) {
            signsPerSec = 0;
        }
    }

    std::printf("pif_bench: stacks pinned to cpu %s (initiator, sender) and %s (responder, receiver)\n",
                o.cpuA.c_str(), o.cpuB.c_str());
    std::printf("base exchange, first I1 to ESTABLISHED on both sides: median %.2f ms of %zu runs "
                "(initiator ESTABLISHED %.2f ms); the aim, a tenth of tinc's 180 ms: %.2f x\n",
                median(bexMs), bexMs.size(), median(initiatorMs), median(bexMs) / 18.0);
    std::printf("base exchanges, one responder: %.1f per CPU second of the responder, %.1f per second wall "
                "(%d of %d initiators)\n",
                bexPerCpuSec, bexPerWallSec, rateDone, o.ids);
    if (signsPerSec > 0) {
        std::printf("openssl RSA-1024 signatures on the responder's core (anchor): %.0f per second; exchanges per "
                    "responder CPU second %.3f x that; median exchange time %.1f x one signature\n",
                    signsPerSec, bexPerCpuSec / signsPerSec, median(bexMs) * signsPerSec / 1000.0);
    }
    std::printf("DATA sacks of 1400 B: %.1f Mbit/s, %.2f CPU s per Gbit (both stacks), %.1f %% lost\n", sackMbps,
                sackCpuPerGbit, sackLoss);
    std::printf("iperf3 -u 1400 B (anchor): %.1f Mbit/s received, %.2f CPU s per Gbit, %.1f %% lost\n", iperfMbps,
                iperfCpuPerGbit, iperfLoss);
    if (iperfMbps > 0 && sackMbps > 0) {
        std::printf("ratios to iperf3: throughput %.3f x, CPU per Gbit %.2f x\n", sackMbps / iperfMbps,
                    iperfCpuPerGbit > 0 ? sackCpuPerGbit / iperfCpuPerGbit : 0.0);
    }
    // The lab's scratch directory (a test run removes it in its tear-down).
    const int cleaned = std::system(("rm -rf '" + jelvan::testsupport::JprTestDir::base() + "'").c_str());
    return cleaned == 0 ? 0 : 1;
}
