/*
 * Builds a throwaway network out of Linux namespaces by running the ip command, and takes it apart
 * again. open() has to succeed before addHost(), because a host's veth peer is created inside the
 * switch namespace and joined to its bridge there. Both record a namespace as soon as it exists,
 * so teardown() also covers half-built ones, while pinNeighbours() sees only hosts that were
 * completed before the call.
 */
#include "QtnLab.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "QtnOs.h"

namespace qtn {

namespace {
// An ip command is quick; this only bounds a wedged one.
constexpr int kIpDeadlineMs = 20000;
}  // namespace

bool QtnLab::ip(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult r = runCommand(argv, input, kIpDeadlineMs);
    // The first failure wins: mWhy is not cleared afterwards, so later errors that follow from it
    // cannot hide the cause.
    if (r.status != 0 && mWhy.empty()) {
        std::string cmd;
        for (const auto& a : argv) cmd += (cmd.empty() ? "" : " ") + a;
        if (!input.empty()) {
            std::string lines = input;
            std::replace(lines.begin(), lines.end(), '\n', ';');
            cmd += " with " + lines;
        }
        mWhy = cmd + ": " + (r.output.empty() ? "exit " + std::to_string(r.status) : r.output);
        while (!mWhy.empty() && mWhy.back() == '\n') mWhy.pop_back();
    }
    return r.status == 0;
}

bool QtnLab::ipIn(const std::string& ns, const std::vector<std::string>& commands) {
    std::string input;
    for (const auto& c : commands) input += c + "\n";
    // With -batch, ip stops at the first line that fails and exits non-zero, so the order of the
    // commands matters; what ran before the failure stays in effect.
    return ip({"-n", ns, "-batch", "-"}, input);
}

bool QtnLab::open() {
    const std::string sw = mPrefix + "sw";
    if (!ip({"netns", "add", sw})) return false;
    mNamespaces.push_back(sw);
    return ipIn(sw, {"link add name br0 type bridge", "link set br0 up", "link set lo up"});
}

std::string QtnLab::addHost(int n, const std::string& label) {
    const std::string sw = mPrefix + "sw";
    const std::string ns = mPrefix + label;
    // Linux interface names hold at most 15 characters, so with a three-digit n the prefix can
    // have at most 11.
    const std::string inner = mPrefix + "i" + std::to_string(n), outer = mPrefix + "o" + std::to_string(n);
    if (!ip({"netns", "add", ns})) return std::string();
    mNamespaces.push_back(ns);
    const std::string cidr = addressOf(n) + "/24";
    const bool ok = ip({"link", "add", "name", inner, "netns", ns, "type", "veth", "peer", "name", outer, "netns", sw}) &&
                    ipIn(ns, {"link set " + inner + " name eth0", "link set eth0 address " + macOf(n),
                              "addr add " + cidr + " dev eth0", "link set eth0 up", "link set lo up"}) &&
                    ipIn(sw, {"link set " + outer + " master br0", "link set " + outer + " up"});
    if (!ok) return std::string();
    mHosts.emplace_back(n, ns);
    return ns;
}

std::string QtnLab::macOf(int n) {
    // Locally administered, the address's own bytes: known before the host exists.
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:00:c6:33:64:%02x", n & 0xff);
    return mac;
}

bool QtnLab::pinNeighbours(const std::vector<int>& servers) {
    const auto pin = [](int n) {
        return "neigh replace " + addressOf(n) + " lladdr " + macOf(n) + " dev eth0 nud permanent";
    };
    std::map<std::string, std::vector<std::string>> commands;  // per namespace, one ip each
    for (int server : servers) {
        const auto at = std::find_if(mHosts.begin(), mHosts.end(), [&](const auto& h) { return h.first == server; });
        if (at == mHosts.end()) continue;
        for (const auto& [n, ns] : mHosts) {
            if (n == server) continue;
            commands[ns].push_back(pin(server));
            // When both ends are servers the pair comes up twice; replace accepts the repeat where
            // add would fail.
            commands[at->second].push_back(pin(n));
        }
    }
    bool ok = true;
    // ipIn stands before ok so that one failure does not keep the other namespaces from being
    // pinned.
    for (const auto& [ns, list] : commands) ok = ipIn(ns, list) && ok;
    return ok;
}

void QtnLab::teardown() {
    for (auto it = mNamespaces.rbegin(); it != mNamespaces.rend(); ++it) {
        runCommand({"ip", "netns", "del", *it}, "", kIpDeadlineMs);
    }
    mNamespaces.clear();
    mHosts.clear();
}

std::vector<std::string> QtnLab::namespacesWithPrefix(const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream lines(runCommand({"ip", "netns", "list"}, "", kIpDeadlineMs).output);
    std::string line;
    while (std::getline(lines, line)) {
        // ip may print a name as "x (id: 0)": cutting at the first blank drops the id, and a line
        // without a blank is kept whole.
        const std::string name = line.substr(0, line.find(' '));
        if (name.rfind(prefix, 0) == 0) found.push_back(name);
    }
    return found;
}

}  // namespace qtn
