#include "QtnTestNet.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "QtnText.h"

namespace qtn {

namespace {
// Key generation and a signature per command: seconds on a busy machine.
constexpr int kOperatorCommandMs = 120000;
// The node binds its sockets at once; this bounds a node that cannot.
constexpr int kNodeReadyMs = 60000;
constexpr int kNodeStopMs = 10000;
// `buddy list` answers at once from an online daemon; the pause between two
// asks keeps a wait from flooding the daemon's front-end agent.
constexpr int kBuddyListMs = 20000;
constexpr int kBuddyListPauseMs = 500;
// Xvfb answers its first client within a second; a page server binds at once.
constexpr int kDesktopReadyMs = 30000;
constexpr int kPageServerReadyMs = 30000;
constexpr int kDesktopStopMs = 5000;
// Display numbers tried for the machines' desktops: above those of people's
// sessions and of the usual xvfb-run (:99).
constexpr int kFirstDisplay = 160;
constexpr int kDisplayTries = 200;
// What the node writes to its log once it serves on the overlay.
constexpr const char* kNodeServingLine = "qubrix-operator serving network";

}  // namespace

std::string randomPassword() {
    std::ifstream rnd("/dev/urandom", std::ios::binary);
    static const char kChars[] = "abcdefghijkmnpqrstuvwxyz23456789";
    std::string pw;
    for (int i = 0; i < 16; ++i) pw += kChars[static_cast<unsigned char>(rnd.get()) % (sizeof kChars - 1)];
    return pw;
}

std::string lastLines(const std::string& path, int n) {
    std::string text = readTextFile(path);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::size_t pos = text.size();
    for (int i = 0; i < n && pos != std::string::npos && pos > 0; ++i) pos = text.rfind('\n', pos - 1);
    return pos == std::string::npos || pos == 0 ? text : text.substr(pos + 1);
}

QtnTestNet::QtnTestNet(const std::string& work, const std::string& operatorPath, const std::string& cliPath, Say say)
    : mWork(work),
      mOperatorPath(operatorPath),
      mCliPath(cliPath),
      mSay(std::move(say)),
      mLab("qt" + std::to_string(::getpid())) {}

QtnTestNet::~QtnTestNet() {
    if (!mTornDown) teardown(true);
}

bool QtnTestNet::wire(const std::vector<std::string>& users, int nodes) {
    if (nodes < 1 || nodes + static_cast<int>(users.size()) > kMaxHosts) {
        mWhy = "no room on the bridge for " + std::to_string(nodes) + " nodes and " + std::to_string(users.size()) +
               " machines";
        return false;
    }
    if (!mLab.open()) {
        mWhy = "namespaces are not available (" + mLab.why() + ")";
        return false;
    }
    for (int k = 0; k < nodes; ++k) {
        Node n;
        n.host = kOperatorHost + k;
        n.ns = mLab.addHost(n.host, k == 0 ? std::string("op") : "op" + std::to_string(k + 1));
        if (n.ns.empty()) break;
        mNodes.push_back(n);
    }
    for (std::size_t i = 0; i < users.size(); ++i) {
        Machine m;
        m.user = users[i];
        m.host = kOperatorHost + nodes + static_cast<int>(i);
        m.ns = mLab.addHost(m.host, "m" + std::to_string(i + 1));
        m.dir = mWork + "/" + m.user;
        if (m.ns.empty()) break;
        mMachines.push_back(m);
    }
    if (mNodes.size() != static_cast<std::size_t>(nodes) || mMachines.size() != users.size()) {
        mWhy = "cannot wire the namespaces (" + mLab.why() + ")";
        return false;
    }
    // Every machine talks with every node at its log-in: those pairs need no
    // dynamic neighbour entries, which all namespaces of this host share.
    std::vector<int> servers;
    for (const Node& n : mNodes) servers.push_back(n.host);
    if (!mLab.pinNeighbours(servers)) {
        mWhy = "cannot wire the namespaces (" + mLab.why() + ")";
        return false;
    }
    return true;
}

CommandResult QtnTestNet::operatorCommand(const std::vector<std::string>& args, const std::string& input,
                                          std::size_t k) const {
    // In the node's namespace: a shared store is reached over the bridge.
    std::vector<std::string> argv;
    if (k < mNodes.size() && !mNodes[k].ns.empty()) argv = {"ip", "netns", "exec", mNodes[k].ns};
    argv.push_back(mOperatorPath);
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--dir");
    argv.push_back(operatorDir(k));
    return runCommand(argv, input, kOperatorCommandMs);
}

namespace {
// The node's host HIT from init's output: "...; node HIT <32 hex digits> ..."
// for a new network, "node <32 hex digits> of network ..." for a joined node.
std::string hitFromInit(const std::string& output) {
    for (const char* before : {"node HIT ", "node "}) {
        const std::string tag = before;
        for (std::size_t at = output.find(tag); at != std::string::npos; at = output.find(tag, at + 1)) {
            const std::string hit = output.substr(at + tag.size(), 32);
            if (hit.size() == 32 && hit.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) return hit;
        }
    }
    return std::string();
}
}  // namespace

bool QtnTestNet::makeOperator(const std::vector<std::string>& passwords, const std::vector<std::string>& news) {
    if (mNodes.empty()) {
        mWhy = "no node wired";
        return false;
    }
    std::vector<std::string> init = {"init",       "--network", kNetwork, "--address", nodeAddress(0), "--udp-port",
                                     std::to_string(kUdpPort), "--key-bits", "1024", "--vip-pool", kVipPool};
    if (!mStoreFile.empty()) init.insert(init.end(), {"--store-file", mStoreFile});
    if (mNodes.size() > 1 && mStoreFile.empty()) {
        mWhy = "several nodes need a shared store";
        return false;
    }
    CommandResult r = operatorCommand(init, "");
    if (r.status != 0) {
        mWhy = "qubrix-operator init: " + r.output;
        return false;
    }
    mNodes[0].hit = hitFromInit(r.output);
    if (mNodes[0].hit.empty()) {
        mWhy = "qubrix-operator init named no node HIT: " + r.output;
        return false;
    }
    for (std::size_t i = 0; i < mMachines.size() && i < passwords.size(); ++i) {
        r = operatorCommand({"add-user", mMachines[i].user}, passwords[i] + "\n");
        if (r.status != 0) {
            mWhy = "qubrix-operator add-user " + mMachines[i].user + ": " + r.output;
            return false;
        }
        // "account 'USER.NETWORK' added, HIT <32 hex digits>"
        const std::size_t at = r.output.find("added, HIT ");
        if (at != std::string::npos) mMachines[i].userHit = r.output.substr(at + 11, 32);
    }
    for (const std::string& item : news) {
        r = operatorCommand({"news", item}, "");
        if (r.status != 0) {
            mWhy = "qubrix-operator news: " + r.output;
            return false;
        }
    }
    for (std::size_t k = 1; k < mNodes.size(); ++k) {
        if (!joinNode(k)) return false;
    }
    return true;
}

bool QtnTestNet::joinNode(std::size_t k) {
    // A node of the same network: its own host identity and address, the
    // network's identity and the store taken from the first node.
    const CommandResult r = operatorCommand({"init", "--join", operatorDir(0), "--address", nodeAddress(k),
                                             "--udp-port", std::to_string(kUdpPort), "--key-bits", "1024",
                                             "--store-file", mStoreFile},
                                            "", k);
    mNodes[k].hit = hitFromInit(r.output);
    if (r.status != 0 || mNodes[k].hit.empty()) {
        mWhy = "qubrix-operator init --join (node " + std::to_string(k + 1) + "): " + r.output;
        return false;
    }
    return true;
}

bool QtnTestNet::startNode(const std::vector<std::string>& extraArgs) {
    for (std::size_t k = 0; k < mNodes.size(); ++k) {
        if (!startNodeAt(k, extraArgs)) return false;
    }
    if (mNodes.size() < 2) return !mNodes.empty();
    // A running node rewrites its domain files once it sees the others in
    // the shared registry; the machines copy the first node's, which must
    // name every node by then.
    const std::string midcfg = operatorDir(0) + "/domains/" + kNetwork + "/midcfg.xml";
    const long long end = nowMs() + kNodeReadyMs;
    for (;;) {
        const std::string text = readTextFile(midcfg);
        std::size_t named = 0;
        for (std::size_t k = 0; k < mNodes.size(); ++k)
            named += text.find("<ip>" + nodeAddress(k) + "</ip>") != std::string::npos ? 1 : 0;
        if (named == mNodes.size()) return true;
        if (nowMs() >= end || stopRequested()) break;
        sleepMs(100);
    }
    mWhy = "the first node's domain files do not name every node: " + midcfg;
    return false;
}

bool QtnTestNet::startNodeAt(std::size_t k, const std::vector<std::string>& extraArgs) {
    Node& node = mNodes.at(k);
    const std::string dir = operatorDir(k);
    Placement where;
    where.netns = node.ns;
    where.env = {"HOME=" + dir, "LANG=C"};
    where.logPath = dir + "/run.out";
    const std::string log = nodeLog(k);
    const std::size_t before = readTextFile(log).size();
    std::vector<std::string> argv = {mOperatorPath, "run", "--dir", dir, "--auto-certify"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    // A log level that hides the serving line: its UDP socket says it serves
    // (the node's own view of its namespace's sockets, read without a process).
    char portHex[8];
    std::snprintf(portHex, sizeof portHex, ":%04X ", static_cast<unsigned>(kUdpPort));
    const auto bound = [&node, &portHex] {
        return readTextFile("/proc/" + std::to_string(node.proc.pid) + "/net/udp").find(portHex) != std::string::npos;
    };
    node.proc = startProgram(argv, where);
    if (node.proc.pid <= 0) {
        mWhy = "cannot start the operator node";
        return false;
    }
    const long long end = nowMs() + kNodeReadyMs;
    while (nowMs() < end && !stopRequested()) {
        if (!isRunning(node.proc.pid)) {
            mWhy = "the operator node ended: " + lastLines(where.logPath, 5);
            return false;
        }
        const std::string text = readTextFile(log);
        if (text.size() > before && text.find(kNodeServingLine, before) != std::string::npos) return true;
        if (!extraArgs.empty() && bound()) return true;
        sleepMs(50);
    }
    mWhy = "the operator node did not start serving; its log: " + log;
    return false;
}

void QtnTestNet::stopNode() {
    for (std::size_t k = 0; k < mNodes.size(); ++k) stopNodeAt(k);
}

void QtnTestNet::stopNodeAt(std::size_t k) {
    stopProcess(mNodes.at(k).proc.pid, kNodeStopMs);
    mNodes[k].proc.pid = -1;
}

void QtnTestNet::killNodeAt(std::size_t k) {
    killNow(mNodes.at(k).proc.pid);
    mNodes[k].proc.pid = -1;
}

std::string QtnTestNet::domainDirOf(std::size_t i) const {
    return mMachines.at(i).dir + "/bin/networks/" + kNetwork;
}

bool QtnTestNet::setUpMachine(std::size_t i) {
    Machine& m = mMachines.at(i);
    const std::string bin = m.dir + "/bin", domain = domainDirOf(i);
    const std::string cliDir = mCliPath.substr(0, mCliPath.rfind('/'));
    // Each machine is an installation of its own: the front end launches the
    // daemon from its own directory, which holds the network's directory.
    if (!makeDir(m.dir, 0755) || !makeDir(bin, 0755) || !makeDir(bin + "/networks", 0755) ||
        !makeDir(domain, 0755) || !makeDir(m.dir + "/home", 0700) ||
        !copyExecutable(mCliPath, bin + "/qubrix-cli") || !copyExecutable(cliDir + "/qubrix", bin + "/qubrix")) {
        mWhy = "cannot make the machine's installation in " + m.dir;
        return false;
    }
    if (mHasVif && !placeVifHelpers(bin)) {
        mWhy = "cannot place the TAP helpers in " + bin;
        return false;
    }
    if (!placeAppPrograms(bin, cliDir)) {
        mWhy = "cannot place the app programs in " + bin;
        return false;
    }
    const std::string opDomain = operatorDir() + "/domains/" + kNetwork;
    std::string midcfg = readTextFile(opDomain + "/midcfg.xml");
    if (mHasVif) midcfg = machineMidcfg(i, midcfg);
    if (midcfg.empty() || !writeTextFile(domain + "/midcfg.xml", midcfg, 0644) ||
        !writeTextFile(domain + "/news-publisher", readTextFile(opDomain + "/news-publisher"), 0644)) {
        mWhy = "cannot copy the network's directory to " + domain;
        return false;
    }
    // The account service's address and authority, as an installation gets
    // them with the network's directory (absent when init made no service).
    for (const char* name : {"account-service", "account-ca.pem"}) {
        const std::string text = readTextFile(opDomain + "/" + name);
        if (!text.empty() && !writeTextFile(domain + "/" + name, text, 0644)) {
            mWhy = "cannot copy " + std::string(name) + " to " + domain;
            return false;
        }
    }
    m.init = startMachineInit(m.ns);
    if (m.init.pid <= 0) {
        mWhy = "cannot make the namespaces of " + m.user + "'s machine";
        return false;
    }
    return true;
}

std::string QtnTestNet::vipOf(int host) { return "203.0.113." + std::to_string(10 + host); }

bool QtnTestNet::setVif(const VifSetup& vif) {
    mVif = vif;
    mHasVif = true;
    for (Machine& m : mMachines) {
        if (!makeDir(m.dir, 0755)) {
            mWhy = "cannot make " + m.dir;
            return false;
        }
        const CommandResult r = runCommand({vif.keyTool, m.dir + "/machine-key.xml"}, "", kOperatorCommandMs);
        m.hit = r.output.substr(0, r.output.find('\n'));
        if (r.status != 0 || m.hit.size() != 32) {
            mWhy = "cannot make the machine key of " + m.user + ": " + r.output;
            return false;
        }
        // Certified ahead, as an installed machine is: a base exchange that
        // starts before the machine fetched its certificate is refused.
        const CommandResult c =
            operatorCommand({"certify", m.hit, "--out", m.dir + "/machine-cert.xml"}, "");
        if (c.status != 0) {
            mWhy = "qubrix-operator certify " + m.hit + ": " + c.output;
            return false;
        }
        m.vip = vif.configuredVips ? vipOf(m.host) : std::string();
    }
    return true;
}

bool QtnTestNet::installTapHelpers(const std::string& bin, const std::string& tapTool, const std::string& tapTo,
                                   const std::string& dhcpHelper) {
    const std::string helperDir = dhcpHelper.substr(0, dhcpHelper.rfind('/'));
    // The configured VIPs' range and the node's DHCP pool, each a line as an
    // administrator adds them: an address takes exactly its range's netmask.
    const std::string ranges = "203.0.113.0/" + std::to_string(kVipPrefix) + "\n" + kVipPool + "\n";
    return installSetuidRoot(tapTool, tapTo) && installSetuidRoot(dhcpHelper, bin + "/qubrix-dhcpc") &&
           writeTextFile(bin + "/qubrix-dhcpc-script", readTextFile(helperDir + "/qubrix-dhcpc-script"), 0755) &&
           writeTextFile(bin + "/vip-ranges", ranges, 0644);
}

bool QtnTestNet::placeVifHelpers(const std::string& bin) const {
    std::string tapTo = bin + "/qubrix-tap-config";
    if (!mVif.tapWrapper.empty()) {
        if (!copyExecutable(mVif.tapWrapper, tapTo)) return false;
        tapTo += ".real";
    }
    return installTapHelpers(bin, mVif.tapTool, tapTo, mVif.dhcpHelper);
}

std::string QtnTestNet::machineMidcfg(std::size_t i, const std::string& operatorMidcfg) const {
    // The operator's file names no key (each daemon would make a new one at
    // every start) and no buddy; the machine's own key and its buddies, the
    // other machines of the network, go in here.
    static const std::string kMid = "<mid role=\"client\" alg=\"RSA\" bits=\"1024\"/>";
    static const std::string kVif = "<vif>";
    std::string x = operatorMidcfg;
    const std::size_t mid = x.find(kMid);
    const std::size_t vif = x.find(kVif);
    if (mid == std::string::npos || vif == std::string::npos) return std::string();
    const std::string dir = mMachines.at(i).dir;
    std::string own = "<mid mykey-file=\"" + dir + "/machine-key.xml\" mycert-file=\"" + dir +
                      "/machine-cert.xml\"/>\n      <buddy-list>\n";
    for (std::size_t j = 0; j < mMachines.size(); ++j) {
        if (j == i || i >= mVif.buddies || j >= mVif.buddies) continue;
        const Machine& b = mMachines[j];
        own += "        <buddy" + (b.vip.empty() ? std::string() : " vip=\"" + b.vip + "\"") + ">" + b.hit + "</buddy>\n";
    }
    own += "      </buddy-list>";
    x.replace(mid, kMid.size(), own);
    const Machine& m = mMachines.at(i);
    std::string attrs;
    if (!m.vip.empty()) attrs += " ip=\"" + m.vip + "/" + std::to_string(kVipPrefix) + "\"";
    if (mVif.mtu > 0) attrs += " mtu=\"" + std::to_string(mVif.mtu) + "\"";
    x.replace(vif, kVif.size(), "<vif" + attrs + ">");
    return x;
}

CommandResult QtnTestNet::inMachineNet(std::size_t i, const std::vector<std::string>& argv, int deadlineMs) const {
    std::vector<std::string> all = {"ip", "netns", "exec", mMachines.at(i).ns};
    all.insert(all.end(), argv.begin(), argv.end());
    return runCommand(all, "", deadlineMs);
}

std::vector<double> QtnTestNet::ping(std::size_t i, const std::string& vip, int count, int deadlineMs,
                                     std::string* output) const {
    // -w: ping keeps asking until count replies came or the deadline passed,
    // so the first requests may wait for the buddies' association.
    const int seconds = deadlineMs / 1000 > 0 ? deadlineMs / 1000 : 1;
    const CommandResult r = inMachineNet(
        i, {"ping", "-n", "-c", std::to_string(count), "-i", "0.5", "-w", std::to_string(seconds), vip},
        deadlineMs + 10000);
    if (output) *output = r.output;
    return pingTimesMs(r.output);
}

Started QtnTestNet::startInMachine(std::size_t i, const std::vector<std::string>& argv, bool terminal, bool stdinPipe,
                                   const std::string& logPath) {
    const Machine& m = mMachines.at(i);
    Placement where;
    where.machineInit = m.init.pid;
    where.terminal = terminal;
    where.stdinPipe = stdinPipe;
    where.logPath = logPath;
    const std::string home = m.unixUser.empty() ? m.dir + "/home" : m.unixHome;
    where.env = {"HOME=" + home, "QUBRIX_NETWORK=" + std::string(kNetwork), "LANG=C",
                 // The installation's own programs first (the app wrappers
                 // shadow Debian's viewer, as an installed front end's do).
                 "PATH=" + m.dir + "/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
    if (!m.display.empty()) where.env.push_back("DISPLAY=" + m.display);
    where.env.insert(where.env.end(), m.env.begin(), m.env.end());
    if (m.unixUser.empty()) return startProgram(argv, where);
    // As that user logs in at a shell: their own ids and groups.
    std::vector<std::string> asUser = {"setpriv", "--reuid=" + m.unixUser, "--regid=" + m.unixUser, "--init-groups",
                                       "--"};
    asUser.insert(asUser.end(), argv.begin(), argv.end());
    return startProgram(asUser, where);
}

CommandResult QtnTestNet::cli(std::size_t i, const std::vector<std::string>& args, int deadlineMs) {
    const Machine& m = mMachines.at(i);
    static int runs = 0;
    std::vector<std::string> argv = {m.dir + "/bin/qubrix-cli"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runInMachine(i, argv, m.dir + "/cli-" + std::to_string(++runs) + ".out", deadlineMs);
}

CommandResult QtnTestNet::runInMachine(std::size_t i, const std::vector<std::string>& argv, const std::string& out,
                                       int deadlineMs) {
    CommandResult r;
    const Started run = startInMachine(i, argv, false, false, out);
    if (run.pid <= 0) return r;
    const long long end = nowMs() + deadlineMs;
    int status = -1;
    bool running = true;
    while ((running = isRunning(run.pid, &status)) && nowMs() < end) sleepMs(20);
    if (running) {
        stopProcess(run.pid, 1000);
        status = -1;
    }
    r.status = status;
    r.output = readTextFile(out);
    return r;
}

std::string QtnTestNet::pingShortfall(std::size_t i, std::size_t j, int count, int deadlineMs) {
    std::string out;
    const std::string vip = currentVip(j);
    // Requests held while the base exchange runs are answered together:
    // there may be more replies than asked for.
    if (static_cast<int>(ping(i, vip, count, deadlineMs, &out).size()) >= count) return std::string();
    return mMachines.at(i).user + " -> " + vip + "\n" + out + "\n" + lastLines(daemonLog(i), 40);
}

std::vector<ListedBuddy> QtnTestNet::buddyList(std::size_t i, std::string* output) {
    const CommandResult r = cli(i, {"buddy", "list"}, kBuddyListMs);
    std::vector<ListedBuddy> users;
    if (output) *output = r.output;
    if (r.status != 0 || !readBuddyList(r.output, users)) users.clear();
    return users;
}

bool QtnTestNet::waitBuddyList(std::size_t i, const std::function<bool(const std::vector<ListedBuddy>&)>& want,
                               int ms, std::string& seen) {
    const long long end = nowMs() + ms;
    for (;;) {
        const std::vector<ListedBuddy> users = buddyList(i, &seen);
        if (!users.empty() && want(users)) return true;
        if (nowMs() >= end || stopRequested()) return false;
        sleepMs(kBuddyListPauseMs);
    }
}

struct QtnTestNet::LoginRun {
    std::size_t machine = 0;
    std::string password;
    Started cli;
    LoginResult r;
    std::string pending;
    bool passwordSent = false;
    long long endMs = 0;
};

bool QtnTestNet::stepLogin(LoginRun& run, int waitMs, const std::function<void(const std::string&)>& onLine) {
    LoginResult& r = run.r;
    if (nowMs() >= run.endMs || stopRequested()) return false;
    const std::size_t before = r.transcript.size();
    const bool open = readAvailable(run.cli.ptyFd, r.transcript, waitMs);
    run.pending += r.transcript.substr(before);
    // The password goes in only after the prompt: the terminal echoes
    // nothing then, so no transcript holds it.
    if (!run.passwordSent && r.transcript.find("Enter password for ") != std::string::npos) {
        writeAll(run.cli.ptyFd, run.password + "\n");
        run.passwordSent = true;
    }
    std::size_t nl;
    while ((nl = run.pending.find('\n')) != std::string::npos) {
        const std::string text = run.pending.substr(0, nl);
        run.pending.erase(0, nl + 1);
        const CliLine line = classifyCliLine(text);
        switch (line.step) {
            case CliStep::Joined:
                r.joined = true;
                r.joinedMs = nowMs();
                break;
            case CliStep::LoggedIn:
                r.loggedIn = true;
                r.loggedInMs = nowMs();
                break;
            case CliStep::Pairing: r.pairing = true; break;
            case CliStep::Online:
                r.online = true;
                r.vips = line.text;
                break;
            case CliStep::Notice: r.news.push_back(line.text); break;
            case CliStep::NoInterface:
                r.noInterface = true;
                r.reply = line.text;
                break;
            case CliStep::Reply: r.reply = line.text; break;
            default: break;
        }
        if (onLine) onLine(text);
    }
    if (!open && !isRunning(run.cli.pid, &r.status)) {
        run.cli.pid = -1;  // reaped: its number is no longer ours
        return false;
    }
    if (!open && waitMs > 0) sleepMs(20);
    return true;
}

void QtnTestNet::finishLogin(LoginRun& run) {
    LoginResult& r = run.r;
    const Machine& m = mMachines.at(run.machine);
    closeFd(run.cli.ptyFd);
    if (run.cli.pid > 0 && isRunning(run.cli.pid, &r.status)) {
        stopProcess(run.cli.pid, 2000);
        r.status = -1;
    }
    r.endMs = nowMs();
    if (r.online && m.vip.empty()) mMachines.at(run.machine).dhcpVip = r.vips;
    std::ofstream(m.dir + "/cli-start.out", std::ios::app) << r.transcript;
}

LoginResult QtnTestNet::logIn(std::size_t i, const std::string& password, int deadlineMs,
                              const std::function<void(const std::string&)>& onLine, const std::string& asUser,
                              const std::string& location) {
    const Machine& m = mMachines.at(i);
    LoginRun run;
    run.machine = i;
    run.password = password;
    run.r.startMs = nowMs();
    run.endMs = run.r.startMs + deadlineMs;
    std::vector<std::string> argv = {m.dir + "/bin/qubrix-cli", "start", asUser.empty() ? m.user : asUser};
    if (!location.empty()) argv.push_back(location);
    run.cli = startInMachine(i, argv, true, false, "");
    if (run.cli.pid <= 0) {
        run.r.reply = "cannot start qubrix-cli";
        return run.r;
    }
    while (stepLogin(run, 100, onLine)) {
    }
    finishLogin(run);
    return run.r;
}

std::vector<LoginResult> QtnTestNet::logInMany(const std::vector<std::size_t>& machines,
                                               const std::vector<std::string>& passwords, int deadlineMs,
                                               bool answerWhileStarting) {
    std::vector<LoginRun> runs(machines.size());
    std::vector<bool> live(machines.size(), false);
    for (std::size_t j = 0; j < machines.size(); ++j) {
        for (std::size_t k = 0; answerWhileStarting && k < j; ++k) {
            if (live[k] && !stepLogin(runs[k], 0, nullptr)) {
                live[k] = false;
                finishLogin(runs[k]);
            }
        }
        LoginRun& run = runs[j];
        const Machine& m = mMachines.at(machines[j]);
        run.machine = machines[j];
        run.password = j < passwords.size() ? passwords[j] : std::string();
        run.r.startMs = nowMs();
        run.endMs = run.r.startMs + deadlineMs;
        run.cli = startInMachine(run.machine, {m.dir + "/bin/qubrix-cli", "start", m.user}, true, false, "");
        live[j] = run.cli.pid > 0;
        if (!live[j]) run.r.reply = "cannot start qubrix-cli";
    }
    for (std::size_t left = std::count(live.begin(), live.end(), true); left > 0;) {
        bool moved = false;
        for (std::size_t j = 0; j < runs.size(); ++j) {
            if (!live[j]) continue;
            const std::size_t before = runs[j].r.transcript.size();
            if (!stepLogin(runs[j], 0, nullptr)) {
                live[j] = false;
                --left;
                finishLogin(runs[j]);
            }
            moved = moved || runs[j].r.transcript.size() != before;
        }
        // Nothing new on any terminal: a short pause instead of a busy loop.
        if (!moved && left > 0) sleepMs(2);
    }
    std::vector<LoginResult> results;
    for (LoginRun& run : runs) results.push_back(std::move(run.r));
    return results;
}

bool QtnTestNet::machineIdle(std::size_t i, int ms) {
    const pid_t init = mMachines.at(i).init.pid;
    const long long end = nowMs() + ms;
    while (!processesInMachine(init).empty()) {
        if (nowMs() >= end) return false;
        sleepMs(50);
    }
    return true;
}

void QtnTestNet::logOut(std::size_t i, int ms) {
    if (machineIdle(i, 0)) return;
    const Machine& m = mMachines.at(i);
    say(m.user, "logging " + m.user + " out: qubrix-cli stop");
    const Started stop = startInMachine(i, {m.dir + "/bin/qubrix-cli", "stop"}, false, false, m.dir + "/cli-stop.out");
    machineIdle(i, ms);
    stopProcess(stop.pid, 1000);
}

void QtnTestNet::logOutAll(int ms) {
    std::vector<Started> stops;
    for (std::size_t i = 0; i < mMachines.size(); ++i) {
        if (machineIdle(i, 0)) continue;
        const Machine& m = mMachines[i];
        stops.push_back(
            startInMachine(i, {m.dir + "/bin/qubrix-cli", "stop"}, false, false, m.dir + "/cli-stop.out"));
    }
    const long long end = nowMs() + ms;
    for (std::size_t i = 0; i < mMachines.size(); ++i)
        machineIdle(i, static_cast<int>(std::max<long long>(0, end - nowMs())));
    for (Started& s : stops) stopProcess(s.pid, 1000);
}

bool QtnTestNet::teardown(bool keep) {
    mTornDown = true;
    for (Machine& m : mMachines) {
        stopServices(m);
        if (m.init.pid <= 0) continue;
        // Ending the machine's first process ends whatever still runs in it.
        closeFd(m.init.inFd);
        const long long end = nowMs() + 5000;
        while (nowMs() < end && isRunning(m.init.pid)) sleepMs(20);
        stopProcess(m.init.pid, 1000);
        m.init.pid = -1;
    }
    stopNode();
    mLab.teardown();
    bool clean = QtnLab::namespacesWithPrefix(mLab.prefix()).empty();
    // What a machine's first process left is killed by the kernel as it
    // ends, but on a busy host the last of them take a moment to go.
    const long long gone = nowMs() + 5000;
    while (nowMs() < gone && !processesMentioning(mWork).empty()) sleepMs(20);
    for (pid_t pid : processesMentioning(mWork)) {
        clean = false;
        say("network", "process " + std::to_string(pid) + " still runs");
    }
    if (!keep) clean = removeTree(mWork) && clean;
    return clean;
}

const std::vector<std::string>& QtnTestNet::appPrograms() {
    static const std::vector<std::string> kPrograms = {"vncserver", "vncviewer", "qbxapp-proxy-socks",
                                                       "qbxapp-proxy-browser"};
    return kPrograms;
}

bool QtnTestNet::placeAppPrograms(const std::string& bin, const std::string& daemonDir) const {
    // The directories a test names come first: they hold its chosen
    // programs, the daemon's own directory those the build placed there.
    std::vector<std::string> dirs = mAppsDirs;
    dirs.push_back(daemonDir);
    for (const std::string& program : appPrograms()) {
        for (const std::string& dir : dirs) {
            const std::string from = dir + "/" + program;
            if (!isExecutableFile(from)) continue;
            if (!copyExecutable(from, bin + "/" + program)) return false;
            break;
        }
    }
    // The browser launcher's profile template and theme, beside it.
    for (const char* res : {"user.js.tmpl", "lightweighttheme-header", "lightweighttheme-footer"}) {
        for (const std::string& dir : dirs) {
            const std::string text = readTextFile(dir + "/" + res);
            if (text.empty()) continue;
            if (!writeTextFile(bin + "/" + res, text, 0644)) return false;
            break;
        }
    }
    return true;
}

namespace {
// Whether X display n's lock file names the server pid (Xvfb writes its pid there).
bool xLockHeldBy(int n, pid_t pid) {
    std::istringstream in(readTextFile("/tmp/.X" + std::to_string(n) + "-lock"));
    long holder = 0;
    return static_cast<bool>(in >> holder) && holder == static_cast<long>(pid);
}
}  // namespace

bool QtnTestNet::desktopAvailable() {
    return isExecutableFile("/usr/bin/Xvfb") && isExecutableFile("/usr/bin/xdpyinfo");
}

bool QtnTestNet::startDesktop(std::size_t i, int width, int height) {
    Machine& m = mMachines.at(i);
    if (!desktopAvailable()) {
        mWhy = "Xvfb or xdpyinfo is not installed (Debian packages xvfb, x11-utils)";
        return false;
    }
    if (m.init.pid <= 0 || !m.display.empty()) {
        mWhy = "machine " + m.user + " is not set up, or has a desktop already";
        return false;
    }
    // A display number of our choosing: Xvfb's own choice (-displayfd) takes
    // no lock file and looks only at its network namespace's sockets, so
    // every machine would get :0 and share one socket file in /tmp. With a
    // number given, Xvfb holds /tmp/.X<N>-lock and ends at once when another
    // server of the host holds it; then the next number is tried.
    const std::string log = m.dir + "/xvfb.out";
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    for (int n = kFirstDisplay; n < kFirstDisplay + kDisplayTries; ++n) {
        const std::string display = ":" + std::to_string(n);
        if (!readTextFile("/tmp/.X" + std::to_string(n) + "-lock").empty()) continue;
        // Only in the machine's network namespace, not its process namespace:
        // the lock file's pid must mean the same to every X server of the
        // host, and the machine counts as idle once its own programs ended.
        // -noreset: a server that resets when its last client leaves refuses
        // the clients that connect meanwhile (a GUI then never shows).
        m.desktop = startService(i, {"Xvfb", display, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, log);
        if (m.desktop.pid <= 0) {
            mWhy = "cannot start Xvfb in " + m.user + "'s machine";
            return false;
        }
        const long long end = nowMs() + kDesktopReadyMs;
        while (nowMs() < end && isRunning(m.desktop.pid)) {
            if (inMachineNet(i, {"xdpyinfo", "-display", display}, kDesktopReadyMs).status == 0) {
                // The answer may come from another test's server that holds
                // the number (its socket file in /tmp is everyone's): only
                // ours if the lock file names our server.
                if (!xLockHeldBy(n, m.desktop.pid)) break;
                m.display = display;
                say(m.user, "desktop " + display + " (" + screen + ")");
                return true;
            }
            sleepMs(100);
        }
        if (isRunning(m.desktop.pid) && xLockHeldBy(n, m.desktop.pid)) break;  // runs, but never answered
        if (isRunning(m.desktop.pid)) stopProcess(m.desktop.pid, 1000);
        // Ended and reaped: its pid is no longer ours to stop.
        m.services.erase(std::remove(m.services.begin(), m.services.end(), m.desktop.pid), m.services.end());
        m.desktop.pid = -1;
    }
    mWhy = "Xvfb did not start in " + m.user + "'s machine: " + lastLines(log, 5);
    stopServices(m);
    return false;
}

CommandResult QtnTestNet::onDesktop(std::size_t i, const std::vector<std::string>& argv, int deadlineMs) {
    static int runs = 0;
    return runInMachine(i, argv, mMachines.at(i).dir + "/desktop-" + std::to_string(++runs) + ".out", deadlineMs);
}

bool QtnTestNet::startPageServer(std::size_t i, const std::string& address, int port, const std::string& dir,
                                 const std::string& logPath) {
    const Started pages = startService(
        i, {"python3", "-m", "http.server", std::to_string(port), "--bind", address, "--directory", dir}, logPath);
    if (pages.pid <= 0) {
        mWhy = "cannot start python3 in " + mMachines.at(i).user + "'s machine";
        return false;
    }
    const std::string url = "http://" + address + ":" + std::to_string(port) + "/";
    const long long end = nowMs() + kPageServerReadyMs;
    while (nowMs() < end && isRunning(pages.pid)) {
        if (inMachineNet(i, {"curl", "-sS", "-o", "/dev/null", "--max-time", "5", url}, 10000).status == 0) return true;
        sleepMs(100);
    }
    mWhy = "the page server at " + url + " did not answer: " + lastLines(logPath, 5);
    return false;
}

Started QtnTestNet::startService(std::size_t i, const std::vector<std::string>& argv, const std::string& logPath) {
    Machine& m = mMachines.at(i);
    Placement where;
    where.netns = m.ns;
    where.logPath = logPath;
    where.env = {"HOME=" + m.dir + "/home", "LANG=C"};
    const Started s = startProgram(argv, where);
    if (s.pid > 0) m.services.push_back(s.pid);
    return s;
}

void QtnTestNet::stopServices(Machine& m) {
    // Told to stop, an X server removes its lock file and socket, which
    // other X servers of the host would otherwise have to skip.
    for (pid_t pid : m.services) stopProcess(pid, kDesktopStopMs);
    m.services.clear();
    m.desktop.pid = -1;
    m.display.clear();
}

std::vector<std::string> QtnTestNet::programsInMachine(std::size_t i) const {
    std::vector<std::string> names;
    for (pid_t pid : processesInMachine(mMachines.at(i).init.pid)) {
        std::string comm = readTextFile("/proc/" + std::to_string(pid) + "/comm");
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (!comm.empty()) names.push_back(comm);
    }
    return names;
}

}  // namespace qtn
