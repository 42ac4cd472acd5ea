#pragma once
// An operator node and daemon stacks on the hosts of a NetLab: make a
// network with `qubrix-operator init`, run the node in a host's namespace,
// start dht_stack programs in other hosts, send them tagged commands and
// wait for their tagged answers. Every wait is on a line a program writes,
// under a generous deadline.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JprNetLab.h"
#include "JprStackLines.h"
#include "QopTestKit.h"

namespace oplab {

using jelvan::testsupport::NetLab;

constexpr int kStartMs = 60000;    // a program up (RSA keys, a loaded machine)
constexpr int kLinkMs = 45000;     // a base exchange with the node
constexpr int kAnswerMs = 60000;   // a DHT command's answer (the client's own bound is 40 s)
constexpr int kNodeUdpPort = 4433;
// The VIF subnet of the lab's networks: TEST-NET, never the product's default.
constexpr const char* kVipPool = "203.0.113.0/24";

using qoptest::Ran;
inline Ran run(const std::string& command) { return qoptest::runShell(command); }

// Stops a program with SIGSTOP and waits until every thread of it is
// stopped: a thread on another CPU can run on for a moment.
inline bool freezeProc(NetLab::Proc* proc) {
    if (!proc || !proc->signal(SIGSTOP)) return false;
    const std::string tasks = "/proc/" + std::to_string(proc->pid()) + "/task";
    return NetLab::waitFor(
        [&] {
            const std::string states =
                NetLab::capture("for s in " + tasks + "/*/stat; do sed 's/.*) //' \"$s\" | cut -c1; done");
            return !states.empty() && states.find_first_not_of("T\n") == std::string::npos;
        },
        10000);
}

// One operator directory and the node program running on it.
class OpNode {
public:
    // A network made for the node in host namespace ns (address: the
    // host's own unless given); with a TCP port it serves on TCP too.
    OpNode(NetLab& lab, const std::string& program, const std::string& ns, const std::string& network = "lab.test",
           const std::string& address = "", int tcpPort = 0)
        : mLab(lab), mProgram(program), mNetwork(network), mNs(ns) {
        mIp = address.empty() ? NetLab::ipOf(NetLab::hostNumber(ns)) : address;
        mDir = lab.dir() + "/op-" + network;
        const Ran r = run(program + " init --dir " + mDir + " --network " + network + " --address " + mIp +
                          " --udp-port " + std::to_string(kNodeUdpPort) +
                          (tcpPort > 0 ? " --tcp-port " + std::to_string(tcpPort) : std::string()) +
                          " --key-bits 1024 --vip-pool " + kVipPool);
        mInitOut = r.out;
        mInited = r.status == 0;
        std::istringstream is(r.out);
        for (std::string w; is >> w;) {
            if (w == "HIT" && is >> w) mHit = w.substr(0, 32);
            if (w == "identity" && is >> w) mNetworkHit = w.substr(0, 32);
        }
    }
    ~OpNode() { stop(); }

    bool inited() const { return mInited && mHit.size() == 32; }
    const std::string& initOutput() const { return mInitOut; }
    const std::string& dir() const { return mDir; }
    const std::string& hit() const { return mHit; }
    const std::string& networkHit() const { return mNetworkHit; }
    const std::string& ip() const { return mIp; }
    std::string domain() const { return mDir + "/domains/" + mNetwork + "/midcfg.xml"; }
    // The network's time now, from the epoch init wrote (microseconds).
    long long networkNowUs() const {
        const std::string xml = jelvan::testsupport::readFile(mDir + "/operator.xml");
        const auto at = xml.find("epoch=\"");
        if (at == std::string::npos) return -1;
        const long long epochSec = std::atoll(xml.c_str() + at + 7);
        const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
        return static_cast<long long>(wall) - epochSec * 1000000LL;
    }
    std::string logPath() const { return mDir + "/operator.log"; }
    std::string log() const { return jelvan::testsupport::readFile(logPath()); }
    bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }

    // Starts `run` in the host's namespace and waits until it serves.
    bool start(const std::vector<std::string>& more = {}) {
        std::vector<std::string> argv = {mProgram, "run", "--dir", mDir, "--log-level", "500"};
        argv.insert(argv.end(), more.begin(), more.end());
        const std::size_t before = count("qubrix-operator serving network");
        mProc = &mLab.start(mNs, "node" + std::to_string(++mRuns), argv);
        return NetLab::waitFor([&] { return count("qubrix-operator serving network") > before || !mProc->running(); },
                               kStartMs) &&
               mProc->running();
    }
    void stop() {
        if (mProc) mProc->stop();
        mProc = nullptr;
    }
    void kill9() {
        if (mProc) {
            mProc->signal(SIGKILL);
            NetLab::waitFor([&] { return !mProc->running(); }, 10000);
        }
        mProc = nullptr;
    }
    NetLab::Proc* proc() { return mProc; }
    bool freeze() { return freezeProc(mProc); }
    std::string output() const { return mProc ? mProc->output() : std::string(); }
    std::size_t count(const std::string& text) const {
        const std::string l = log();
        std::size_t n = 0;
        for (std::size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
        return n;
    }

private:
    NetLab& mLab;
    std::string mProgram;
    std::string mNetwork, mNs, mIp, mDir, mHit, mNetworkHit, mInitOut;
    bool mInited = false;
    int mRuns = 0;
    NetLab::Proc* mProc = nullptr;
};

// One dht_stack program.
class DhtStack {
public:
    DhtStack(NetLab& lab, const std::string& ns, const std::string& name, const std::string& program,
             const std::string& domain, const std::vector<std::string>& more = {})
        : mNs(ns) {
        std::vector<std::string> argv = {program, "--domain", domain, "--log", "stack.log", "--level", "500"};
        argv.insert(argv.end(), more.begin(), more.end());
        mProc = &lab.start(ns, name, argv);
        mLogPath = mProc->homeDir() + "/stack.log";
    }
    ~DhtStack() {
        if (mProc) mProc->stop();
    }
    DhtStack(const DhtStack&) = delete;
    DhtStack& operator=(const DhtStack&) = delete;

