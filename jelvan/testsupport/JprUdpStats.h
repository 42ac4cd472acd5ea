#pragma once
// Test support: one of the kernel's UDP counters (the "Udp:" lines of
// /proc/<pid>/net/snmp, e.g. SndbufErrors) of the network namespace that a
// process runs in, read from the file's text.
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace jelvan {
namespace testsupport {

// The counter's value, -1 when the process or the counter is not there.
inline long long udpCounter(pid_t pid, const std::string& name) {
    // Read here, not through the test kit's files: bench programs without
    // GoogleTest include this too.
    std::ifstream is("/proc/" + std::to_string(pid) + "/net/snmp");
    std::string names, values, line;
    while (std::getline(is, line)) {
        if (line.rfind("Udp: ", 0) != 0) continue;
        if (names.empty()) {
            names = line;
        } else {
            values = line;
            break;
        }
    }
    std::istringstream n(names), v(values);
    std::string key, value;
    while (n >> key && v >> value) {
        if (key == name) return std::atoll(value.c_str());
    }
    return -1;
}

}  // namespace testsupport
}  // namespace jelvan
