#pragma once
// Test support: a small network of hosts for multi-host tests. Each host is
// a network namespace joined to a switch namespace (a Linux bridge) by a
// veth pair, its interface "eth0" on 198.51.100.<n>/24. A test starts
// programs in a host, each with its own HOME and a private /run (a tmpfs in
// the program's mount namespace), its output in the lab's directory and its
// standard input a pipe the test writes commands to; captures packets with
// dumpcap; drops chosen HIP packet types, or everything from one host, with
// nftables; freezes programs.
// The destructor tears everything down (programs, captures, namespaces)
// also when a test fails; children die with the test process.
//
//   NetLab lab("pif");
//   if (!lab.why().empty()) GTEST_SKIP() << lab.why();
//   auto a = lab.addHost(1);                 // 198.51.100.1
//   auto& p = lab.start(a, "stack", {"/path/to/prog", "--flag"});
//   NetLab::waitFor([&] { return p.output().find("READY") != npos; }, 10000);
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JprNetNs.h"
#include "JprSkip.h"
#include "JprTestDir.h"
#include "JprWaitFor.h"

namespace jelvan {
namespace testsupport {

class NetLab {
public:
    // A program started in a host.
    class Proc {
    public:
        pid_t pid() const { return mPid; }
        const std::string& logPath() const { return mLog; }
        const std::string& homeDir() const { return mHome; }
        // Everything the program wrote to standard output and error so far.
        std::string output() const { return readFile(mLog); }
        // One line to its standard input.
        bool send(const std::string& line) {
            if (mIn < 0) return false;
            const std::string l = line + "\n";
            return ::write(mIn, l.data(), l.size()) == static_cast<ssize_t>(l.size());
        }
        bool signal(int sig) const { return mPid > 0 && ::kill(mPid, sig) == 0; }
        // Still running (reaps it when it ended).
        bool running() {
            if (mPid <= 0) return false;
            if (mExited) return false;
            int status = 0;
            const pid_t r = ::waitpid(mPid, &status, WNOHANG);
            if (r == mPid) {
                mExited = true;
                mStatus = status;
                return false;
            }
            return true;
        }
        // Ends it: SIGCONT (a frozen one), SIGTERM, then SIGKILL after graceMs.
        void stop(int graceMs = 3000) {
            if (mIn >= 0) {
                ::close(mIn);
                mIn = -1;
            }
            if (!running()) return;
            ::kill(mPid, SIGCONT);
            ::kill(mPid, SIGTERM);
            if (!waitFor([this] { return !running(); }, graceMs)) {
                ::kill(mPid, SIGKILL);
                waitFor([this] { return !running(); }, 2000);
            }
        }
        // The exit status once ended (waitpid form), -1 while running.
        int status() { return running() ? -1 : mStatus; }
        ~Proc() { stop(); }

    private:
        friend class NetLab;
        pid_t mPid = -1;
        int mIn = -1;
        bool mExited = false;
        int mStatus = 0;
        std::string mLog, mHome;
    };

    explicit NetLab(const std::string& tag)
        : mPrefix("q" + tag.substr(0, 3) + std::to_string(::getpid() % 100000)), mDir(JprTestDir::fresh("lab")) {
        if (::geteuid() != 0) {
            mWhy = kSkipNeedsRoot;
            return;
        }
        if (!sh("ip netns add " + sw())) {
            mWhy = noNamespaces("ip netns add failed");
            return;
        }
        mNamespaces.push_back(sw());
        if (!ipIn(sw(), {"link add name br0 type bridge", "link set br0 up", "link set lo up"})) {
            mWhy = "no bridge in a network namespace";
        }
    }
    ~NetLab() {
        mProcs.clear();  // stops every program
        for (auto& c : mCaptures) c.second->stop(5000);
        mCaptures.clear();
        for (auto it = mNamespaces.rbegin(); it != mNamespaces.rend(); ++it) sh("ip netns del " + *it);
    }
    NetLab(const NetLab&) = delete;
    NetLab& operator=(const NetLab&) = delete;

    // Why the lab cannot be used here; empty when it can.
    const std::string& why() const { return mWhy; }
    const std::string& dir() const { return mDir; }

