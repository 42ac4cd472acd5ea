// The test network's calls into Linux: fork/exec, namespaces (setns,
// unshare, mount), pseudo-terminals, /proc, signals and files.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../QtnOs.h"

namespace qtn {

namespace {

// Runs commands and long-lived programs for the test network, in network namespaces or inside
// machines, with the clock, descriptor and file helpers this rests on. A machine comes first:
// startMachineInit forks an outer process that enters the namespaces and forks the init, whose pid
// and input pipe come back in a Started. startProgram can then join that pid's namespaces through
// /proc, and isRunning and stopProcess follow a process to its end. The state shared between calls
// is gStopRequested, set by the signal handler and polled through stopRequested; catchStopSignals
// must run before it can become true.
std::atomic<bool> gStopRequested{false};

// The null-terminated array exec expects. The pointers are borrowed from args, so args must
// outlive the result and stay unmodified.
std::vector<char*> cArgs(const std::vector<std::string>& args) {
    std::vector<char*> out;
    for (const auto& a : args) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 128 + 9 = 137. A
// wait status that is neither gives -1.
int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

// In a child: joins the namespace at path; false on failure.
bool joinNamespace(const std::string& path, int type) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::setns(fd, type) == 0;
    ::close(fd);
    return ok;
}

// In a child: the exec of argv with env, never returning.
[[noreturn]] void execProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<std::string> full = env;
    // rfind with position 0 is a prefix test, so a caller's own PATH entry suppresses the default.
    if (std::none_of(env.begin(), env.end(), [](const std::string& e) { return e.rfind("PATH=", 0) == 0; })) {
        full.push_back("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
    }
    // Both arrays point into argv and full, which therefore have to live until the exec. Reaching
    // the line after it means the exec failed, reported as 127.
    std::vector<char*> a = cArgs(argv), e = cArgs(full);
    ::execvpe(a[0], a.data(), e.data());
    ::_exit(127);
}

// The link's text names the namespace by type and inode number, so two processes share a namespace
// exactly when their texts are equal. Empty when the link cannot be read, for example because the
// process has ended.
std::string nsLink(pid_t pid, const char* kind) {
    char buf[128];
    const std::string path = "/proc/" + std::to_string(pid) + "/ns/" + kind;
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<std::size_t>(n));
}

std::vector<pid_t> allPids() {
    std::vector<pid_t> pids;
    DIR* d = ::opendir("/proc");
    if (!d) return pids;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long v = std::strtol(e->d_name, &end, 10);
        // Accepts a name only if strtol consumed all of it: "123" passes, "self" stops at its
        // first character and is dropped.
        if (end != e->d_name && *end == '\0' && v > 0) pids.push_back(static_cast<pid_t>(v));
    }
    ::closedir(d);
    return pids;
}

}  // namespace

// Feeds input to the command, closes the pipe so that it sees end of file, then gathers standard
// output and error in one string. A command killed at the deadline gets status -1; one that ended
// gets its status from statusOf.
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
        execProgram(argv, {"LANG=C"});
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
    // Ends at the deadline or when readAvailable returns false, normally because the last holder
    // of the write end has closed it.
    while (nowMs() < end && readAvailable(out[0], result.output, static_cast<int>(end - nowMs()))) {
    }
    ::close(out[0]);
    int st = 0;
    // Asked before the deadline is checked, so a command that has already ended keeps its real
    // status even if time has just run out.
    if (::waitpid(pid, &st, WNOHANG) == pid) {
        result.status = statusOf(st);
        return result;
    }
    if (nowMs() >= end) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
        result.status = -1;
        return result;
    }
    ::waitpid(pid, &st, 0);
    result.status = statusOf(st);
    return result;
}

