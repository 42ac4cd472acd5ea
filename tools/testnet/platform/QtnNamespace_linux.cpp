// Machines of the test network: an init in a network namespace with a
// process and mount namespace of its own (a private /run and /proc), and the
// processes that run in one.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "../QtnOs.h"
#include "QtnOsChild.h"

namespace qtn {

namespace {

// How long the tool waits for a new machine's init to report itself: it only
// mounts two file systems.
constexpr int kInitReportMs = 10000;

std::string nsLink(pid_t pid, const char* kind) {
    char buf[128];
    const std::string path = "/proc/" + std::to_string(pid) + "/ns/" + kind;
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<std::size_t>(n));
}

// Process 1 of a machine: its end takes every process of it along. It ends
// when the tool's end of in closes.
[[noreturn]] void runMachineInit(int in, int ready) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    detail::closeInheritedFds({in, ready});
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 ||
        ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        ::_exit(3);
    }
    if (::write(ready, "1", 1) != 1) ::_exit(3);
    ::close(ready);
    for (;;) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        pollfd p{in, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char c;
            if (::read(in, &c, 1) <= 0) ::_exit(0);
        }
    }
}

}  // namespace

namespace detail {

bool joinNamespace(const std::string& path, int type) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::setns(fd, type) == 0;
    ::close(fd);
    return ok;
}

}  // namespace detail

Started startMachineInit(const std::string& netns) {
    Started s;
    int in[2], report[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return s;
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return s;
    }
    const pid_t outer = ::fork();
    if (outer == 0) {
        // Forked without exec: it would keep every descriptor of the tool,
        // the earlier machines' pipe ends too, for as long as the machine runs.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        detail::closeInheritedFds({in[0], report[1]});
        if (!detail::joinNamespace("/run/netns/" + netns, CLONE_NEWNET) || ::unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) {
            ::_exit(2);
        }
        int ready[2];
        if (::pipe(ready) != 0) ::_exit(2);
        const pid_t init = ::fork();
        if (init == 0) runMachineInit(in[0], ready[1]);
        ::close(ready[1]);
        ::close(in[0]);
        char c = 0;
        if (init < 0 || ::read(ready[0], &c, 1) != 1) ::_exit(3);
        // Reported once the init holds nothing but its own pipe.
        while (::read(ready[0], &c, 1) > 0) {
        }
        ::close(ready[0]);
        const std::string pid = std::to_string(init) + "\n";
        if (::write(report[1], pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) ::_exit(3);
        ::close(report[1]);
        int st = 0;
        while (::waitpid(init, &st, 0) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(in[0]);
    ::close(report[1]);
    if (outer < 0) {
        ::close(in[1]);
        ::close(report[0]);
        return s;
    }
    std::string text;
    const long long end = nowMs() + kInitReportMs;
    while (text.find('\n') == std::string::npos && nowMs() < end &&
           readAvailable(report[0], text, static_cast<int>(end - nowMs()))) {
    }
    ::close(report[0]);
    const long pid = std::strtol(text.c_str(), nullptr, 10);
    if (pid <= 0) {
        ::close(in[1]);
        stopProcess(outer, 1000);
        return s;
    }
    s.pid = static_cast<pid_t>(pid);
    s.inFd = in[1];
    return s;
}

std::vector<pid_t> processesInMachine(pid_t init) {
    std::vector<pid_t> found;
    const std::string ns = nsLink(init, "pid");
    if (ns.empty()) return found;
    for (const int pid : detail::allPids()) {
        if (pid != init && nsLink(pid, "pid") == ns) found.push_back(pid);
    }
    return found;
}

}  // namespace qtn