    // Host n (1..254): its namespace name, empty (why() says) on failure.
    std::string addHost(int n) {
        const std::string ns = mPrefix + "h" + std::to_string(n);
        const std::string inner = mPrefix + "i" + std::to_string(n), outer = mPrefix + "o" + std::to_string(n);
        if (!sh("ip netns add " + ns)) return fail("cannot add namespace " + ns);
        mNamespaces.push_back(ns);
        const std::string ip = ipOf(n);
        if (!sh("ip link add name " + inner + " netns " + ns + " type veth peer name " + outer + " netns " + sw()) ||
            !ipIn(ns, {"link set " + inner + " name eth0", "addr add " + ip + "/24 dev eth0", "link set eth0 up",
                       "link set lo up"}) ||
            !ipIn(sw(), {"link set " + outer + " master br0", "link set " + outer + " up"})) {
            return fail("cannot wire host " + ns);
        }
        return ns;
    }
    static std::string ipOf(int n) { return "198.51.100." + std::to_string(n); }
    static int hostNumber(const std::string& ns) {
        const auto h = ns.rfind('h');
        return h == std::string::npos ? 0 : std::atoi(ns.c_str() + h + 1);
    }

    // Starts argv in host ns; name labels its directory and log.
    Proc& start(const std::string& ns, const std::string& name, const std::vector<std::string>& argv,
                const std::vector<std::string>& env = {}) {
        auto p = std::make_unique<Proc>();
        const std::string base = mDir + "/" + ns + "-" + name;
        p->mHome = base + "/home";
        p->mLog = base + ".out";
        makeDirs(p->mHome);
        int fds[2];
        if (::pipe(fds) != 0) return keep(std::move(p));
        // A private /run, then the program itself in the namespace.
        std::vector<std::string> args = {"ip", "netns", "exec", ns, "sh", "-c",
                                         "mount -t tmpfs -o size=16m qbxrun /run && cd \"$HOME\" && exec \"$@\"",
                                         "sh"};
        args.insert(args.end(), argv.begin(), argv.end());
        std::vector<std::string> envs = {"HOME=" + p->mHome, "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8"};
        // A sanitizer build's options reach the program too: its reports then
        // go where the run collects them, whole, not cut off in its output.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) envs.push_back(std::string(name) + "=" + value);
        }
        envs.insert(envs.end(), env.begin(), env.end());
        const pid_t pid = spawn(args, envs, fds[0], p->mLog);
        ::close(fds[0]);
        p->mIn = fds[1];
        ::fcntl(p->mIn, F_SETFD, FD_CLOEXEC);
        p->mPid = pid;
        return keep(std::move(p));
    }

    // A capture of host ns's eth0 into dir()/<file> (pcapng); true once it
    // captures. dumpcap does the capturing (tshark would only start it, after
    // seconds of loading its dissectors) and says "Capturing on" before its
    // filter is in place, so the lab broadcasts probes (UDP to port
    // kProbePort, which the capture also takes) until one shows in the file.
    bool startCapture(const std::string& ns, const std::string& file, const std::string& filter = "udp or tcp") {
        const std::string path = mDir + "/" + file;
        auto p = std::make_unique<Proc>();
        p->mLog = path + ".dumpcap";
        const std::string full = "(" + filter + ") or (udp dst port " + std::to_string(kProbePort) + ")";
        p->mPid = spawn({"ip", "netns", "exec", ns, "dumpcap", "-n", "-q", "-i", "eth0", "-f", full, "-w", path},
                        {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + mDir}, -1, p->mLog);
        Proc* raw = p.get();
        mCaptures[file] = std::move(p);
        // Generous: on a loaded machine a capture takes long to start.
        if (!waitFor([&] { return raw->output().find("Capturing on") != std::string::npos; }, kCaptureWaitMs)) {
            return false;
        }
        // The probe's payload in the file's bytes is a probe captured: no
        // decoder needed.
        return waitFor(
            [&] {
                probe(ns);
                return readFile(path).find(kProbePayload) != std::string::npos;
            },
            kCaptureWaitMs);
    }
    // The UDP port of capture probes; a HIP reader skips them (no leading zero word).
    static constexpr int kProbePort = 9;
    static constexpr const char* kProbePayload = "qbxlab capture probe";
    static constexpr int kCaptureWaitMs = 90000;

