// qubrix-junk-bench: what junk from the wire costs the logs. Alice's and
// bob's machines of the test network, buddies, log in through the operator
// node and ping each other while dumpcap records alice's UDP datagrams (with
// the node and with bob); then a host of its own on the bridge sends mutated
// copies of those datagrams (HIP packets and sacks: bits flipped, bytes
// changed, cut short, lengthened, a 16-bit field replaced) to the node and
// to alice's daemon, N each at R a second. Printed: the growth of each log
// (every file of it, rotated ones too) per 100,000 datagrams, the lines it
// grew by and the texts that wrote most, and what is still served afterwards
// (alice's `qubrix-cli status`, pings between the buddies). The anchor, in
// the same run: the same logs over the same time without junk. Needs root
// and dumpcap.
//   qubrix-junk-bench [--datagrams N] [--rate R] [--seed S] [--operator PATH --cli PATH] [--keep]
// --operator and --cli run another build's programs (the daemon lies beside
// its qubrix-cli), so that two builds are measured the same way.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JprBenchArgs.h"
#include "QtnTestNet.h"

using namespace qtn;

namespace {

constexpr int kLoginMs = 150000;
constexpr int kCaptureStartMs = 10000;
// Lines about drops that were held back are reported when their 10 s window
// ends: the logs are read once that has passed and they stay still.
constexpr int kReportWindowMs = 11000;
constexpr int kQuietMs = 3000;
constexpr int kSettleMs = 60000;
constexpr int kAttackerHost = 200;

using Bytes = std::vector<std::uint8_t>;

// ---- the capture -------------------------------------------------------------

struct Datagram {
    std::string dst;  // address:port
    Bytes payload;
};

std::uint32_t rd32(const std::uint8_t* p, bool swapped) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return swapped ? __builtin_bswap32(v) : v;
}

// The UDP datagrams of a pcap file of Ethernet frames (whole, unfragmented ones).
std::vector<Datagram> readPcap(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Datagram> out;
    if (all.size() < 24) return out;
    const std::uint32_t magic = rd32(all.data(), false);
    const bool swapped = magic == 0xd4c3b2a1u || magic == 0x4d3cb2a1u;
    if (!swapped && magic != 0xa1b2c3d4u && magic != 0xa1b23c4du) return out;
    if (rd32(all.data() + 20, swapped) != 1) return out;  // not Ethernet
    for (std::size_t at = 24; at + 16 <= all.size();) {
        const std::uint32_t caplen = rd32(all.data() + at + 8, swapped);
        const std::size_t start = at + 16;
        at = start + caplen;
        if (at > all.size()) break;
        const std::uint8_t* f = all.data() + start;
        if (caplen < 14 + 20 + 8 || f[12] != 0x08 || f[13] != 0x00) continue;
        const std::uint8_t* ip = f + 14;
        const std::size_t ihl = (ip[0] & 0x0f) * 4u;
        const std::size_t total = static_cast<std::size_t>(ip[2]) << 8 | ip[3];
        const bool fragment = (ip[6] & 0x3f) != 0 || ip[7] != 0;
        if (ip[9] != 17 || fragment || ihl < 20 || 14 + total > caplen || total < ihl + 8) continue;
        const std::uint8_t* udp = ip + ihl;
        char addr[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, ip + 16, addr, sizeof addr);
        const int port = udp[2] << 8 | udp[3];
        out.push_back({std::string(addr) + ":" + std::to_string(port), Bytes(udp + 8, ip + total)});
    }
    return out;
}

// ---- the junk ---------------------------------------------------------------

Bytes mutate(const Bytes& in, std::mt19937& rng) {
    Bytes b = in;
    auto at = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    switch (at(5)) {
        case 0:  // a few bits flipped
            for (std::size_t k = 1 + at(4); k > 0; --k) b[at(b.size())] ^= static_cast<std::uint8_t>(1u << at(8));
            break;
        case 1:  // a byte changed
            b[at(b.size())] = static_cast<std::uint8_t>(rng());
            break;
        case 2:  // cut short
            if (b.size() > 9) b.resize(8 + at(b.size() - 8));
            break;
        case 3:  // lengthened
            for (std::size_t k = 1 + at(64); k > 0; --k) b.push_back(static_cast<std::uint8_t>(rng()));
            break;
        default: {  // a 16-bit field (a length, a type) replaced
            const std::size_t off = at(b.size() / 2) * 2;
            b[off] = static_cast<std::uint8_t>(rng());
            if (off + 1 < b.size()) b[off + 1] = static_cast<std::uint8_t>(rng());
        }
    }
    return b;
}