// With machineInit set, the returned pid is that of an intermediate process which waits for the
// program and passes its exit status on. Setup failures in the child show up as exit status 126, a
// failed exec as 127.
Started startProgram(const std::vector<std::string>& argv, const Placement& where) {
    Started s;
    // -1 marks an end that was not opened; closeFd skips it, so the clean-up needs no case for
    // each kind of placement.
    int master = -1, slave = -1, in[2] = {-1, -1};
    if (where.terminal && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return s;
    if (where.stdinPipe && ::pipe2(in, O_CLOEXEC) != 0) {
        closeFd(master);
        closeFd(slave);
        return s;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Our ends of the pipe and the terminal: an intermediate process
        // that kept them would hide the end of the input from the program.
        if (in[1] >= 0) ::close(in[1]);
        if (master >= 0) ::close(master);
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        bool ok = true;
        if (!where.netns.empty()) ok = joinNamespace("/run/netns/" + where.netns, CLONE_NEWNET);
        if (ok && where.machineInit > 0) {
            const std::string base = "/proc/" + std::to_string(where.machineInit) + "/ns/";
            // The mount namespace comes last: the paths use the pid as the tool's /proc shows it,
            // and after that join /proc is the machine's own, with other numbers.
            ok = joinNamespace(base + "net", CLONE_NEWNET) && joinNamespace(base + "pid", CLONE_NEWPID) &&
                 joinNamespace(base + "mnt", CLONE_NEWNS);
        }
        if (!ok) ::_exit(126);
        // A new process namespace takes effect for children only.
        const pid_t inner = where.machineInit > 0 ? ::fork() : 0;
        if (inner > 0) {
            // A program killed by SIGTERM (15) makes this process exit with 143, so the caller
            // reads the same number as for a direct child.
            int st = 0;
            while (::waitpid(inner, &st, 0) < 0 && errno == EINTR) {
            }
            ::_exit(statusOf(st) < 0 ? 1 : statusOf(st));
        }
        if (inner < 0) ::_exit(126);
        if (where.terminal) {
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            ::dup2(slave, 0);
            ::dup2(slave, 1);
            ::dup2(slave, 2);
        } else {
            const int inFd = where.stdinPipe ? in[0] : ::open("/dev/null", O_RDONLY);
            // Opened after the namespaces are joined, so the path is looked up in the machine's
            // view of the file system. Appending keeps what earlier runs wrote.
            const int outFd = ::open(where.logPath.empty() ? "/dev/null" : where.logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (inFd < 0 || outFd < 0) ::_exit(126);
            ::dup2(inFd, 0);
            ::dup2(outFd, 1);
            ::dup2(outFd, 2);
        }
        execProgram(argv, where.env);
    }
    // The parent must drop the slave: while it held a copy, reading the master would not report
    // that the program's side is closed.
    closeFd(slave);
    closeFd(in[0]);
    if (pid < 0) {
        closeFd(master);
        closeFd(in[1]);
        return s;
    }
    // openpty takes no close-on-exec flag, so it is set here; otherwise programs started later
    // would inherit this master.
    if (master >= 0) ::fcntl(master, F_SETFD, FD_CLOEXEC);
    s.pid = pid;
    s.ptyFd = master;
    s.inFd = in[1];
    return s;
}

// Two forks are needed because unshare puts only later children in the new process namespace. The
// outer process stays behind to report the init's pid and wait for it. The caller holds inFd for
// as long as the machine is to live.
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
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(in[1]);
        ::close(report[0]);
        // The named namespace is opened under /run/netns now, before the init covers /run with an
        // empty tmpfs.
        if (!joinNamespace("/run/netns/" + netns, CLONE_NEWNET) || ::unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) {
            ::_exit(2);
        }
        int ready[2];
        if (::pipe(ready) != 0) ::_exit(2);
        const pid_t init = ::fork();
        if (init == 0) {
            // Process 1 of the machine: its end takes every process of it along.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(ready[0]);
            // Private propagation has to come first, or the two mounts below could spread to the
            // host. /proc is mounted by the init itself because a proc mount shows the process
            // namespace of its mounter.
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 ||
                ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
                ::_exit(3);
            }
            if (::write(ready[1], "1", 1) != 1) ::_exit(3);
            ::close(ready[1]);
            for (;;) {
                // Orphans of the machine are handed to process 1; without this they would remain
                // as zombies. The poll's 100 ms limit brings the loop back here even when the pipe
                // is silent.
                while (::waitpid(-1, nullptr, WNOHANG) > 0) {
                }
                pollfd p{in[0], POLLIN, 0};
                if (::poll(&p, 1, 100) > 0) {
                    char c;
                    // Bytes that arrive are discarded; end of file, when the write end is closed,
                    // ends the init.
                    if (::read(in[0], &c, 1) <= 0) ::_exit(0);
                }
            }
        }
        ::close(ready[1]);
        ::close(in[0]);
        char c = 0;
        // Waits for the mounts. If the init exits early, the read returns 0, since this process
        // has closed its own copy of the write end.
        if (init < 0 || ::read(ready[0], &c, 1) != 1) ::_exit(3);
        // fork returned the pid as this process's namespace numbers it, which is also the tool's;
        // inside the machine the init is 1. The newline tells the reader that the number is
        // complete.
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
    const long long end = nowMs() + 10000;
    while (text.find('\n') == std::string::npos && nowMs() < end &&
           readAvailable(report[0], text, static_cast<int>(end - nowMs()))) {
    }
    ::close(report[0]);
    const long pid = std::strtol(text.c_str(), nullptr, 10);
    // Empty text from an early exit or a timeout parses as 0 and lands here too.
    if (pid <= 0) {
        ::close(in[1]);
        stopProcess(outer, 1000);
        return s;
    }
    s.pid = static_cast<pid_t>(pid);
    s.inFd = in[1];
    return s;
}

