#pragma once
// Test support for black-box runs of the command-line front end: a child
// program with its own HOME, fed through pipes or a pseudo-terminal, and a
// private mount and PID namespace (own /run, own process table) that
// several runs share.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "JprWaitFor.h"

namespace qbxtest {

struct RunResult {
    int status = -1;  // exit status, 128 + signal, or -1 when it had to be killed
    std::string out;  // standard output (everything, when all is one terminal)
    std::string err;  // standard error, when it is a pipe
    std::string tty;  // what the terminal showed, when standard output is a pipe
};

// Where the program's standard streams go. The terminal is a
// pseudo-terminal whose foreground process group is the program's own (so
// it keeps running children of its own after it ends, as under a shell).
enum class Streams {
    Pipes,
    Terminal,             // input, output and error
    TerminalStdoutPiped,  // input and error on the terminal, output a pipe
    TerminalInputOnly,    // input on the terminal, output and error pipes
};

class Child {
public:
    // pty: Streams::Terminal, else Streams::Pipes.
    Child(const std::vector<std::string>& argv, const std::string& home, bool pty, const std::string& input = "",
          const std::vector<std::string>& extraEnv = {})
        : Child(argv, home, pty ? Streams::Terminal : Streams::Pipes, input, extraEnv) {}

    Child(const std::vector<std::string>& argv, const std::string& home, Streams streams,
          const std::string& input = "", const std::vector<std::string>& extraEnv = {}) {
        const bool pty = streams != Streams::Pipes;
        std::vector<std::string> env = extraEnv;
        env.push_back("HOME=" + home);
        env.push_back("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
        std::vector<char*> cargv, cenv;
        for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
        cenv.push_back(nullptr);
        if (pty) {
            int slave = -1;
            int master = -1;
            if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
            ::fcntl(master, F_SETFD, FD_CLOEXEC);
            ::fcntl(slave, F_SETFD, FD_CLOEXEC);
            int out[2] = {-1, -1}, err[2] = {-1, -1};
            if (streams != Streams::Terminal && ::pipe2(out, O_CLOEXEC) != 0) return;
            if (streams == Streams::TerminalInputOnly && ::pipe2(err, O_CLOEXEC) != 0) return;
            mPid = ::fork();
            if (mPid == 0) {
                ::close(master);
                ::setsid();
                ::ioctl(slave, TIOCSCTTY, 0);
                ::signal(SIGTTOU, SIG_IGN);
                const pid_t g = ::fork();
                if (g == 0) {
                    ::setpgid(0, 0);
                    ::tcsetpgrp(slave, ::getpid());
                    ::signal(SIGTTOU, SIG_DFL);
                    ::dup2(slave, 0);
                    ::dup2(out[1] >= 0 ? out[1] : slave, 1);
                    ::dup2(err[1] >= 0 ? err[1] : slave, 2);
                    if (slave > 2) ::close(slave);
                    ::execve(cargv[0], cargv.data(), cenv.data());
                    ::_exit(127);
                }
                ::setpgid(g, g);
                int st = 0;
                while (::waitpid(g, &st, 0) < 0 && errno == EINTR) {
                }
                // The hang-up of our end goes to our group, not to what the
                // program left running.
                ::tcsetpgrp(slave, ::getpgrp());
                ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
            }
            ::close(slave);
            for (int fd : {out[1], err[1]})
                if (fd >= 0) ::close(fd);
            if (out[0] >= 0) {
                mOut = out[0];
                mTty = master;
                ::fcntl(mTty, F_SETFL, O_NONBLOCK);
            } else {
                mOut = master;
            }
            if (err[0] >= 0) {
                mErr = err[0];
                ::fcntl(mErr, F_SETFL, O_NONBLOCK);
            }
        } else {
            int in[2], out[2], err[2];
            if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
            mPid = ::fork();
            if (mPid == 0) {
                ::dup2(in[0], 0);
                ::dup2(out[1], 1);
                ::dup2(err[1], 2);
                for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
                ::execve(cargv[0], cargv.data(), cenv.data());
                ::_exit(127);
            }
            ::close(in[0]);
            ::close(out[1]);
            ::close(err[1]);
            if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
            ::close(in[1]);
            mOut = out[0];
            mErr = err[0];
            ::fcntl(mErr, F_SETFL, O_NONBLOCK);
        }
        ::fcntl(mOut, F_SETFL, O_NONBLOCK);
    }
    ~Child() {
        if (mPid > 0 && mResult.status == -1 && !mReaped) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
        for (int fd : {mOut, mErr, mTty})
            if (fd >= 0) ::close(fd);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return mPid > 0; }

    void type(const std::string& text) { (void)!::write(terminal(), text.data(), text.size()); }

    // On a terminal: closes it, as closing a terminal window does; the
    // program's session gets the hang-up. What it wrote is read first.
    void hangUp() {
        pump();
        int& fd = mTty >= 0 ? mTty : mOut;
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    // Waits until the output holds needle.
    bool waitOutput(const std::string& needle, int seconds = 60) {
        bool found = false;
        jelvan::testsupport::waitFor(
            [&] {
                pump();
                found = mResult.out.find(needle) != std::string::npos;
                if (found || mReaped) return true;
                checkExit();
                return false;
            },
            std::chrono::seconds(seconds));
        return found;
    }

    // On a terminal: waits until the program has turned the echo off.
    bool waitEchoOff(int seconds = 60) {
        return jelvan::testsupport::waitFor(
            [&] {
                struct termios t;
                if (::tcgetattr(terminal(), &t) == 0 && (t.c_lflag & ECHO) == 0) return true;
                pump();
                return false;
            },
            std::chrono::seconds(seconds));
    }

    // Waits for the end (a program it left running may keep the pipes open:
    // only what is there then is read).
    RunResult wait(int seconds = 90) {
        jelvan::testsupport::waitFor(
            [&] {
                if (mReaped) return true;
                pump();
                checkExit();
                return mReaped;
            },
            std::chrono::seconds(seconds));
        if (!mReaped) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
            mReaped = true;
            mResult.status = -1;
        }
        pump();
        return mResult;
    }

    // Whether it still runs (reaped once it has ended).
    bool running() {
        checkExit();
        return !mReaped;
    }

    const std::string& outSoFar() {
        pump();
        return mResult.out;
    }

private:
    int terminal() const { return mTty >= 0 ? mTty : mOut; }
    void checkExit() {
        int st = 0;
        if (!mReaped && ::waitpid(mPid, &st, WNOHANG) == mPid) {
            mReaped = true;
            mResult.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
    }
    void pump() {
        drain(mOut, mResult.out);
        drain(mErr, mResult.err);
        drain(mTty, mResult.tty);
    }
    static void drain(int fd, std::string& into) {
        if (fd < 0) return;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return;
            into.append(buf, static_cast<std::size_t>(n));
        }
    }

    pid_t mPid = -1;
    int mOut = -1;  // standard output: a pipe, or the terminal
    int mErr = -1;  // standard error, when a pipe
    int mTty = -1;  // the terminal, when standard output is a pipe
    bool mReaped = false;
    RunResult mResult;
};

// A private mount and PID namespace, alive as long as this object; its end
// ends every process in it (daemons included).
class Namespace {
public:
    explicit Namespace(const std::string& nsinit) {
        int in[2], out[2];
        // Close-on-exec: no other child may keep the namespace's lifeline open.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        char* argv[] = {const_cast<char*>(nsinit.c_str()), nullptr};
        mHolder = ::fork();
        if (mHolder == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        mKeep = in[1];
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        if (!line.empty()) mInitPid = line;
    }
    ~Namespace() { end(); }
    // Ends the namespace and its holder; the holder's exit status (128 +
    // signal when killed), -1 when there was none.
    int end() {
        if (mKeep >= 0) ::close(mKeep);
        mKeep = -1;
        int st = 0;
        if (mHolder <= 0 || ::waitpid(mHolder, &st, 0) != mHolder) return -1;
        mHolder = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    Namespace(const Namespace&) = delete;
    Namespace& operator=(const Namespace&) = delete;

    bool ok() const { return !mInitPid.empty(); }
    // The command, run inside the namespace.
    std::vector<std::string> wrap(const std::vector<std::string>& argv) const {
        std::vector<std::string> w = {"/usr/bin/nsenter", "-t", mInitPid, "-m", "-p", "--"};
        w.insert(w.end(), argv.begin(), argv.end());
        return w;
    }
    // A path inside the namespace, as the test sees it from outside.
    std::string path(const std::string& inside) const { return "/proc/" + mInitPid + "/root" + inside; }

private:
    pid_t mHolder = -1;
    int mKeep = -1;
    std::string mInitPid;
};

}  // namespace qbxtest
