/*
 * Brings up a tinc tunnel between the lab's two namespaces in steps that depend on their order:
 * open the lab, write each side's configuration and generate its key, exchange the host files,
 * start both daemons, then wait for a first ping. Each side keeps its files in tinc-a or tinc-b
 * under the work directory. A failed step returns false with the reason in mWhy, and what was
 * already started stays until stopLab().
 */
#include "VbTinc.h"

#include "QtnOs.h"
#include "QtnTestNet.h"
#include "QtnText.h"
#include "VbMeasure.h"

namespace qtn {

namespace {
constexpr const char* kInterface = "tbench";
constexpr int kTincPort = 655;
// RSA key generation on a busy machine.
constexpr int kTincKeyMs = 120000;
// The meta connection and the first key exchange; bounds a tunnel that never comes up.
constexpr int kTincUpMs = 60000;
}  // namespace

// A false return with mWhy still empty means a directory or file could not be written: only key
// generation sets mWhy here, and start() fills in the rest.
bool VbTinc::configure(const std::string& name, const std::string& peer, int host, const std::string& tunnelAddress,
                       const std::string& peerTunnelAddress) {
    const std::string dir = mWork + "/tinc-" + name;
    if (!makeDir(dir, 0755) || !makeDir(dir + "/hosts", 0755)) return false;
    const std::string conf = "Name = " + name + "\nMode = switch\nInterface = " + kInterface +
                             "\nAddressFamily = ipv4\nConnectTo = " + peer + "\n";
    const std::string self = "Address = " + QtnLab::addressOf(host) + "\nPort = " + std::to_string(kTincPort) +
                             "\nCipher = aes-128-cbc\nDigest = sha1\n";
    // A host route beside the underlay's /24: the tunnel's address of the peer goes through the TAP.
    const std::string up = "#!/bin/sh\nip addr add " + tunnelAddress + "/32 dev \"$INTERFACE\"\nip link set \"$INTERFACE\" up\n"
                           "ip route add " + peerTunnelAddress + "/32 dev \"$INTERFACE\"\n";
    if (!writeTextFile(dir + "/tinc.conf", conf, 0644) || !writeTextFile(dir + "/hosts/" + name, self, 0644) ||
        !writeTextFile(dir + "/tinc-up", up, 0755)) {
        return false;
    }
    // Needs the files above in place: tincd takes its Name from tinc.conf and appends the public
    // key to that name's host file, hosts/a for side a.
    const CommandResult key = runCommand({"tincd", "-c", dir, "-K", "2048"}, "", kTincKeyMs);
    if (key.status != 0) {
        mWhy = "tincd -K in " + dir + ": " + key.output;
        return false;
    }
    return true;
}

pid_t VbTinc::startDaemon(const std::string& name, const std::string& ns, const std::string& cores) {
    const std::string dir = mWork + "/tinc-" + name;
    Placement where;
    where.netns = ns;
    where.logPath = dir + "/tincd.log";
    // taskset execs tincd and -D keeps it in the foreground, so the pid stays the daemon's own for
    // CPU accounting and stopLab().
    return startProgram({"taskset", "-c", cores, "tincd", "-c", dir, "-D", "--pidfile=" + dir + "/tincd.pid"}, where)
        .pid;
}

bool VbTinc::start(const std::string& coresA, const std::string& coresB) {
    if (!openLab("tinc", "ta", "tb")) return false;
    const std::string tunnelA = "198.51.100.102";
    if (!configure("a", "b", kHostA, tunnelA, tunnelB()) || !configure("b", "a", kHostB, tunnelB(), tunnelA)) {
        if (mWhy.empty()) mWhy = "cannot write the tinc configurations in " + mWork;
        return false;
    }
    // Each side knows the other's host file: its address, cipher and public key.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"a", "b"}, {"b", "a"}}) {
        const std::string file = "/hosts/" + from;
        // Both configure() calls must be done by now, or the copy would lack the public key:
        // tinc-a/hosts/a goes to tinc-b/hosts/a, then b's the other way.
        if (!writeTextFile(mWork + "/tinc-" + to + file, readTextFile(mWork + "/tinc-" + from + file), 0644)) {
            mWhy = "cannot copy the tinc host file of " + from;
            return false;
        }
    }
    mPidA = startDaemon("a", mNsA, coresA);
    mPidB = startDaemon("b", mNsB, coresB);
    if (mPidA <= 0 || mPidB <= 0) {
        mWhy = "cannot start tincd";
        return false;
    }
    return vbTunnelUp("tincd", mNsA, tunnelB(), mPidA, mPidB, mWork + "/tinc-a/tincd.log",
                      mWork + "/tinc-b/tincd.log", kTincUpMs, &mWhy);
}

}  // namespace qtn
