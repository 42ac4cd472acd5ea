#pragma once
// Test kit of the TAP helpers: runs a program as a child with its output
// and error captured and, when asked, a socket as its descriptor 3 over
// which it may send a descriptor back; wraps a command for a network
// namespace or a mount namespace with a private /run (the TAP tool makes
// /var/run/qubrix), or for another user; makes users of the test's own in an
// /etc overlay; makes set-uid root copies; carries frames between two TAP
// descriptors as a wire would.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <pwd.h>

#include "JprPrivateMounts.h"
#include "JprWaitFor.h"
#include "vtap_netif.h"

namespace jelvan {
namespace testkit {

// How many descriptors this process holds open.
inline int openFdCount() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n - 1;  // the listing's own
}

using testsupport::waitFor;

struct RunResult {
    int status = -1;  // exit status, 128 + signal, -1 not ended in time
    std::string out;
    std::string err;
    int fd = -1;      // the descriptor received over descriptor 3, or -1
};

// Starts args as a child: standard input /dev/null, output and error to the
// write ends out and err, three (unless -1) as its descriptor 3, every other
// descriptor closed; beforeExec (when given) runs in the child just before
// the program. The child's pid, or -1.
inline pid_t startChild(const std::vector<std::string>& args, int out, int err, int three,
                        void (*beforeExec)() = nullptr) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (three >= 0) ::dup2(three, 3);
        ::syscall(SYS_close_range, three >= 0 ? 4 : 3, ~0U, 0);
        if (beforeExec != nullptr) beforeExec();
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

inline RunResult runProgram(const std::vector<std::string>& args, bool withFd3, int timeoutS = 120) {
    RunResult r;
    int out[2], err[2], pair[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return r;
    if (withFd3 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return r;
    const pid_t pid = startChild(args, out[1], err[1], pair[1]);
    ::close(out[1]);
    ::close(err[1]);
    if (withFd3) ::close(pair[1]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutS);
    bool outOpen = true, errOpen = true;
    while ((outOpen || errOpen) && std::chrono::steady_clock::now() < end) {
        pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        if (::poll(fds, 2, 200) <= 0) continue;
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            } else {
                (i == 0 ? outOpen : errOpen) = false;
            }
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    int st = 0;
    if (outOpen || errOpen) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
    } else if (::waitpid(pid, &st, 0) == pid) {
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    if (withFd3) {
        ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
        char b;
        recv_fd(pair[0], &b, 1, &r.fd);
        ::close(pair[0]);
    }
    return r;
}

inline bool sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

inline std::string capture(const std::string& cmd) {
    std::string text;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        ::pclose(f);
    }
    return text;
}

// The directory that stands for /run in the commands withPrivateRun makes:
// one for the whole test program, so that what the TAP tool keeps there from
// one run to the next (its records of whose each TAP is) stays, as it does
// on the machine's /run; removed at the program's end.
inline const std::string& privateRunDir() {
    static const struct Dir {
        Dir() {
            char tmpl[] = "/tmp/qbx-run-XXXXXX";
            if (::mkdtemp(tmpl) != nullptr && ::chmod(tmpl, 0755) == 0) path = tmpl;
        }
        ~Dir() {
            std::error_code ec;
            if (!path.empty()) std::filesystem::remove_all(path, ec);
        }
        std::string path;
    } dir;
    return dir.path;
}

// The command in network namespace ns (empty: this one) with a /run of the
// test program's own (privateRunDir), so that nothing it makes there reaches
// the machine's.
inline std::vector<std::string> withPrivateRun(const std::string& ns, const std::vector<std::string>& argv) {
    std::vector<std::string> a;
    if (!ns.empty()) {
        a = {"/usr/bin/ip", "netns", "exec", ns};
    } else {
        a = {"/usr/bin/unshare", "-m", "--"};
    }
    a.insert(a.end(), {"/bin/sh", "-c", "mount --bind \"$0\" /run && exec \"$@\"", privateRunDir()});
    a.insert(a.end(), argv.begin(), argv.end());
    return a;
}

inline std::vector<std::string> asNobody(const std::vector<std::string>& argv) {
    std::vector<std::string> a = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    a.insert(a.end(), argv.begin(), argv.end());
    return a;
}

// The command run as the named user with that user's own group alone.
inline std::vector<std::string> asUser(const std::string& name, const std::vector<std::string>& argv) {
    std::vector<std::string> a = {"/usr/bin/setpriv", "--reuid=" + name, "--regid=" + name, "--clear-groups"};
    a.insert(a.end(), argv.begin(), argv.end());
    return a;
}

// Users of the test's own: the calling thread enters a mount namespace with
// an /etc overlay (testsupport::PrivateMounts), where useradd makes them;
// the programs it starts meanwhile see them, the machine's account files
// never do (hostAccountsChanged says so). Make the network namespaces the
// test needs before this, so that they outlive it. Needs root.
class ScratchUsers {
public:
    ScratchUsers() { mReady = mMounts.entered() && mMounts.privateEtc(); }
    bool ready() const { return mReady; }
    std::string why() const { return mMounts.why(); }
    // Adds the user, with a group of the same name and no home: its uid, or
    // -1.
    long add(const std::string& name) {
        if (!mReady || !sh("useradd -M -U -s /usr/sbin/nologin " + name)) return -1;
        const struct passwd* pw = ::getpwnam(name.c_str());
        return pw ? static_cast<long>(pw->pw_uid) : -1;
    }
    std::string hostAccountsChanged() const { return mMounts.hostAccountsChanged(); }

private:
    testsupport::PrivateMounts mMounts;
    bool mReady = false;
};

// Carries every frame read from one TAP descriptor to the other, both ways,
// on a thread of its own, until it is destroyed: the two interfaces behave
// as the ends of one cable. The descriptors stay the caller's.
class TapWire {
public:
    TapWire(int a, int b) : mA(a), mB(b), mThread([this] { carry(); }) {}
    ~TapWire() {
        mStop = true;
        mThread.join();
    }
    TapWire(const TapWire&) = delete;
    TapWire& operator=(const TapWire&) = delete;

private:
    void carry() {
        char frame[65536];
        while (!mStop) {
            pollfd fds[2] = {{mA, POLLIN, 0}, {mB, POLLIN, 0}};
            if (::poll(fds, 2, 100) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                const ssize_t n = ::read(fds[i].fd, frame, sizeof frame);
                if (n > 0 && ::write(i == 0 ? mB : mA, frame, static_cast<std::size_t>(n)) < 0) continue;
            }
        }
    }
    int mA, mB;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

// A network namespace of the test's own, removed with it.
class TestNs {
public:
    explicit TestNs(const std::string& tag) : mName("qv" + tag + std::to_string(::getpid() % 100000)) {
        mMade = ::geteuid() == 0 && sh("ip netns add " + mName) && sh("ip -n " + mName + " link set lo up");
    }
    ~TestNs() {
        if (mMade) sh("ip netns del " + mName);
    }
    TestNs(const TestNs&) = delete;
    TestNs& operator=(const TestNs&) = delete;
    bool made() const { return mMade; }
    const std::string& name() const { return mName; }
    bool run(const std::string& ipArgs) const { return sh("ip -n " + mName + " " + ipArgs); }
    std::string json(const std::string& ipArgs) const { return capture("ip -n " + mName + " -j " + ipArgs); }
    std::string text(const std::string& ipArgs) const { return capture("ip -n " + mName + " " + ipArgs + " 2>&1"); }

private:
    std::string mName;
    bool mMade = false;
};

// A directory that every user may enter (so another user can run what lies
// in it), removed with the object.
class OpenDir {
public:
    OpenDir() {
        char tmpl[] = "/tmp/qbx-vtap-XXXXXX";
        if (::mkdtemp(tmpl) != nullptr) mPath = tmpl;
        if (!mPath.empty()) ::chmod(mPath.c_str(), 0755);
    }
    ~OpenDir() {
        if (!mPath.empty()) std::filesystem::remove_all(mPath);
    }
    OpenDir(const OpenDir&) = delete;
    OpenDir& operator=(const OpenDir&) = delete;
    const std::string& path() const { return mPath; }
    // Copies src in as name; with setuid the copy is root's with the
    // set-user-id bit. The copy's path, empty on failure.
    std::string put(const std::string& src, const std::string& name, bool setuid = false) const {
        const std::string dst = mPath + "/" + name;
        std::error_code ec;
        std::filesystem::copy_file(src, dst, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) return std::string();
        if (setuid && (::chown(dst.c_str(), 0, 0) != 0 || ::chmod(dst.c_str(), 04755) != 0)) return std::string();
        if (!setuid && ::chmod(dst.c_str(), 0755) != 0) return std::string();
        return dst;
    }

private:
    std::string mPath;
};

}  // namespace testkit
}  // namespace jelvan
