#include "QtnLab.h"

#include <sstream>

#include "QtnOs.h"

namespace qtn {

namespace {
// An ip command is quick; this only bounds a wedged one.
constexpr int kIpDeadlineMs = 20000;
}  // namespace

bool QtnLab::ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult r = runCommand(argv, "", kIpDeadlineMs);
    if (r.status != 0 && mWhy.empty()) {
        std::string cmd;
        for (const auto& a : argv) cmd += (cmd.empty() ? "" : " ") + a;
        mWhy = cmd + ": " + (r.output.empty() ? "exit " + std::to_string(r.status) : r.output);
        while (!mWhy.empty() && mWhy.back() == '\n') mWhy.pop_back();
    }
    return r.status == 0;
}

bool QtnLab::open() {
    const std::string sw = mPrefix + "sw";
    if (!ip({"netns", "add", sw})) return false;
    mNamespaces.push_back(sw);
    return ip({"-n", sw, "link", "add", "name", "br0", "type", "bridge"}) &&
           ip({"-n", sw, "link", "set", "br0", "up"}) && ip({"-n", sw, "link", "set", "lo", "up"});
}

std::string QtnLab::addHost(int n, const std::string& label) {
    const std::string sw = mPrefix + "sw";
    const std::string ns = mPrefix + label;
    const std::string inner = mPrefix + "i" + std::to_string(n), outer = mPrefix + "o" + std::to_string(n);
    if (!ip({"netns", "add", ns})) return std::string();
    mNamespaces.push_back(ns);
    const std::string cidr = addressOf(n) + "/24";
    const bool ok = ip({"link", "add", "name", inner, "netns", ns, "type", "veth", "peer", "name", outer, "netns", sw}) &&
                    ip({"-n", ns, "link", "set", inner, "name", "eth0"}) &&
                    ip({"-n", ns, "addr", "add", cidr, "dev", "eth0"}) && ip({"-n", ns, "link", "set", "eth0", "up"}) &&
                    ip({"-n", ns, "link", "set", "lo", "up"}) && ip({"-n", sw, "link", "set", outer, "master", "br0"}) &&
                    ip({"-n", sw, "link", "set", outer, "up"});
    return ok ? ns : std::string();
}

void QtnLab::teardown() {
    for (auto it = mNamespaces.rbegin(); it != mNamespaces.rend(); ++it) {
        runCommand({"ip", "netns", "del", *it}, "", kIpDeadlineMs);
    }
    mNamespaces.clear();
}

std::vector<std::string> QtnLab::namespacesWithPrefix(const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream lines(runCommand({"ip", "netns", "list"}, "", kIpDeadlineMs).output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string name = line.substr(0, line.find(' '));
        if (name.rfind(prefix, 0) == 0) found.push_back(name);
    }
    return found;
}

}  // namespace qtn