// The sender, run in the attacker's namespace: datagrams read from file
// (a 4-byte length before each), mutated, to dst, count of them at rate a second.
int sendJunk(const std::string& file, const std::string& dst, long count, long rate, unsigned seed) {
    std::ifstream in(file, std::ios::binary);
    std::vector<Bytes> originals;
    for (;;) {
        std::uint8_t len[4];
        if (!in.read(reinterpret_cast<char*>(len), 4)) break;
        Bytes b(static_cast<std::size_t>(len[0]) << 24 | len[1] << 16 | len[2] << 8 | len[3]);
        if (!in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()))) break;
        if (b.size() >= 8) originals.push_back(std::move(b));
    }
    const std::size_t colon = dst.rfind(':');
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(std::atoi(dst.c_str() + colon + 1)));
    if (originals.empty() || colon == std::string::npos ||
        ::inet_pton(AF_INET, dst.substr(0, colon).c_str(), &to.sin_addr) != 1) {
        std::cerr << "junk sender: nothing to send to " << dst << "\n";
        return 1;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    std::mt19937 rng(seed);
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        const Bytes b = mutate(originals[rng() % originals.size()], rng);
        ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (i % 100 == 99) std::this_thread::sleep_until(t0 + std::chrono::microseconds((i + 1) * 1000000 / rate));
    }
    ::close(fd);
    return 0;
}

// ---- the logs ----------------------------------------------------------------

// Every file of a log: the live one (dir/stem.log) and those rotated from
// it (dir/stem_TIME.log); their sizes.
std::map<std::string, std::size_t> logFiles(const std::string& live) {
    const std::size_t slash = live.rfind('/');
    const std::string dir = live.substr(0, slash), name = live.substr(slash + 1);
    const std::string stem = name.substr(0, name.rfind('.'));
    std::map<std::string, std::size_t> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n == name || (n.compare(0, stem.size() + 1, stem + "_") == 0 && n.size() > 4 &&
                              n.compare(n.size() - 4, 4, ".log") == 0)) {
                std::ifstream f(dir + "/" + n, std::ios::binary | std::ios::ate);
                out[dir + "/" + n] = f ? static_cast<std::size_t>(f.tellg()) : 0;
            }
        }
        ::closedir(d);
    }
    return out;
}

std::size_t total(const std::map<std::string, std::size_t>& files) {
    std::size_t n = 0;
    for (const auto& f : files) n += f.second;
    return n;
}

// What the log grew by from before to after: the bytes of each file between its two sizes.
std::string grownText(const std::map<std::string, std::size_t>& before,
                      const std::map<std::string, std::size_t>& after) {
    std::string text;
    for (const auto& f : after) {
        const auto b = before.find(f.first);
        const std::size_t from = b == before.end() ? 0 : b->second;
        const std::string all = readTextFile(f.first);
        if (f.second > from && all.size() > from) text += all.substr(from, f.second - from);
    }
    return text;
}

// Waits until the logs have not grown for kQuietMs (at most kSettleMs).
void settle(const std::vector<std::string>& logs) {
    const long long end = nowMs() + kSettleMs;
    std::size_t last = 0;
    long long stillSince = nowMs();
    while (nowMs() < end) {
        std::size_t n = 0;
        for (const std::string& l : logs) n += total(logFiles(l));
        if (n != last) {
            last = n;
            stillSince = nowMs();
        } else if (nowMs() - stillSince >= kQuietMs) {
            return;
        }
        sleepMs(200);
    }
}

// The texts that wrote most lines (numbers and addresses made alike).
std::string topTexts(const std::string& text, int n) {
    static const std::regex stamp(R"(^\S+ \S+\[\d+\])"), digits(R"([0-9A-Fa-f]{6,}|\d+)");
    std::map<std::string, int> counts;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        line = std::regex_replace(line, stamp, "");
        line = std::regex_replace(line, digits, "#");
        if (line.size() > 90) line = line.substr(0, 90) + "...";
        ++counts[line];
    }
    std::vector<std::pair<int, std::string>> sorted;
    for (const auto& c : counts) sorted.emplace_back(c.second, c.first);
    std::sort(sorted.rbegin(), sorted.rend());
    std::string out;
    for (int i = 0; i < n && i < static_cast<int>(sorted.size()); ++i) {
        out += "      " + std::to_string(sorted[static_cast<std::size_t>(i)].first) + "  " +
               sorted[static_cast<std::size_t>(i)].second + "\n";
    }
    return out;
}

// Lines of text (a message that ends in a newline leaves an empty one behind: not counted).
std::size_t lineCount(const std::string& text) {
    std::size_t n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) n += line.empty() ? 0 : 1;
    return n;
}

