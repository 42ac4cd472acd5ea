// Programs of the test network: commands run to their end, programs started
// in a namespace (on a terminal or with a pipe), their ends, and the signals
// that stop the tool.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "../QtnOs.h"
#include "QtnOsChild.h"

namespace qtn {

namespace {

std::atomic<bool> gStopRequested{false};

std::vector<char*> cArgs(const std::vector<std::string>& args) {
    std::vector<char*> out;
    for (const auto& a : args) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// In the child: its namespaces; false when one cannot be joined.
bool joinPlacement(const Placement& where) {
    if (!where.netns.empty() && !detail::joinNamespace("/run/netns/" + where.netns, CLONE_NEWNET)) return false;
    if (where.machineInit <= 0) return true;
    const std::string base = "/proc/" + std::to_string(where.machineInit) + "/ns/";
    // The kernel lets a process join a mount namespace only while no other
    // thread shares its file-system attributes; a sanitizer's runtime starts
    // a thread of its own in a forked child, so this one takes its own copy.
    return detail::joinNamespace(base + "net", CLONE_NEWNET) && detail::joinNamespace(base + "pid", CLONE_NEWPID) &&
           ::unshare(CLONE_FS) == 0 && detail::joinNamespace(base + "mnt", CLONE_NEWNS);
}

}  // namespace

namespace detail {

int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

void execProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<std::string> full = env;
    // A sanitizer build's options reach the program too: its reports then go
    // where the run collects them, and its suppressions apply.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const std::string prefix = std::string(name) + "=";
        const char* value = std::getenv(name);
        if (value && std::none_of(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; })) {
            full.push_back(prefix + value);
        }
    }
    if (std::none_of(env.begin(), env.end(), [](const std::string& e) { return e.rfind("PATH=", 0) == 0; })) {
        full.push_back("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
    }
    std::vector<char*> a = cArgs(argv), e = cArgs(full);
    ::execvpe(a[0], a.data(), e.data());
    ::_exit(127);
}

}  // namespace detail

CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input, int deadlineMs) {
    CommandResult result;
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        detail::execProgram(argv, {"LANG=C"});
    }
    ::close(out[1]);
    ::close(in[0]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(in[1]);
        return result;
    }
    if (!input.empty()) writeAll(in[1], input);
    ::close(in[1]);
    const long long end = nowMs() + deadlineMs;
    while (nowMs() < end && readAvailable(out[0], result.output, static_cast<int>(end - nowMs()))) {
    }
    ::close(out[0]);
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) {
        result.status = detail::statusOf(st);
        return result;
    }
    if (nowMs() >= end) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
        result.status = -1;
        return result;
    }
    ::waitpid(pid, &st, 0);
    result.status = detail::statusOf(st);
    return result;
}

Started startProgram(const std::vector<std::string>& argv, const Placement& where) {
    Started s;
    detail::Terminal term;
    int in[2] = {-1, -1};
    if (where.terminal && !detail::openTerminal(term)) return s;
    if (where.stdinPipe && ::pipe2(in, O_CLOEXEC) != 0) {
        closeFd(term.master);
        closeFd(term.slave);
        return s;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only the program's own ends stay: our ends of its pipe and
        // terminal, or another machine's pipe, held by the process that
        // waits for it, would hide their ends from their readers.
        detail::closeInheritedFds({in[0], term.slave});
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (!joinPlacement(where)) ::_exit(126);
        // A new process namespace takes effect for children only.
        const pid_t inner = where.machineInit > 0 ? ::fork() : 0;
        if (inner > 0) {
            detail::closeInheritedFds({});
            int st = 0;
            while (::waitpid(inner, &st, 0) < 0 && errno == EINTR) {
            }
            ::_exit(detail::statusOf(st) < 0 ? 1 : detail::statusOf(st));
        }
        if (inner < 0) ::_exit(126);
        if (where.terminal) {
            detail::takeTerminal(term.slave);
        } else {
            // Close-on-exec: the program keeps only the copies on 0, 1 and 2.
            const int inFd = where.stdinPipe ? in[0] : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            const int outFd = ::open(where.logPath.empty() ? "/dev/null" : where.logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (inFd < 0 || outFd < 0) ::_exit(126);
            ::dup2(inFd, 0);
            ::dup2(outFd, 1);
            ::dup2(outFd, 2);
        }
        detail::execProgram(argv, where.env);
    }
    closeFd(term.slave);
    closeFd(in[0]);
    if (pid < 0) {
        closeFd(term.master);
        closeFd(in[1]);
        return s;
    }
    if (term.master >= 0) ::fcntl(term.master, F_SETFD, FD_CLOEXEC);
    s.pid = pid;
    s.ptyFd = term.master;
    s.inFd = in[1];
    return s;
}

bool isRunning(pid_t pid, int* status) {
    if (pid <= 0) return false;
    int st = 0;
    const pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) {
        if (status) *status = detail::statusOf(st);
        return false;
    }
    if (r < 0 && errno == ECHILD) return ::kill(pid, 0) == 0;
    return true;
}

void stopProcess(pid_t pid, int graceMs) {
    if (pid <= 0 || !isRunning(pid)) return;
    ::kill(pid, SIGTERM);
    const long long end = nowMs() + graceMs;
    while (isRunning(pid) && nowMs() < end) sleepMs(10);
    if (isRunning(pid)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

void killNow(pid_t pid) {
    if (pid <= 0 || !isRunning(pid)) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

bool askForStats(pid_t pid) { return pid > 0 && isRunning(pid) && ::kill(pid, SIGUSR1) == 0; }

std::vector<pid_t> processesMentioning(const std::string& text) {
    std::vector<pid_t> found;
    for (const int pid : detail::allPids()) {
        if (pid == ::getpid()) continue;
        // A process may end between the listing and the read: its text is then empty.
        if (readTextFile("/proc/" + std::to_string(pid) + "/cmdline").find(text) != std::string::npos) {
            found.push_back(pid);
        }
    }
    return found;
}

bool isRoot() { return ::geteuid() == 0; }

void catchStopSignals() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = [](int) { gStopRequested = true; };
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

bool stopRequested() { return gStopRequested.load(); }

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace qtn