    // Stops the capture; its path. Frames dumpcap has not written yet are
    // lost: wait until the file shows what the test expects first.
    std::string stopCapture(const std::string& file) {
        auto it = mCaptures.find(file);
        if (it != mCaptures.end()) {
            it->second->signal(SIGINT);
            waitFor([&] { return !it->second->running(); }, 10000);
            mCaptures.erase(it);
        }
        return mDir + "/" + file;
    }
    // tshark's text of a capture: one line per frame with the fields asked
    // for, separated by '|'; decodeAs like "udp.port==10500,hip".
    static std::string fields(const std::string& pcap, const std::vector<std::string>& names,
                              const std::string& decodeAs = "", const std::string& filter = "") {
        std::string cmd = "tshark -n -r '" + pcap + "' -T fields -E separator='|' -E occurrence=a -E aggregator=,";
        if (!decodeAs.empty()) cmd += " -d '" + decodeAs + "'";
        if (!filter.empty()) cmd += " -Y '" + filter + "'";
        for (const auto& n : names) cmd += " -e " + n;
        return capture(cmd + " 2>/dev/null");
    }

    // Host ns drops incoming UDP HIP packets of that type (nftables) until allowAll.
    bool dropHipType(const std::string& ns, int type) {
        // The type byte: UDP header 8, the zero word 4, HIP header byte 2.
        return inputRule(ns, "udp length gt 14 @th,112,8 " + std::to_string(type) + " drop");
    }
    // Host ns drops every IPv4 packet from ip until allowAll: the direct path
    // from that host is cut (cut both hosts for both directions).
    bool dropFrom(const std::string& ns, const std::string& ip) { return inputRule(ns, "ip saddr " + ip + " drop"); }
    bool allowAll(const std::string& ns) { return !mFilters[ns] || sh("ip netns exec " + ns + " nft flush chain ip qbxlab in"); }

    // Runs a command in host ns; true on exit status 0.
    static bool inNs(const std::string& ns, const std::string& command) { return sh("ip netns exec " + ns + " " + command); }

    // Polls pred until it holds or timeoutMs passed; callers stretch the
    // deadline themselves (scaledMs), as some hand it down from the test.
    static bool waitFor(const std::function<bool()>& pred, int timeoutMs) {
        return waitWithinMs(pred, timeoutMs);
    }

    static bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
    // The commands (ip's own syntax, one each, no quotes) run by one ip in
    // namespace ns: on a loaded machine starting ip costs more than its work.
    static bool ipIn(const std::string& ns, const std::vector<std::string>& commands) {
        std::string lines;
        for (const auto& c : commands) lines += " '" + c + "'";
        return sh("printf '%s\\n'" + lines + " | ip -n " + ns + " -batch -");
    }
    static std::string capture(const std::string& command) {
        std::string out;
        if (FILE* f = ::popen(command.c_str(), "r")) {
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
            ::pclose(f);
        }
        return out;
    }

private:
    // One rule in host ns's input chain (made on first use).
    bool inputRule(const std::string& ns, const std::string& rule) {
        const std::string nft = "ip netns exec " + ns + " nft ";
        if (!mFilters[ns]) {
            if (!sh(nft + "add table ip qbxlab") ||
                !sh(nft + "'add chain ip qbxlab in { type filter hook input priority 0; }'")) {
                return false;
            }
            mFilters[ns] = true;
        }
        return sh(nft + "add rule ip qbxlab in " + rule);
    }
    // One UDP broadcast "probe" out of host ns's eth0.
    static void probe(const std::string& ns) {
        InNetNs in(ns);
        if (!in.entered()) return;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(kProbePort));
        to.sin_addr.s_addr = htonl(0xC6336400u | 255u);  // 198.51.100.255
        ::sendto(fd, kProbePayload, std::strlen(kProbePayload), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        ::close(fd);
    }
    std::string sw() const { return mPrefix + "sw"; }
    std::string fail(const std::string& why) {
        if (mWhy.empty()) mWhy = why;
        return std::string();
    }
    Proc& keep(std::unique_ptr<Proc> p) {
        mProcs.push_back(std::move(p));
        return *mProcs.back();
    }
    // fork + exec with stdin from inFd (or /dev/null) and output to logPath;
    // the child gets its own process group and dies with the test.
    static pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int inFd,
                       const std::string& logPath) {
        std::vector<char*> argv, envp;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int in = inFd >= 0 ? inFd : ::open("/dev/null", O_RDONLY);
        const int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        if (in < 0 || out < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }

    std::string mPrefix;
    std::string mDir;
    std::string mWhy;
    std::vector<std::string> mNamespaces;
    std::list<std::unique_ptr<Proc>> mProcs;
    std::map<std::string, std::unique_ptr<Proc>> mCaptures;
    std::map<std::string, bool> mFilters;
};

}  // namespace testsupport
}  // namespace jelvan
