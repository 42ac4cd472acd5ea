#pragma once
// Test support: a helper program run as another local user (uid and gid
// 65534, no groups, through setpriv) or as ourselves, with its standard
// input and output on pipes: the test reads its lines and ends it by
// closing its input.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "JprWaitFor.h"

namespace jelvan {
namespace testsupport {

class JprTestHelperProc {
public:
    // workDir, when given, is its working directory.
    JprTestHelperProc(const std::vector<std::string>& args, bool asOtherUser, const std::string& workDir = "") {
        std::vector<std::string> argv;
        if (asOtherUser) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (std::string& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        mPid = ::fork();
        if (mPid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) _exit(126);
            ::execv(cargv[0], cargv.data());
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        mIn = in[1];
        mOut = out[0];
        ::fcntl(mOut, F_SETFL, O_NONBLOCK);
    }
    ~JprTestHelperProc() {
        closeInput();
        if (mPid > 0 && !mReaped) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
        if (mOut >= 0) ::close(mOut);
    }
    JprTestHelperProc(const JprTestHelperProc&) = delete;
    JprTestHelperProc& operator=(const JprTestHelperProc&) = delete;

    // Waits for a line that starts with prefix; the line, or "" on timeout.
    std::string waitLine(const std::string& prefix, int seconds = 60) { return waitLine(prefix, nullptr, seconds); }
    // The same for the first such line that test also accepts.
    std::string waitLine(const std::string& prefix, const std::function<bool(const std::string&)>& test,
                         int seconds = 60) {
        std::string found;
        waitFor(
            [&] {
                pump();
                std::size_t start = 0;
                for (std::size_t nl = mText.find('\n'); nl != std::string::npos; nl = mText.find('\n', start)) {
                    const std::string line = mText.substr(start, nl - start);
                    if (line.rfind(prefix, 0) == 0 && (!test || test(line))) {
                        found = line;
                        return true;
                    }
                    start = nl + 1;
                }
                return false;
            },
            std::chrono::seconds(seconds));
        return found;
    }
    // Everything it printed so far.
    const std::string& text() {
        pump();
        return mText;
    }
    // Writes text to its standard input; false when that is closed or fails.
    bool send(const std::string& text) {
        if (mIn < 0) return false;
        return ::write(mIn, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    void closeInput() {
        if (mIn >= 0) ::close(mIn);
        mIn = -1;
    }
    // Its exit status, -1 when it did not end in time.
    int wait(int seconds = 60) {
        const bool ended = waitFor(
            [&] {
                pump();
                int st = 0;
                if (::waitpid(mPid, &st, WNOHANG) != mPid) return false;
                mReaped = true;
                mStatus = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return true;
            },
            std::chrono::seconds(seconds));
        pump();
        return ended ? mStatus : -1;
    }

private:
    void pump() {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(mOut, buf, sizeof buf);
            if (n <= 0) return;
            mText.append(buf, static_cast<std::size_t>(n));
        }
    }

    pid_t mPid = -1;
    int mIn = -1;
    int mOut = -1;
    bool mReaped = false;
    int mStatus = -1;
    std::string mText;
};


}  // namespace testsupport
}  // namespace jelvan
