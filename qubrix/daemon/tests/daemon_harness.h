#pragma once
// Black-box harness for the qubrix daemon: starts the real program with its
// own HOME (and, as root, in a private mount namespace with a tmpfs on
// /run, and a network namespace of the test program's own), hands it a
// listening management socket as a front end does, and a test front end
// (QbxTestFrontend.h) that speaks the management bus to it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fstream>

#include "JchChannel.h"
#include "JcsMsgs.h"
#include "JprTestDir.h"
#include "JprTestHelperProc.h"
#include "JprTestNetns.h"
#include "JprWaitFor.h"
#include "PipeTObj.h"
#include "QbxTestFrontend.h"
#include "QbxTestHost.h"
#include "loopback_client.h"

extern char** environ;

namespace qbxtest {

using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::readFile;
using Helper = jelvan::testsupport::JprTestHelperProc;

// A port nothing listens on right now, as a front end learns one.
inline std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// A network namespace of our own: the ports that a test picks meet no
// other test's.
inline bool privateNetwork() { return jelvan::testsupport::enterPrivateNetwork(); }

// The resident memory of a process in KiB, -1 when unknown.
inline long residentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

class Daemon {
public:
    // args excludes the program name. ownRun: a /run of its own instead of
    // the test program's. listenFd >= 0: the management socket handed down
    // to it (LISTEN_FDS/LISTEN_PID, descriptor 3); the caller closes its copy.
    Daemon(const std::vector<std::string>& args, const std::string& home, bool ownRun = false, int listenFd = -1,
           const std::vector<std::string>& extraEnv = {})
        : mHome(home) {
        // Everything the child needs is made before the fork: after it, a
        // child of a threaded process may only make system calls.
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            if (entry.rfind("HOME=", 0) == 0 || entry.rfind("LISTEN_", 0) == 0) continue;
            env.push_back(entry);
        }
        env.push_back("HOME=" + home);
        for (const std::string& e : extraEnv) env.push_back(e);
        std::size_t pidEntry = 0;
        if (listenFd >= 0) {
            env.push_back("LISTEN_FDS=1");
            env.push_back("LISTEN_PID=" + std::string(20, '\0'));
            pidEntry = env.size() - 1;
        }
        std::vector<char*> cenv;
        for (std::string& e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        std::string prog = QBX_DAEMON_PROGRAM;
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        argv.push_back(prog.data());
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string outPath = home + "/stdout", errPath = home + "/stderr";
        mPid = ::fork();
        if (mPid == 0) {
            if (ownRun && !privateRun()) _exit(120);
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            if (listenFd >= 0) {
                if (listenFd == 3) {
                    ::fcntl(3, F_SETFD, 0);
                } else {
                    ::dup2(listenFd, 3);  // the copy does not close on exec
                }
                char* digits = env[pidEntry].data() + std::strlen("LISTEN_PID=");
                char tmp[20];
                int n = 0;
                for (long v = ::getpid(); v > 0 && n < 19; v /= 10) tmp[n++] = static_cast<char>('0' + v % 10);
                for (int i = 0; i < n; ++i) digits[i] = tmp[n - 1 - i];
                digits[n] = '\0';
            }
            ::execve(prog.c_str(), argv.data(), cenv.data());
            _exit(121);
        }
    }
    ~Daemon() {
        if (mPid > 0 && !mReaped) {
            ::kill(mPid, SIGKILL);
            int st;
            ::waitpid(mPid, &st, 0);
        }
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // The exit status (0..255), or -1 when it has not ended within the limit.
    int waitExit(int seconds = 30) {
        if (mReaped) return mStatus;
        const bool ended = jelvan::testsupport::waitFor(
            [&] {
                int st = 0;
                if (::waitpid(mPid, &st, WNOHANG) != mPid) return false;
                mReaped = true;
                mStatus = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return true;
            },
            std::chrono::seconds(seconds));
        return ended ? mStatus : -1;
    }
    bool running() {
        if (mReaped) return false;
        int st;
        return ::waitpid(mPid, &st, WNOHANG) == 0;
    }
    pid_t pid() const { return mPid; }
    std::string log() const { return readFile(mHome + "/.qubrix/qubrix.log"); }
    std::string out() const { return readFile(mHome + "/stdout"); }
    std::string err() const { return readFile(mHome + "/stderr"); }
    bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }

private:
    std::string mHome;
    pid_t mPid = -1;
    bool mReaped = false;
    int mStatus = -1;
};

}  // namespace qbxtest