// Reaps a child that has ended, so its status is delivered only by the call that finds the end;
// status is left untouched otherwise. A process that is not our child, such as a machine's init,
// is probed with signal 0 instead.
bool isRunning(pid_t pid, int* status) {
    if (pid <= 0) return false;
    int st = 0;
    const pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) {
        if (status) *status = statusOf(st);
        return false;
    }
    if (r < 0 && errno == ECHILD) return ::kill(pid, 0) == 0;
    return true;
}

// SIGTERM first, then SIGKILL if the process outlasts graceMs. The 10 ms polling also reaps a
// child, through isRunning.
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

// False means end of file or a real error; true can also mean that nothing arrived in time, so
// callers need their own deadline. One call appends at most 4096 bytes.
bool readAvailable(int fd, std::string& into, int waitMs) {
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, waitMs < 0 ? 0 : waitMs);
    if (r < 0) return errno == EINTR;
    if (r == 0) return true;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
        into.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// Repeats after short writes: if 4 of 10 bytes are taken, the next write starts at offset 4 with 6
// left.
bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Setting fd to -1 makes a second call harmless and keeps a reused number from being closed by
// mistake.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Arguments in cmdline are separated by zero bytes, so a text with a space matches only within one
// argument. The tool skips itself, as its own arguments may hold the text.
std::vector<pid_t> processesMentioning(const std::string& text) {
    std::vector<pid_t> found;
    for (pid_t pid : allPids()) {
        if (pid == ::getpid()) continue;
        std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        std::string cmd((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (cmd.find(text) != std::string::npos) found.push_back(pid);
    }
    return found;
}

std::vector<pid_t> processesInMachine(pid_t init) {
    std::vector<pid_t> found;
    const std::string ns = nsLink(init, "pid");
    // Without this return, processes whose links are unreadable would also give empty text and
    // count as members.
    if (ns.empty()) return found;
    for (pid_t pid : allPids()) {
        if (pid != init && nsLink(pid, "pid") == ns) found.push_back(pid);
    }
    return found;
}

bool isRoot() { return ::geteuid() == 0; }

// mkdtemp writes the chosen name into its argument, hence the writable copy; templ must end in
// XXXXXX. Returns an empty string on failure.
std::string makeTempDir(const std::string& templ) {
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    return ::mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

// A path that does not exist counts as success.
bool removeTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return !ec;
}

bool copyExecutable(const std::string& from, const std::string& to) {
    // A hard link when both lie on one file system; the program path the
    // kernel reports is then still the machine's own.
    if (::link(from.c_str(), to.c_str()) == 0) return true;
    std::error_code ec;
    // Also reached when the target already exists, which makes link fail; the copy then replaces
    // its content.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    return !ec && ::chmod(to.c_str(), 0755) == 0;
}

bool writeTextFile(const std::string& path, const std::string& text, unsigned mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    // open applies the mode only to a new file and subtracts the umask: 0644 under umask 077 would
    // give 0600. fchmod sets the exact bits.
    const bool ok = writeAll(fd, text) && ::fchmod(fd, mode) == 0;
    ::close(fd);
    return ok;
}

std::string readTextFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// An existing path is accepted and given the mode as well; parent directories are not created.
bool makeDir(const std::string& path, unsigned mode) {
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
    return ::chmod(path.c_str(), mode) == 0;
}

void setFileCreationMask(unsigned mask) { ::umask(static_cast<mode_t>(mask)); }

// The handler only sets an atomic flag, leaving the clean-up to code that polls stopRequested.
// With SIGPIPE ignored, writing to a closed pipe makes writeAll return false instead of ending the
// tool.
void catchStopSignals() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = [](int) { gStopRequested = true; };
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

bool stopRequested() { return gStopRequested.load(); }

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The steady clock is unaffected by changes to the system time; its start is arbitrary, so only
// differences between two readings mean anything.
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace qtn
