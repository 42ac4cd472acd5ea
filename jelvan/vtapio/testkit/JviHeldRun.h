#pragma once
// Test kit of the TAP helpers: a program run as runProgram runs it, but
// traced, and held still at one exact system call of the program named: the
// instant a caller who stops his set-uid run (SIGSTOP, his to send) would aim
// at, found by what the run does, never by a sleep. The test then lets it go
// on, or kills it there, and meanwhile runs what another user would.
//
// The trace runs on a thread of its own (the tracer is a thread); the test
// thread waits for the hold and gives the orders. Needs root, which may trace
// a set-user-id program without taking its privilege away.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "JviTestRun.h"

namespace jelvan {
namespace testkit {

// One stop of the traced program at a system call.
struct HeldCall {
    long nr = -1;             // the call's number (SYS_...)
    bool entry = true;        // at its entry (not made yet), else at its exit
    std::uint64_t arg[6] = {};
    std::int64_t ret = 0;     // at its exit: its result (-errno on failure)
};

class HeldRun {
public:
    // Chooses where to hold the run: true at the call to hold it at.
    using Pick = std::function<bool(const HeldCall&, const HeldRun&)>;

    // Starts argv; once it runs the program at exe (the path it was started
    // from), each of its system calls goes to pick until one is picked.
    HeldRun(std::vector<std::string> argv, std::string exe, Pick pick, bool withFd3 = true)
        : mArgv(leakCheckOff(std::move(argv))), mExe(std::filesystem::weakly_canonical(exe).string()),
          mPick(std::move(pick)), mWithFd3(withFd3), mThread([this] { trace(); }) {}
    ~HeldRun() {
        kill();
        mThread.join();
    }
    HeldRun(const HeldRun&) = delete;
    HeldRun& operator=(const HeldRun&) = delete;

    // Waits until the run is held (true) or has ended without (false).
    bool waitHeld(std::chrono::seconds limit = std::chrono::seconds(120)) {
        std::unique_lock<std::mutex> lock(mLock);
        mWake.wait_for(lock, limit, [&] { return mHeld || mEnded; });
        return mHeld;
    }
    // Lets the held run go on to its end, untraced.
    void go() { order(Order::Go); }
    // Ends the run at once (SIGKILL), held or not.
    void kill() { order(Order::Kill); }
    // Ends the held run with sig where it stands (its default action).
    void end(int sig) {
        mEndSignal = sig;
        order(Order::End);
    }
    // Waits for its end: the exit status, what it wrote, the descriptor it
    // sent over descriptor 3.
    RunResult result() {
        std::unique_lock<std::mutex> lock(mLock);
        mWake.wait(lock, [&] { return mEnded; });
        return mResult;
    }
    pid_t pid() const { return mPid; }

    // Bytes of the run's memory (for a pick that looks into a call's buffer).
    std::vector<unsigned char> peek(std::uint64_t addr, std::size_t len) const {
        std::vector<unsigned char> bytes(len);
        iovec local{bytes.data(), len};
        iovec remote{reinterpret_cast<void*>(addr), len};
        const ssize_t n = ::process_vm_readv(mPid, &local, 1, &remote, 1, 0);
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return bytes;
    }

private:
    enum class Order { None, Go, Kill, End };

