#pragma once
// Test kit of the app programs' real runs: a network namespace of the test's
// own with the VIPs of three machines and a web server's address on its
// loopback, children started with extra environment and their output in a
// file, waits on ports and on the end of every descendant (the test is the
// subreaper of what its children leave behind).
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "JprSkip.h"
#include "JprTestDir.h"
#include "JprTestNetns.h"
#include "JprWaitFor.h"

namespace qxatest {

// Own VIP (the serving machine), the buddy's, a stranger's, and a web server.
constexpr const char* kOwnVip = "203.0.113.10";
constexpr const char* kBuddyVip = "203.0.113.11";
constexpr const char* kOtherVip = "203.0.113.12";
constexpr const char* kWebIp = "198.51.100.7";
constexpr int kWebPort = 8080;

using jelvan::testsupport::waitFor;

// Empty when the lab is up, else why not.
inline std::string setUpLab() {
    if (!jelvan::testsupport::runsAsRoot()) return jelvan::testsupport::kSkipNeedsRoot;
    if (!jelvan::testsupport::enterPrivateNetwork()) return jelvan::testsupport::noNamespaces("unshare failed");
    for (const char* ip : {kOwnVip, kBuddyVip, kOtherVip, kWebIp}) {
        const std::string cmd = std::string("ip addr add ") + ip + "/32 dev lo";
        if (std::system(cmd.c_str()) != 0) return "cannot add " + std::string(ip);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    return std::string();
}

// Starts argv with env added to ours, its output (standard output and error)
// appended to outFile; -1 on failure.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& outFile) {
    std::vector<char*> cargv;
    for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
    }
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
}

// Runs argv to its end: its exit status (128 + signal), -1 when it did not
// end within the deadline (then it is killed).
inline int run(const std::vector<std::string>& argv, const std::string& outFile, int seconds = 60) {
    const pid_t pid = spawn(argv, {}, outFile);
    if (pid < 0) return -1;
    int st = 0;
    if (!waitFor([&] { return ::waitpid(pid, &st, WNOHANG) == pid; }, std::chrono::seconds(seconds))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
        return -1;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// A TCP connection from src to dst:port, or -1.
inline int connectFrom(const std::string& src, const std::string& dst, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, src.c_str(), &a.sin_addr);
    sockaddr_in b{};
    b.sin_family = AF_INET;
    b.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, dst.c_str(), &b.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

inline bool listening(const std::string& ip, int port) {
    const int fd = connectFrom(ip, ip, port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

struct Proc {
    pid_t pid;
    pid_t parent;
    std::string comm;
};

// Our living descendants, orphans of our children included (subreaper);
// zombies are not counted (nothing is reaped here).
inline std::vector<Proc> children() {
    std::vector<Proc> all;
    DIR* d = ::opendir("/proc");
    if (!d) return all;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = jelvan::testsupport::readFile("/proc/" + name + "/stat");
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        if (stat[close + 2] == 'Z') continue;
        const std::string rest = stat.substr(close + 4);
        all.push_back({static_cast<pid_t>(std::stoi(name)), static_cast<pid_t>(std::stoi(rest.substr(0, rest.find(' ')))),
                       stat.substr(open + 1, close - open - 1)});
    }
    ::closedir(d);
    std::vector<pid_t> mine{::getpid()};
    std::vector<Proc> out;
    for (std::size_t i = 0; i < mine.size(); ++i)
        for (const Proc& p : all)
            if (p.parent == mine[i]) {
                out.push_back(p);
                mine.push_back(p.pid);
            }
    return out;
}

inline std::string describe(const std::vector<Proc>& procs) {
    std::string s;
    for (const Proc& p : procs) s += std::to_string(p.pid) + ":" + p.comm + " ";
    return s;
}

// Waits until none of our children has one of the names.
inline bool noneLeft(const std::vector<std::string>& names, int seconds = 30) {
    return waitFor(
        [&] {
            for (const Proc& p : children())
                for (const std::string& n : names)
                    if (p.comm == n) return false;
            return true;
        },
        std::chrono::seconds(seconds));
}

// Ends a child of ours (by its recorded pid) and reaps it.
inline void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace qxatest
