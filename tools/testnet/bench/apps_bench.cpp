// The app services' figures between two real daemons on the test network,
// alice and bob buddies over their VIFs (not a test: it prints figures):
//  - the time from bob's run-app order to his front end's job, the request
//    auto-allowed by alice's access list (proxy browser: no fixed waits in
//    its exchange; the remote desktop's exchange holds two one-second waits);
//  - the app transport's throughput from bob's VIP to alice's, 5000-byte
//    payloads on a channel (appnet_vip_bench in each machine's network, on
//    its VIP beside the daemon), against iperf3 TCP between the same VIPs
//    (the raw VIF), alternating, median and range over the rounds;
//  - a download through the SOCKS server alice's machine starts for bob
//    (curl --socks5 from bob's machine), beside the same download direct.
// Usage: qubrix-apps-bench [ROUNDS] [--xport-rounds N] [--seconds S]
// (root; iperf3, danted, curl, python3).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "JprBenchArgs.h"
#include "QtnOrder.h"
#include "QtnTestNet.h"
#include "QtnText.h"
#include "VbMeasure.h"
#include "qtn_fe_driver.h"

using namespace qtn;

namespace {

const char* const kRemoteDesktop = "8081248D5EE910378A606C80870C888C";
const char* const kProxyBrowser = "8081248D5EE910378A606C80870C888B";
constexpr int kLoginMs = 150000;
constexpr int kListMs = 120000;
constexpr int kAppMs = 60000;
constexpr int kXportRounds = 3;
constexpr int kXportSeconds = 10;
// The app transport bench's receiver reports itself listening within this.
constexpr int kReceiverReadyMs = 30000;
constexpr int kPagePort = 8080;
// Large enough that the transfer, not the connection set-up, is measured.
constexpr std::size_t kDownloadBytes = 256u << 20;
enum : std::size_t { kAlice = 0, kBob = 1 };

int fail(const std::string& why) {
    std::fprintf(stderr, "qubrix-apps-bench: %s\n", why.c_str());
    return 1;
}

std::size_t jobsOf(const std::string& out, const std::string& program) {
    std::size_t n = 0;
    for (const HeardJob& j : jobsHeard(out)) n += j.program.substr(j.program.rfind('/') + 1) == program;
    return n;
}

// Milliseconds from a run-app order to the job's line, per round.
std::vector<double> runAppRounds(FrontendDriver& fe, const std::string& app, const std::string& machine,
                                 const std::string& program, int rounds) {
    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r) {
        const std::size_t before = jobsOf(fe.heard(kBob), program);
        const long long t0 = nowMs();
        fe.tell(kBob, "runapp " + app + " " + machine);
        // Looked at every 2 ms (the driver's own wait looks every 100 ms).
        bool came = false;
        while (!(came = jobsOf(fe.heard(kBob), program) > before) && nowMs() - t0 < kAppMs) sleepMs(2);
        if (!came) break;
        ms.push_back(static_cast<double>(nowMs() - t0));
    }
    return ms;
}

// "median M [min-max]" of v (not empty), with decimals places.
std::string spread(std::vector<double> v, int decimals) {
    std::sort(v.begin(), v.end());
    char out[160];
    std::snprintf(out, sizeof out, "median %.*f [%.*f-%.*f]", decimals, vbMedian(v), decimals, v.front(), decimals,
                  v.back());
    return out;
}

// One run of the app transport bench's sender from bob's machine: payload
// MB/s, 0 on failure (why says what).
double xportMBs(QtnTestNet& net, const std::string& bobVip, const std::string& aliceVip, int seconds,
                std::string& why) {
    const CommandResult r = net.inMachineNet(
        kBob, {QTN_APPNET_VIP_BENCH_PATH, "send", bobVip, aliceVip, std::to_string(seconds)},
        (seconds + 240) * 1000);
    const std::string::size_type at = r.output.find("xport ");
    if (r.status != 0 || at == std::string::npos) {
        why = r.output;
        return 0;
    }
    return std::atof(r.output.c_str() + at + 6);
}