    // In a build with AddressSanitizer the traced programs end without the
    // leak check, which cannot stop a traced process's threads; its other
    // checks stay.
    static std::vector<std::string> leakCheckOff(std::vector<std::string> argv) {
        const char* asan = std::getenv("ASAN_OPTIONS");
        if (asan == nullptr) return argv;
        argv.insert(argv.begin(), {"/usr/bin/env", std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0"});
        return argv;
    }

    void order(Order o) {
        std::lock_guard<std::mutex> lock(mLock);
        if (mEnded) return;
        if (o == Order::Kill && mPid > 0) ::kill(mPid, SIGKILL);
        mOrder = o;
        mWake.notify_all();
    }

    // The program's own file, as the kernel tells it.
    std::string exeOf(pid_t pid) const {
        std::error_code ec;
        return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
    }

    void finish(int status, int out, int err, int pair) {
        RunResult r;
        r.status = status;
        char buf[4096];
        for (int fd : {out, err}) {
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) (fd == out ? r.out : r.err).append(buf, n);
            ::close(fd);
        }
        if (pair >= 0) {
            ::fcntl(pair, F_SETFL, O_NONBLOCK);
            char b;
            recv_fd(pair, &b, 1, &r.fd);
            ::close(pair);
        }
        std::lock_guard<std::mutex> lock(mLock);
        mResult = r;
        mEnded = true;
        mHeld = false;
        mWake.notify_all();
    }

    void trace() {
        int out[2], err[2], pair[2] = {-1, -1};
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
            (mWithFd3 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)) {
            finish(-1, -1, -1, -1);
            return;
        }
        const pid_t pid = startChild(mArgv, out[1], err[1], pair[1], [] { ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); });
        ::close(out[1]);
        ::close(err[1]);
        if (mWithFd3) ::close(pair[1]);
        // Output is read once it has ended: a run writes a few lines at most,
        // far below what a pipe holds.
        ::fcntl(out[0], F_SETFL, O_NONBLOCK);
        ::fcntl(err[0], F_SETFL, O_NONBLOCK);
        {
            std::lock_guard<std::mutex> lock(mLock);
            mPid = pid;
            if (mOrder == Order::Kill) ::kill(pid, SIGKILL);
        }
        bool optionsSet = false, traced = true, watching = false;
        long lastNr = -1;
        int st = 0;
        for (;;) {
            if (::waitpid(pid, &st, __WALL) != pid) {
                if (errno == EINTR) continue;
                finish(-1, out[0], err[0], pair[0]);
                return;
            }
            if (WIFEXITED(st) || WIFSIGNALED(st)) break;
            if (!WIFSTOPPED(st) || !traced) continue;
            const int sig = WSTOPSIG(st);
            const int event = st >> 16;
            int deliver = 0;
            if (!optionsSet && sig == SIGTRAP) {
                // The first exec of the child: from here on each exec is told.
                ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                         PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
                optionsSet = true;
                watching = exeOf(pid) == mExe;
            } else if (sig == SIGTRAP && event == PTRACE_EVENT_EXEC) {
                watching = exeOf(pid) == mExe;
                lastNr = SYS_execve;  // the exit of the exec comes next
            } else if (sig == (SIGTRAP | 0x80)) {
                __ptrace_syscall_info info{};
                if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) > 0 && watching) {
                    HeldCall call;
                    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                        call.nr = lastNr = static_cast<long>(info.entry.nr);
                        for (int i = 0; i < 6; ++i) call.arg[i] = info.entry.args[i];
                        mLastArgs.assign(call.arg, call.arg + 6);
                    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
                        call.nr = lastNr;
                        call.entry = false;
                        call.ret = info.exit.rval;
                        for (std::size_t i = 0; i < 6 && i < mLastArgs.size(); ++i) call.arg[i] = mLastArgs[i];
                    }
                    if (call.nr >= 0 && mPick(call, *this)) {
                        if (!hold(pid)) traced = false;
                        continue;
                    }
                }
            } else if (sig != SIGTRAP) {
                // The program's own signals go on to it; a stop it entered
                // (no signal to tell) is left, the trace goes on.
                siginfo_t si{};
                const bool groupStop = (sig == SIGSTOP || sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU) &&
                                       ::ptrace(PTRACE_GETSIGINFO, pid, nullptr, &si) != 0;
                deliver = groupStop ? 0 : sig;
            }
            ::ptrace(watching ? PTRACE_SYSCALL : PTRACE_CONT, pid, nullptr,
                     reinterpret_cast<void*>(static_cast<long>(deliver)));
        }
        finish(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), out[0], err[0], pair[0]);
    }

    // Holds the run until the test's order: whether it is still traced.
    bool hold(pid_t pid) {
        std::unique_lock<std::mutex> lock(mLock);
        mHeld = true;
        mWake.notify_all();
        mWake.wait(lock, [&] { return mOrder != Order::None; });
        mHeld = false;
        switch (mOrder) {
            case Order::Go:
                ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
                return false;
            case Order::End:
                // Delivered where it stands, as a signal the kernel sends.
                ::ptrace(PTRACE_DETACH, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(mEndSignal)));
                ::kill(pid, mEndSignal);
                return false;
            default:
                return true;  // killed: its end comes next
        }
    }

    std::vector<std::string> mArgv;
    std::string mExe;
    Pick mPick;
    bool mWithFd3;
    std::mutex mLock;
    std::condition_variable mWake;
    Order mOrder = Order::None;
    int mEndSignal = SIGKILL;
    bool mHeld = false;
    bool mEnded = false;
    pid_t mPid = -1;
    std::vector<std::uint64_t> mLastArgs;
    RunResult mResult;
    std::thread mThread;
};

}  // namespace testkit
}  // namespace jelvan
