#pragma once
// A systemd unit's restrictions as a command prefix for a machine without
// systemd as PID 1: setpriv for the capability bounding set, then
// qbx_unit_sandbox for what seccomp enforces (system calls, address
// families, writable-executable memory, namespaces, no new privileges). The
// system-call groups are expanded by systemd-analyze itself, so the lists
// are those of the systemd that would run the unit. What needs a service
// manager (mounts, devices, the journal) is not applied.
#include <cctype>
#include <cerrno>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "QtnOs.h"
#include "pkg_test_shell.h"

namespace pkgtest {

// The values of every "Key=" line of a unit, in order.
inline std::vector<std::string> unitValues(const std::string& unit, const std::string& key) {
    std::vector<std::string> values;
    std::istringstream in(unit);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, key.size() + 1, key + "=") == 0) values.push_back(line.substr(key.size() + 1));
    }
    return values;
}

inline std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The system calls of a name or an @group, groups within groups expanded.
inline bool expandSyscalls(const std::string& item, std::set<std::string>& out, std::string& why, int depth = 0) {
    if (item.empty() || item[0] != '@') {
        out.insert(item);
        return true;
    }
    if (depth > 8) {
        why = "groups nested too deep at " + item;
        return false;
    }
    const qtn::CommandResult r = qtn::runCommand({"systemd-analyze", "syscall-filter", item}, "", kCommandMs);
    if (r.status != 0) {
        why = "systemd-analyze syscall-filter " + item + ": " + r.output;
        return false;
    }
    std::istringstream in(r.output);
    bool first = true;
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> w = words(line);
        if (first) {  // the group's own name
            first = false;
            continue;
        }
        if (w.empty() || w[0][0] == '#') continue;
        if (!expandSyscalls(w[0], out, why, depth + 1)) return false;
    }
    return true;
}

// Put before a program's argv, in this order: bounding (setpriv with the
// capability bounding set; empty without one), then whatever changes the
// identity (setpriv --reuid...), then seccomp (qbx_unit_sandbox ... --),
// which must come last: the unit's filters would refuse the change of ids.
struct UnitSandbox {
    std::vector<std::string> bounding;
    std::vector<std::string> seccomp;
    std::string why;  // empty when both were made
};

// sandboxPath: the qbx_unit_sandbox program; workDir: where the allow
// list is written.
inline UnitSandbox unitSandbox(const std::string& unit, const std::string& sandboxPath, const std::string& workDir,
                               const std::string& name) {
    UnitSandbox s;
    std::set<std::string> allowed;
    bool listed = false;
    for (const std::string& value : unitValues(unit, "SystemCallFilter")) {
        const bool deny = !value.empty() && value[0] == '~';
        std::set<std::string> calls;
        for (const std::string& w : words(deny ? value.substr(1) : value)) {
            if (!expandSyscalls(w, calls, s.why)) return s;
        }
        if (deny) {
            for (const std::string& c : calls) allowed.erase(c);
        } else {
            allowed.insert(calls.begin(), calls.end());
            listed = true;
        }
    }
    if (!listed) {
        s.why = "the unit has no system-call allow list";
        return s;
    }
#if defined(QBX_SANITIZE_ADDRESS)
    // The leak check at a program's exit stops its threads with ptrace,
    // which no unit allows: without it every program under the filter would
    // end in the checker's fatal error instead of its own status.
    allowed.insert("ptrace");
#endif
    std::string list;
    for (const std::string& c : allowed) list += c + "\n";
    const std::string listPath = workDir + "/" + name + ".syscalls";
    if (!qtn::writeTextFile(listPath, list, 0644)) {
        s.why = "cannot write " + listPath;
        return s;
    }

    const std::vector<std::string> caps = unitValues(unit, "CapabilityBoundingSet");
    if (!caps.empty()) {
        std::string set = "--bounding-set=-all";
        for (std::string c : words(caps.back())) {
            for (char& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            set += ",+" + c.substr(c.rfind("cap_", 0) == 0 ? 4 : 0);
        }
        s.bounding = {"setpriv", set, "--"};
    }
    s.seccomp = {sandboxPath, "--allow", listPath};
    const std::vector<std::string> errnos = unitValues(unit, "SystemCallErrorNumber");
    if (!errnos.empty()) {
        if (errnos.back() != "EPERM") {
            s.why = "SystemCallErrorNumber=" + errnos.back() + " is not EPERM";
            return s;
        }
        s.seccomp.insert(s.seccomp.end(), {"--errno", std::to_string(EPERM)});
    }
    const std::vector<std::string> families = unitValues(unit, "RestrictAddressFamilies");
    if (!families.empty()) {
        std::string joined;
        for (const std::string& f : words(families.back())) joined += (joined.empty() ? "" : ",") + f;
        s.seccomp.insert(s.seccomp.end(), {"--families", joined});
    }
    const auto yes = [&](const char* key) {
        const std::vector<std::string> v = unitValues(unit, key);
        return !v.empty() && v.back() == "yes";
    };
    if (yes("MemoryDenyWriteExecute")) s.seccomp.push_back("--mdwe");
    if (yes("RestrictNamespaces")) s.seccomp.push_back("--restrict-namespaces");
    if (yes("NoNewPrivileges")) s.seccomp.push_back("--no-new-privs");
    s.seccomp.push_back("--");
    return s;
}

}  // namespace pkgtest