void printRounds(const char* what, std::vector<double> ms, int rounds) {
    if (ms.empty()) {
        std::printf("%-44s no job came\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s median %.0f ms, min %.0f, max %.0f (%zu of %d rounds)\n", what, vbMedian(ms), ms.front(),
                ms.back(), ms.size(), rounds);
}

// curl's average download speed in bit/s, 0 on failure.
double downloadBits(QtnTestNet& net, const std::vector<std::string>& extra, const std::string& url) {
    std::vector<std::string> argv = {"curl", "-sS", "-o", "/dev/null", "-w", "%{speed_download}", "--max-time", "120"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    const CommandResult r = net.inMachineNet(kBob, argv, 150000);
    return r.status == 0 ? std::atof(r.output.c_str()) * 8 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 10, xportRounds = kXportRounds, xportSeconds = kXportSeconds;
    jelvan::testsupport::JprBenchArgs args("qubrix-apps-bench", "[ROUNDS] [--xport-rounds N] [--seconds S]");
    args.number("ROUNDS", rounds, 1, 1000)
        .optional()
        .number("--xport-rounds", xportRounds, 1, 1000)
        .number("--seconds", xportSeconds, 1, 3600)
        .parseOrExit(argc, argv);
    if (::geteuid() != 0) return fail("needs root (network namespaces)");
    char tmpl[] = "/tmp/qbx-apps-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return fail("cannot make a work directory");
    const std::string work = tmpl;
    QtnTestNet net(work, QTN_OPERATOR_PATH, QTN_CLI_PATH, nullptr);
    FrontendDriver fe(net, QTN_FRONTEND_PATH);
    const auto run = [&]() -> int {
        if (!net.wire({"alice", "bob"})) return fail(net.why());
        const std::vector<std::string> passwords = {randomPassword(), randomPassword()};
        if (!net.makeOperator(passwords, {})) return fail(net.why());
        QtnTestNet::VifSetup vif;
        vif.tapTool = QTN_TAP_TOOL_PATH;
        vif.dhcpHelper = QTN_DHCPC_PATH;
        vif.keyTool = QTN_MACHINE_KEY_PATH;
        vif.buddies = 0;
        if (!net.setVif(vif)) return fail(net.why());
        net.addAppsDir(QTN_APPS_DIR);
        if (!net.startNode()) return fail(net.why());
        for (std::size_t i : {kAlice, kBob}) {
            if (!net.setUpMachine(i) || !net.startDesktop(i, 800, 600)) return fail(net.why());
            if (!fe.start(i, kLoginMs) || !fe.logIn(i, passwords[i], kLoginMs)) return fail(fe.heard(i));
        }
        std::string why;
        if (!fe.makeBuddies(kAlice, kBob, kListMs, why)) return fail(why);
        const std::string bobHit = userHitOf(fe.buddyList(kAlice), "bob");
        const std::string aliceMachine =
            machineHitOf(fe.buddyList(kBob), "alice", FrontendDriver::kChumOnline);
        for (const char* app : {kRemoteDesktop, kProxyBrowser}) {
            fe.tell(kAlice, std::string("acl ") + app + " " + bobHit + " allow");
        }
        const std::size_t lists = countOf(fe.heard(kAlice), "acl-list ");
        fe.tell(kAlice, "acl-send");
        if (!fe.waitFor(kAlice, [&](const std::string& out) { return countOf(out, "acl-list ") > lists; }, kAppMs))
            return fail("alice's access list did not come back");
        // Bob's front end only tells its jobs: each round leaves its session
        // open, and no browser or viewer competes for the CPU.
        fe.tell(kBob, "jobs off");
        const std::string aliceVip = net.currentVip(kAlice), bobVip = net.currentVip(kBob);
        std::printf("qubrix-apps-bench: alice %s, bob %s, %d rounds\n", aliceVip.c_str(), bobVip.c_str(), rounds);
        printRounds("run-app to job, proxy browser (auto-allowed)",
                    runAppRounds(fe, kProxyBrowser, aliceMachine, "qbxapp-proxy-browser", rounds), rounds);
        printRounds("run-app to job, remote desktop (auto-allowed)",
                    runAppRounds(fe, kRemoteDesktop, aliceMachine, "vncviewer", 1), 1);

        // The app transport against iperf3 between the same VIPs, taking
        // turns so that both see the same load.
        const Started receiver = net.startInMachine(
            kAlice, {QTN_APPNET_VIP_BENCH_PATH, "recv", aliceVip, bobVip}, false, false, work + "/xport-recv.log");
        const long long readyBy = nowMs() + kReceiverReadyMs;
        while (readTextFile(work + "/xport-recv.log").find("listening") == std::string::npos) {
            if (receiver.pid <= 0 || !isRunning(receiver.pid) || nowMs() > readyBy)
                return fail("the app transport bench's receiver did not start: " +
                            readTextFile(work + "/xport-recv.log"));
            sleepMs(20);
        }
        VbPath path;
        path.name = "vif";
        path.a = {net.machine(kBob).ns, "0-7"};
        path.b = {net.machine(kAlice).ns, "0-7"};
        path.addressB = aliceVip;
        std::vector<double> xport, iperf, ratio;
        for (int r = 0; r < xportRounds; ++r) {
            std::string why;
            const double mbs = xportMBs(net, bobVip, aliceVip, xportSeconds, why);
            if (mbs <= 0) return fail("app transport round " + std::to_string(r + 1) + ": " + why);
            const VbSample raw = measurePath(path, xportSeconds, 5, work, nullptr);
            if (!raw.ok) return fail("iperf3 over the VIFs: " + raw.why);
            xport.push_back(mbs);
            iperf.push_back(raw.gbitPerS * 1000 / 8);
            ratio.push_back(mbs / iperf.back());
            std::printf("  round %d: app transport %.1f MB/s, iperf3 %.1f MB/s, ratio %.2f\n", r + 1, mbs,
                        iperf.back(), ratio.back());
            std::fflush(stdout);
        }
        std::printf("%-44s %s MB/s of payload (%d rounds of %d s)\n", "app transport bob -> alice, 5000-byte",
                    spread(xport, 1).c_str(), xportRounds, xportSeconds);
        std::printf("%-44s %s MB/s\n", "iperf3 TCP bob -> alice over the VIFs", spread(iperf, 1).c_str());
        std::printf("%-44s %s\n", "app transport / iperf3", spread(ratio, 2).c_str());
        const double iperfGbit = vbMedian(iperf) * 8 / 1000;

        const std::string pages = work + "/pages";
        if (!makeDir(pages, 0755) || !writeTextFile(pages + "/big", std::string(kDownloadBytes, 'q'), 0644) ||
            !net.startPageServer(kAlice, aliceVip, kPagePort, pages, work + "/pages.log"))
            return fail("cannot serve the download: " + net.why());
        std::vector<HeardJob> jobs;
        for (const HeardJob& j : jobsHeard(fe.heard(kBob)))
            if (j.program.substr(j.program.rfind('/') + 1) == "qbxapp-proxy-browser") jobs.push_back(j);
        if (jobs.empty() || jobs.back().args.size() != 2) return fail("no proxy-browser job to take the port from");
        const std::string url = "http://" + aliceVip + ":" + std::to_string(kPagePort) + "/big";
        const double direct = downloadBits(net, {}, url);
        const double socks = downloadBits(net, {"--socks5", aliceVip + ":" + jobs.back().args[1]}, url);
        std::printf("%-44s %.3f Gbit/s\n", "256 MiB download over the VIFs, direct", direct / 1e9);
        std::printf("%-44s %.3f Gbit/s (%.2f of direct%s)\n", "256 MiB download through alice's SOCKS", socks / 1e9,
                    direct > 0 ? socks / direct : 0.0,
                    (", " + std::to_string(socks / 1e9 / iperfGbit).substr(0, 4) + " of iperf3").c_str());
        std::printf("anchor: SHA-1 over 64 MiB %.3f s\n", sha1AnchorSeconds());
        return 0;
    };
    const int status = run();
    fe.exitAll(30000);
    if (!net.teardown(status != 0)) std::fprintf(stderr, "qubrix-apps-bench: left behind in %s\n", work.c_str());
    return status;
}
