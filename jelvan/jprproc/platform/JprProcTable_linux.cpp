// The process table from /proc: /proc/PID/stat for the name and run state,
// /proc/PID/status for the real user id.
#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "detail/JprProcTable.h"

namespace jelvan {

namespace {

// A true result says only that the file could be opened. The text is read until the stream ends
// instead of by file size, because /proc files report a size of 0. An empty file gives true with
// an empty out.
bool readSmallFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream os;
    os << in.rdbuf();
    out = os.str();
    return true;
}

// Picks the process directories out of /proc: "417" passes, while "self" and "meminfo" do not. An
// empty string is refused too.
bool allDigits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// "PID (comm) S ...": the name may hold blanks and parentheses, so it ends at
// the last ')'.
bool parseStat(const std::string& stat, JprProcEntry& e) {
    const std::string::size_type open = stat.find('(');
    const std::string::size_type close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    // The state letter stands two characters after the closing parenthesis. In "7 (a) b) S 1" the
    // last ')' is at 7, so the name is "a) b" and the letter is at 9.
    if (close + 2 >= stat.size()) return false;
    e.comm = stat.substr(open + 1, close - open - 1);
    const char state = stat[close + 2];
    e.zombie = state == 'Z' || state == 'X';
    return true;
}

bool parseRealUid(const std::string& status, uid_t& uid) {
    // The leading newline ties the key to the start of a line, so the same text inside another
    // line's value cannot match.
    const std::string key = "\nUid:";
    const std::string::size_type at = status.find(key);
    if (at == std::string::npos) return false;
    const char* p = status.c_str() + at + key.size();
    char* end = nullptr;
    errno = 0;
    // strtoul skips the tab and stops after the first number. That number is the real uid; the
    // effective, saved and filesystem uids follow it.
    const unsigned long v = std::strtoul(p, &end, 10);
    if (end == p || errno != 0) return false;
    uid = static_cast<uid_t>(v);
    return true;
}

std::string baseName(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// After a Read error, out still holds the entries gathered before it, and err holds the errno.
JprProcTableError jprProcReadTable(std::vector<JprProcEntry>& out, int& err) {
    out.clear();
    err = 0;
    DIR* dir = ::opendir("/proc");
    if (!dir) {
        err = errno;
        return JprProcTableError::Open;
    }
    JprProcTableError result = JprProcTableError::None;
    try {
        for (;;) {
            // readdir returns null both at the end and on an error, and only errno tells them
            // apart. It is cleared in each round because the file reads below may have changed it.
            errno = 0;
            const dirent* d = ::readdir(dir);
            if (!d) {
                if (errno != 0) {
                    err = errno;
                    result = JprProcTableError::Read;
                }
                break;
            }
            if (!allDigits(d->d_name)) continue;
            const std::string base = std::string("/proc/") + d->d_name;
            JprProcEntry e;
            e.pid = static_cast<pid_t>(std::atol(d->d_name));
            std::string stat, status;
            // A process can end between the listing and these reads, so a failed read skips that
            // entry and is no error.
            if (!readSmallFile(base + "/stat", stat) || !parseStat(stat, e)) continue;
            if (!readSmallFile(base + "/status", status) || !parseRealUid(status, e.realUid)) continue;
            out.push_back(std::move(e));
        }
    } catch (...) {
        ::closedir(dir);
        throw;
    }
    ::closedir(dir);
    return result;
}

std::vector<std::string> jprProcFullNames(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::vector<std::string> names;
    char link[4096];
    const ssize_t n = ::readlink((base + "/exe").c_str(), link, sizeof link - 1);
    // readlink adds no terminator, hence the explicit length. On failure an empty name is pushed,
    // so the first element is always the executable's.
    names.push_back(n > 0 ? baseName(std::string(link, static_cast<std::size_t>(n))) : std::string());
    std::string cmdline;
    if (readSmallFile(base + "/cmdline", cmdline))
        names.push_back(baseName(cmdline.substr(0, cmdline.find('\0'))));
    return names;
}

int jprFileId(const std::string& path, std::uint64_t& dev, std::uint64_t& ino) {
    struct stat st;
    // stat follows links, so for /proc/PID/exe this identifies the program file itself.
    if (::stat(path.c_str(), &st) != 0) return errno;
    dev = static_cast<std::uint64_t>(st.st_dev);
    ino = static_cast<std::uint64_t>(st.st_ino);
    return 0;
}

int jprProcExeId(pid_t pid, std::uint64_t& dev, std::uint64_t& ino) {
    return jprFileId("/proc/" + std::to_string(pid) + "/exe", dev, ino);
}

// 0 means that the signal was sent, not that the process has ended.
int jprProcTerminate(pid_t pid) { return ::kill(pid, SIGTERM) == 0 ? 0 : errno; }

pid_t jprProcSelfPid() { return ::getpid(); }

uid_t jprProcSelfRealUid() { return ::getuid(); }

std::string jprProcUserName(uid_t uid) {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr || !found->pw_name)
        return std::string();
    // pw_name points into buf, so the name is copied into the returned string before buf goes
    // away.
    return found->pw_name;
}

}  // namespace jelvan