    bool ready(int timeoutMs = kStartMs) {
        if (!NetLab::waitFor([&] { return has("READY\n") || !mProc->running(); }, timeoutMs) || !has("READY\n")) {
            return false;
        }
        std::istringstream is(output());
        for (std::string w, v; is >> w;) {
            if (w == "HIT" && is >> v) mHit = v;
            if (w == "PORT" && is >> v) mPort = std::atoi(v.c_str());
        }
        return mHit.size() == 32 && mPort > 0;
    }
    const std::string& hit() const { return mHit; }
    int port() const { return mPort; }
    const std::string& ns() const { return mNs; }
    std::string output() const { return mProc->output(); }
    std::string log() const { return jelvan::testsupport::readFile(mLogPath); }
    bool has(const std::string& text) const { return output().find(text) != std::string::npos; }
    bool send(const std::string& line) { return mProc->send(line); }
    NetLab::Proc& proc() { return *mProc; }

    // Links the node (or another stack) as a seed and waits until the
    // association with it is established (the stack's log has every move).
    bool link(const std::string& hit, const std::string& ip, int port, int timeoutMs = kLinkMs) {
        send("seed " + hit + " " + ip + " " + std::to_string(port));
        return NetLab::waitFor([&] { return established(hit); }, timeoutMs);
    }
    bool established(const std::string& peer) const { return establishedCount(peer) > 0; }
    // How many times an association with peer was established.
    int establishedCount(const std::string& peer) const {
        return jelvan::testsupport::stackEstablishedCount(log(), peer);
    }
    // Sends "cmd tag args" and returns the words after "WORD tag" of its
    // answer (WORD is cmd in upper case unless given); empty on no answer.
    std::vector<std::string> ask(const std::string& cmd, const std::string& args, int timeoutMs = kAnswerMs,
                                 std::string word = "") {
        return waitLine(post(cmd, args, word), timeoutMs);
    }
    // Sends "cmd tag args" without waiting: the prefix of its answer, for
    // waitLine (several commands in flight at once).
    std::string post(const std::string& cmd, const std::string& args, std::string word = "") {
        std::string prefix;
        send(mTags.command(cmd, args, prefix, word));
        return prefix;
    }
    // The words after the prefix of the first line that starts with it.
    std::vector<std::string> waitLine(const std::string& prefix, int timeoutMs = kAnswerMs) const {
        std::vector<std::string> words;
        NetLab::waitFor([&] { return lineStarting(prefix, words); }, timeoutMs);
        return words;
    }
    bool lineStarting(const std::string& prefix, std::vector<std::string>& words) const {
        return jelvan::testsupport::stackLineWords(output(), prefix, words);
    }
    // The status an answer carries (its first word), or -1000 without one.
    int status(const std::vector<std::string>& words) const { return jelvan::testsupport::stackAnswerStatus(words); }

private:
    std::string mNs, mLogPath, mHit;
    int mPort = 0;
    jelvan::testsupport::JprStackTags mTags;
    NetLab::Proc* mProc = nullptr;
};

// The netns tests' fixture: a lab whose host 1 runs the node of a network
// made for it (not started), and daemons started on other hosts.
class NodeLabTest : public ::testing::Test {
protected:
    void SetUp() override {
        mLab = std::make_unique<NetLab>(labTag());
        if (!mLab->why().empty()) GTEST_SKIP() << mLab->why();
        mNodeNs = mLab->addHost(1);
        ASSERT_FALSE(mNodeNs.empty()) << mLab->why();
        mNode = std::make_unique<OpNode>(*mLab, QOP_PROGRAM, mNodeNs);
        ASSERT_TRUE(mNode->inited()) << mNode->initOutput();
    }
    void TearDown() override {
        mStacks.clear();
        mNode.reset();
    }
    virtual std::string labTag() const = 0;
    // A daemon stack on host n of the node's network (or another domain),
    // linked to the node unless told not to.
    DhtStack& daemon(int host, bool linked = true, const std::vector<std::string>& more = {},
                     const std::string& domain = "") {
        const std::string ns = mLab->addHost(host);
        EXPECT_FALSE(ns.empty()) << mLab->why();
        mStacks.push_back(std::make_unique<DhtStack>(*mLab, ns, "stack" + std::to_string(host), DHT_STACK_PROGRAM,
                                                     domain.empty() ? mNode->domain() : domain, more));
        DhtStack& s = *mStacks.back();
        EXPECT_TRUE(s.ready()) << s.output();
        if (linked) {
            EXPECT_TRUE(s.link(mNode->hit(), mNode->ip(), kNodeUdpPort)) << s.output() << s.log();
        }
        return s;
    }
    // The node program run to its end in the node's namespace.
    Ran runNode(const std::string& args) {
        return run("ip netns exec " + mNodeNs + " " + std::string(QOP_PROGRAM) + " " + args);
    }

    std::unique_ptr<NetLab> mLab;
    std::string mNodeNs;
    std::unique_ptr<OpNode> mNode;
    std::vector<std::unique_ptr<DhtStack>> mStacks;
};

}  // namespace oplab
