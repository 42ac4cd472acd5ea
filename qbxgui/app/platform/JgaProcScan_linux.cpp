// The process table from /proc: each /proc/PID/stat's name (up to the last
// ')') and state, and the real user from /proc/PID/status.
#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "JgaProcScan.h"

namespace jelvan {

namespace {

// Answers whether a live process of a given name exists, by walking /proc afresh on each call.
// jgaAnyProcessRuns hands anyProcess a predicate; anyProcess fills a ProcEntry for each numeric
// directory through readEntry and stops at the first that passes. Zombies, the calling process and
// entries that cannot be read in full do not count.
struct ProcEntry {
    std::string comm;
    bool zombie = false;
    long realUid = -1;
};

bool readEntry(const std::string& pid, ProcEntry& e) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The name may itself hold spaces and parentheses: "12 (a) b) S 1" gives the name "a) b" and
    // the state S, two characters past the last ')'.
    const std::size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= line.size())
        return false;
    e.comm = line.substr(open + 1, close - open - 1);
    e.zombie = line[close + 2] == 'Z' || line[close + 2] == 'X';
    std::ifstream status("/proc/" + pid + "/status");
    while (std::getline(status, line)) {
        if (line.compare(0, 4, "Uid:") == 0) {
            std::istringstream in(line.substr(4));
            in >> e.realUid;
            return !in.fail();
        }
    }
    return false;
}

template <class Pred>
bool anyProcess(const std::string& name, Pred pred) {
    DIR* dir = ::opendir("/proc");
    // A /proc that cannot be opened counts as no match.
    if (dir == nullptr) return false;
    // A caller asking for its own program's name must not find itself.
    const std::string self = std::to_string(::getpid());
    bool found = false;
    while (const dirent* d = ::readdir(dir)) {
        const std::string pid = d->d_name;
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0])) || pid == self) continue;
        ProcEntry e;
        // A process that ended between the listing and the read is gone.
        if (!readEntry(pid, e) || e.zombie || e.comm != name) continue;
        if (pred(e)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

bool jgaAnyProcessRuns(const std::string& name) {
    return anyProcess(name, [](const ProcEntry&) { return true; });
}

}  // namespace jelvan