struct Growth {
    std::size_t bytes = 0, lines = 0;
    std::string top;
};

Growth growth(const std::map<std::string, std::size_t>& before, const std::map<std::string, std::size_t>& after) {
    const std::string text = grownText(before, after);
    return Growth{total(after) - std::min(total(after), total(before)), lineCount(text), topTexts(text, 6)};
}

}  // namespace

int main(int argc, char** argv) {
    long datagrams = 100000, rate = 20000;
    int seed = 1;
    std::string operatorPath = QTN_OPERATOR_PATH, cliPath = QTN_CLI_PATH, sendFile, sendTo;
    bool keep = false;
    jelvan::testsupport::JprBenchArgs args(
        "qubrix-junk-bench",
        "[--datagrams N] [--rate R] [--seed S] [--operator PATH --cli PATH] [--keep]\n"
        "\n"
        "N mutated HIP and ESP datagrams (100000) to the operator node and as many to a\n"
        "logged-in machine's daemon, R a second (20000), from copies of its own traffic;\n"
        "the growth of each log per 100,000 datagrams beside the same logs without junk.\n"
        "Root and dumpcap.");
    args.number("--datagrams", datagrams, 1000, 10000000)
        .number("--rate", rate, 100, 1000000)
        .number("--seed", seed, 0, 1000000)
        .text("--operator", operatorPath)
        .text("--cli", cliPath)
        .flag("--keep", keep)
        .text("--send", sendFile)
        .text("--to", sendTo)
        .parseOrExit(argc, argv);
    if (!sendFile.empty()) return sendJunk(sendFile, sendTo, datagrams, rate, static_cast<unsigned>(seed));
    if (!isRoot()) {
        std::cerr << "qubrix-junk-bench: must run as root (network namespaces)\n";
        return 3;
    }
    if (runCommand({"sh", "-c", "command -v dumpcap"}, "", 10000).status != 0) {
        std::cerr << "qubrix-junk-bench: needs dumpcap (Debian package wireshark-common)\n";
        return 3;
    }
    ignoreBrokenPipes();
    setFileCreationMask(022);
    const std::string work = makeTempDir("/tmp/qubrix-junk-bench.XXXXXX");
    if (work.empty() || !makeDir(work, 0755)) return 1;
    QtnTestNet net(work, operatorPath, cliPath, nullptr);
    // Alice's and bob's machines, buddies with configured VIPs: alice's
    // daemon has an association with the node and one with bob's.
    const std::vector<std::string> passwords = {randomPassword(), randomPassword()};
    QtnTestNet::VifSetup vif;
    vif.tapTool = QTN_TAP_TOOL_PATH;
    vif.dhcpHelper = QTN_DHCPC_PATH;
    vif.keyTool = QTN_MACHINE_KEY_PATH;
    bool up = net.wire({"alice", "bob"}) && net.makeOperator(passwords, {}) && net.setVif(vif) && net.startNode();
    for (std::size_t i = 0; up && i < net.machineCount(); ++i) up = net.setUpMachine(i);
    const std::string attackerNs = up ? net.lab().addHost(kAttackerHost, "junk") : std::string();
    if (!up || attackerNs.empty()) {
        std::cerr << "qubrix-junk-bench: " << (up ? net.lab().why() : net.why()) << "\n";
        net.teardown(keep);
        return 1;
    }
    // Alice's datagrams, both ways, from her log-in on.
    const std::string pcap = work + "/alice.pcap";
    Placement capture;
    capture.netns = net.machine(0).ns;
    capture.logPath = work + "/dumpcap.out";
    const Started dumpcap = startProgram({"dumpcap", "-q", "-P", "-i", "eth0", "-f", "udp", "-w", pcap}, capture);
    // dumpcap writes the file's header once it captures.
    for (const long long end = nowMs() + kCaptureStartMs; nowMs() < end && readTextFile(pcap).size() < 24;) {
        sleepMs(100);
    }
    bool online = true;
    for (std::size_t i = 0; i < net.machineCount(); ++i) {
        const LoginResult r = net.logIn(i, passwords[i], kLoginMs);
        if (!r.online) {
            std::cerr << "qubrix-junk-bench: log-in of machine " << i << " failed\n" << r.transcript;
            online = false;
        }
    }
    // The buddies' own traffic: pings both ways through their VIPs.
    const std::string pingsMissing = online ? net.pingShortfall(0, 1, 5, kLoginMs) : std::string();
    stopProcess(dumpcap.pid, 5000);
    if (!online || !pingsMissing.empty()) {
        std::cerr << "qubrix-junk-bench: " << pingsMissing << "\n";
        net.teardown(keep);
        return 1;
    }
    const std::string nodeAddr = net.nodeAddress(0), aliceAddr = QtnLab::addressOf(net.machine(0).host);
    struct Target {
        const char* name;
        std::string address;  // of its datagrams
        std::string log;
        std::string dst;       // address:port the junk goes to
        std::string file;      // the originals
        std::size_t originals = 0;
    };
    std::vector<Target> targets = {{"operator node", nodeAddr, net.nodeLog(0), "", work + "/to-node.bin"},
                                   {"daemon", aliceAddr, net.daemonLog(0), "", work + "/to-daemon.bin"}};
    const std::vector<Datagram> seen = readPcap(pcap);
    for (Target& t : targets) {
        std::ofstream out(t.file, std::ios::binary);
        for (const Datagram& d : seen) {
            if (d.dst.compare(0, t.address.size() + 1, t.address + ":") != 0) continue;
            t.dst = d.dst;
            const std::uint32_t n = static_cast<std::uint32_t>(d.payload.size());
            const std::uint8_t len[4] = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                         static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
            out.write(reinterpret_cast<const char*>(len), 4);
            out.write(reinterpret_cast<const char*>(d.payload.data()), static_cast<std::streamsize>(n));
            ++t.originals;
        }
        if (t.originals == 0) {
            std::cerr << "qubrix-junk-bench: no datagram to the " << t.name << " was captured\n";
            net.teardown(keep);
            return 1;
        }
    }
    const std::vector<std::string> logs = {targets[0].log, targets[1].log};
    // The anchor: the logs over the junk's time, without junk.
    const long sendMs = datagrams * 1000 / rate;
    settle(logs);
    std::vector<std::map<std::string, std::size_t>> quietBefore, quietAfter, before, after;
    for (const Target& t : targets) quietBefore.push_back(logFiles(t.log));
    sleepMs(static_cast<int>(sendMs) + kReportWindowMs);
    for (const Target& t : targets) quietAfter.push_back(logFiles(t.log));
    // The junk, to both at once.
    for (const Target& t : targets) before.push_back(logFiles(t.log));
    std::vector<Started> senders;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < targets.size(); ++i) {
        Placement where;
        where.netns = attackerNs;
        where.logPath = work + "/sender-" + std::to_string(i) + ".out";
        senders.push_back(startProgram({"/proc/self/exe", "--send", targets[i].file, "--to", targets[i].dst,
                                        "--datagrams", std::to_string(datagrams), "--rate", std::to_string(rate),
                                        "--seed", std::to_string(seed + static_cast<int>(i))},
                                       where));
    }
    int status = 0;
    for (const Started& s : senders) {
        while (isRunning(s.pid, &status)) sleepMs(50);
    }
    const double sentSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    sleepMs(kReportWindowMs);
    settle(logs);
    for (const Target& t : targets) after.push_back(logFiles(t.log));
    // What they still serve: the log-in stays, the buddies reach each other.
    const CommandResult still = net.cli(0, {"status"}, 30000);
    const std::string pingsAfter = net.pingShortfall(0, 1, 5, kLoginMs);
    std::printf("junk: %ld mutated datagrams to each of the node and the daemon, %.0f a second each (%.1f s),\n"
                "from copies of %zu and %zu datagrams of their own traffic (seed %d)\n",
                datagrams, static_cast<double>(datagrams) / sentSeconds, sentSeconds, targets[0].originals,
                targets[1].originals, seed);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const Growth quiet = growth(quietBefore[i], quietAfter[i]);
        const Growth junk = growth(before[i], after[i]);
        const double per100k = static_cast<double>(junk.bytes) * 100000.0 / static_cast<double>(datagrams);
        std::printf("%-14s log grew %9zu bytes (%zu lines), %.3f MiB per 100,000 datagrams; "
                    "anchor, no junk over %.0f s: %zu bytes (%zu lines)\n",
                    targets[i].name, junk.bytes, junk.lines, per100k / 1048576.0,
                    static_cast<double>(sendMs + kReportWindowMs) / 1000.0, quiet.bytes, quiet.lines);
        std::printf("    texts that wrote most:\n%s", junk.top.c_str());
    }
    std::printf("afterwards: `qubrix-cli status` on alice's machine exit %d; 5 pings alice -> bob %s\n", still.status,
                pingsAfter.empty() ? "answered" : "NOT answered");
    net.teardown(keep);
    if (keep) std::printf("kept: %s\n", work.c_str());
    return 0;
}
