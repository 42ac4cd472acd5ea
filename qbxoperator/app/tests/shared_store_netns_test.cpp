// Two real `qubrix-operator run` nodes of one network over one PostgreSQL
// store (the program's private cluster, reached through its Unix socket),
// each in a host of its own, and two dht_stack daemons each linked to one
// node only: the nodes find each other in the registry and name each other
// in the domain files; a publication saved through node 1 reaches the
// subscriber linked to node 2 once; a datum saved through node 2 loads
// through node 1; a node killed with -9 leaves its datums loadable through
// the other; saves fail while the database is stopped and resume after; a
// subscriber linked to both nodes gets the latest value of what was saved
// while its node was stopped for 30 s, once the node runs again; and every
// publication of a burst reaches it once the node killed with -9 as it took
// their pushes runs again.
// Needs root (namespaces) and the PostgreSQL server binaries.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OpLabKit.h"
#include "QopPgCluster.h"
#include "QopPgStore.h"

using namespace oplab;

namespace {

// One node directory and its running program.
struct SharedNode {
    std::string ns, dir, ip, hit;
    NetLab::Proc* proc = nullptr;

    std::string domain() const { return dir + "/domains/lab.test/midcfg.xml"; }
    std::string log() const { return jelvan::testsupport::readFile(dir + "/operator.log"); }
    // The node= attribute init wrote.
    bool readHit() {
        const std::string xml = jelvan::testsupport::readFile(dir + "/operator.xml");
        const auto at = xml.find(" node=\"");
        if (at == std::string::npos) return false;
        hit = xml.substr(at + 7, 32);
        return hit.size() == 32;
    }
    int runs = 0;
    bool start(NetLab& lab, const std::vector<std::string>& env = {}) {
        proc = &lab.start(ns, "node-" + ip + "-" + std::to_string(++runs),
                          {QOP_PROGRAM, "run", "--dir", dir, "--log-level", "500"}, env);
        const auto up = [&] { return proc->output().find("serving network") != std::string::npos || !proc->running(); };
        return NetLab::waitFor(up, kStartMs) &&
               proc->running();
    }
    // How many seeds the domain file the machines copy names.
    int seedsNamed() const {
        const std::string x = jelvan::testsupport::readFile(domain());
        int n = 0;
        for (auto at = x.find("<seed-hit>"); at != std::string::npos; at = x.find("<seed-hit>", at + 1)) ++n;
        return n;
    }
};

class SharedStoreNetns : public ::testing::Test {
protected:
    void SetUp() override {
        mLab = std::make_unique<NetLab>("sst");
        if (!mLab->why().empty()) GTEST_SKIP() << mLab->why();
        qoptest::QopPgCluster& pg = qoptest::QopPgCluster::shared();
        if (!pg.ok()) GTEST_SKIP() << "no PostgreSQL cluster: " << pg.why();
        std::string conninfo, err;
        ASSERT_TRUE(pg.createDatabase("shared_netns", conninfo, err)) << err;
        mConninfo = conninfo;
        // The namespaces reach the server through its socket, not 127.0.0.1.
        const std::string connFile = mLab->dir() + "/store.conn";
        ASSERT_EQ(run("printf '%s\\n' 'host=" + pg.dir() + " port=" + std::to_string(pg.port()) + " user=" + pg.user() +
                      " password=" + pg.password() + " dbname=shared_netns' > " + connFile + " && chmod 600 " +
                      connFile)
                      .status,
                  0);
        for (int i = 0; i < 2; ++i) {
            SharedNode& n = mNodes[i];
            n.ns = mLab->addHost(i + 1);
            ASSERT_FALSE(n.ns.empty()) << mLab->why();
            n.ip = NetLab::ipOf(i + 1);
            n.dir = mLab->dir() + "/op" + std::to_string(i + 1);
        }
        const Ran first = run(std::string(QOP_PROGRAM) + " init --dir " + mNodes[0].dir +
                              " --network lab.test --address " + mNodes[0].ip + " --udp-port " +
                              std::to_string(kNodeUdpPort) + " --key-bits 1024 --vip-pool " + kVipPool +
                              " --store-file " + connFile);
        ASSERT_EQ(first.status, 0) << first.out;
        EXPECT_EQ(first.out.find(pg.password()), std::string::npos) << first.out;
        const Ran second = run(std::string(QOP_PROGRAM) + " init --dir " + mNodes[1].dir + " --join " +
                               mNodes[0].dir + " --address " + mNodes[1].ip + " --udp-port " +
                               std::to_string(kNodeUdpPort) + " --key-bits 1024");
        ASSERT_EQ(second.status, 0) << second.out;
        for (SharedNode& n : mNodes) {
            ASSERT_TRUE(n.readHit()) << n.dir;
            ASSERT_TRUE(n.start(*mLab, nodeEnv())) << n.proc->output() << n.log();
        }
    }
    // The environment of the nodes SetUp starts.
    virtual std::vector<std::string> nodeEnv() const { return {}; }
    void TearDown() override {
        mStacks.clear();
        mLab.reset();
    }
    // A daemon on host h with node i's domain file, linked to node i only.
    DhtStack& daemonOf(int host, int node) {
        const std::string ns = mLab->addHost(host);
        EXPECT_FALSE(ns.empty()) << mLab->why();
        mStacks.push_back(std::make_unique<DhtStack>(*mLab, ns, "stack" + std::to_string(host), DHT_STACK_PROGRAM,
                                                     mNodes[node].domain()));
        DhtStack& s = *mStacks.back();
        EXPECT_TRUE(s.ready()) << s.output();
        EXPECT_TRUE(s.link(mNodes[node].hit, mNodes[node].ip, kNodeUdpPort)) << s.output() << s.log();
        return s;
    }
    // A daemon on host h that joins as daemons do: it links every seed of
    // its domain file (both nodes), its schedules twice as fast.
    DhtStack& joiningDaemon(int host) {
        const std::string ns = mLab->addHost(host);
        EXPECT_FALSE(ns.empty()) << mLab->why();
        mStacks.push_back(std::make_unique<DhtStack>(*mLab, ns, "stack" + std::to_string(host), DHT_STACK_PROGRAM,
                                                     mNodes[0].domain(),
                                                     std::vector<std::string>{"--join", "on", "--timers-divided-by", "2"}));
        DhtStack& s = *mStacks.back();
        EXPECT_TRUE(s.ready()) << s.output();
        for (const SharedNode& n : mNodes) {
            EXPECT_TRUE(NetLab::waitFor([&] { return s.established(n.hit); }, kLinkMs)) << n.hit << "\n" << s.log();
        }
        return s;
    }
    // The node that owns a machine linked to both: the XOR-closest HIT
    // (equal-length hex, so comparing the XORed digits in order compares the
    // distances).
    int ownerOf(const std::string& machineHit) const {
        const auto distance = [&](const std::string& hit) {
            std::string d;
            for (std::size_t i = 0; i < hit.size(); ++i) {
                const int x =
                    std::stoi(hit.substr(i, 1), nullptr, 16) ^ std::stoi(machineHit.substr(i, 1), nullptr, 16);
                d += "0123456789abcdef"[x];
            }
            return d;
        };
        return distance(mNodes[0].hit) < distance(mNodes[1].hit) ? 0 : 1;
    }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    std::unique_ptr<NetLab> mLab;
    std::string mConninfo;  // the test's own way to the store
    SharedNode mNodes[2];
    std::vector<std::unique_ptr<DhtStack>> mStacks;
};

TEST_F(SharedStoreNetns, TwoNodesServeOneNetworkFromOneStore) {
    // Each running node learns the other from the registry and names both
    // nodes in the domain file the machines copy.
    for (const SharedNode& n : mNodes) {
        EXPECT_TRUE(NetLab::waitFor([&] { return n.seedsNamed() == 2; }, kStartMs)) << n.log();
    }
    DhtStack& pub = daemonOf(3, 0);
    DhtStack& sub = daemonOf(4, 1);
    EXPECT_EQ(pub.status(pub.ask("savekeys", "")), 1) << pub.output();
    EXPECT_EQ(sub.status(sub.ask("savekeys", "")), 1) << sub.output();
    // Saved through node 1, pushed by node 2 (the subscriber's node), once.
    EXPECT_EQ(pub.status(pub.ask("acladd", "weather " + sub.hit())), 1) << pub.output();
    EXPECT_EQ(sub.status(sub.ask("sub", pub.hit() + " weather 600")), 1) << sub.output();
    EXPECT_EQ(pub.status(pub.ask("pub", "weather sunny 1 600")), 1) << pub.output();
    EXPECT_EQ(sub.waitLine("NOTIFY %TP$weather sunny "), std::vector<std::string>{pub.hit()})
        << sub.output() << mNodes[1].log() << "---- node 1\n" << mNodes[0].log();
    EXPECT_EQ(pub.status(pub.ask("pub", "weather rain 2 600")), 1) << pub.output();
    EXPECT_EQ(sub.waitLine("NOTIFY %TP$weather rain "), std::vector<std::string>{pub.hit()}) << sub.output();
    EXPECT_EQ(count(sub.output(), "NOTIFY %TP$weather sunny "), 1) << "pushed once: " << sub.output();
    EXPECT_EQ(count(mNodes[0].log(), "acknowledged by " + sub.hit()), 0) << "node 1 does not push to node 2's machine";
    // Saved through node 2, loaded through node 1.
    EXPECT_EQ(sub.status(sub.ask("put", "doc v1 7 600")), 1) << sub.output();
    const auto got = pub.ask("get", "doc");
    ASSERT_GE(got.size(), 3u) << pub.output();
    EXPECT_EQ(got[0], "1");
    EXPECT_EQ(got[1], "v1");
    // Node 2 killed: what it acknowledged still loads through node 1.
    mNodes[1].proc->signal(SIGKILL);
    ASSERT_TRUE(NetLab::waitFor([&] { return !mNodes[1].proc->running(); }, 10000));
    const auto again = pub.ask("get", "doc");
    ASSERT_GE(again.size(), 3u) << pub.output();
    EXPECT_EQ(again[1], "v1");
}

// The database stops under two running nodes: a save is answered with the
// store's failure status, never acknowledged; each node logs the loss and
// the return once, keeps running, and serves saves again once the
// database is back.
TEST_F(SharedStoreNetns, SavesFailWhileTheStoreIsAwayAndResumeWhenItReturns) {
    DhtStack& a = daemonOf(3, 0);
    EXPECT_EQ(a.status(a.ask("savekeys", "")), 1) << a.output();
    EXPECT_EQ(a.status(a.ask("put", "doc before 1 600")), 1) << a.output();
    qoptest::QopPgCluster& pg = qoptest::QopPgCluster::shared();
    std::string err;
    ASSERT_TRUE(pg.stop(err)) << err;
    EXPECT_EQ(a.status(a.ask("put", "doc during 2 600")), 40) << a.output() << mNodes[0].log();
    for (SharedNode& n : mNodes) {
        EXPECT_TRUE(NetLab::waitFor([&] { return count(n.log(), "store connection lost") >= 1; }, kAnswerMs))
            << n.log();
    }
    ASSERT_TRUE(pg.start(err)) << err;
    for (SharedNode& n : mNodes) {
        EXPECT_TRUE(NetLab::waitFor([&] { return n.log().find("store connection restored") != std::string::npos; },
                                    kAnswerMs))
            << n.log();
        EXPECT_TRUE(n.proc->running());
        EXPECT_EQ(count(n.log(), "store connection restored"), 1) << n.log();
    }
    EXPECT_EQ(a.status(a.ask("put", "doc after 3 600")), 1) << a.output() << mNodes[0].log();
    const auto got = a.ask("get", "doc");
    ASSERT_GE(got.size(), 2u) << a.output();
    EXPECT_EQ(got[0], "2") << "before and after; nothing of the refused save";
    EXPECT_EQ(count(mNodes[0].log(), "JDB_SAVE 'doc' from " + a.hit() + ": status 40"), 1) << mNodes[0].log();
}

// The node that pushes to a subscriber linked to both nodes (the one whose
// HIT is XOR-closest to the subscriber's) is stopped with SIGSTOP for 30 s
// while a publisher linked to the other node goes on publishing: one topic
// right after the stop (the stopped node still counts as live and is handed
// the push), another every 200 ms through the stop and 15 s beyond it. The
// subscriber's schedules run twice as fast, so it gives the stopped node up
// and links it again within the stop, as a daemon whose heartbeat falls
// at the stop's start does. Once the node is continued, the subscriber gets
// the latest value of each (a minute is what a machine may wait; the
// deadline adds slack for a loaded machine).
TEST_F(SharedStoreNetns, PublicationsSavedWhileTheSubscribersNodeIsStoppedReachItAfterItsReturn) {
    for (const SharedNode& n : mNodes) {
        ASSERT_TRUE(NetLab::waitFor([&] { return n.seedsNamed() == 2; }, kStartMs)) << n.log();
    }
    // The subscriber joins as a daemon does: it links every seed of its
    // domain file.
    DhtStack& sub = joiningDaemon(3);
    if (HasFatalFailure()) return;
    const int owner = ownerOf(sub.hit());
    SharedNode& stopped = mNodes[owner];
    DhtStack& pub = daemonOf(4, 1 - owner);
    ASSERT_EQ(pub.status(pub.ask("savekeys", "")), 1) << pub.output();
    ASSERT_EQ(sub.status(sub.ask("savekeys", "")), 1) << sub.output();
    for (const char* topic : {"early", "stream"}) {
        ASSERT_EQ(pub.status(pub.ask("acladd", std::string(topic) + " " + sub.hit())), 1) << pub.output();
        ASSERT_EQ(sub.status(sub.ask("sub", pub.hit() + " " + topic + " 3600")), 1) << sub.output();
    }
    // Pushed through the owner before the stop.
    ASSERT_EQ(pub.status(pub.ask("pub", "stream s0 1 3600")), 1) << pub.output();
    ASSERT_EQ(sub.waitLine("NOTIFY %TP$stream s0 "), std::vector<std::string>{pub.hit()})
        << sub.output() << stopped.log();

    ASSERT_TRUE(freezeProc(stopped.proc));
    const auto frozenAt = std::chrono::steady_clock::now();
    ASSERT_EQ(pub.status(pub.ask("pub", "early e1 1 3600")), 1) << pub.output();
    int last = 0;
    const auto publishUntil = [&](std::chrono::steady_clock::time_point end) {
        while (std::chrono::steady_clock::now() < end) {
            ++last;
            const auto v = std::to_string(last);
            ASSERT_EQ(pub.status(pub.ask("pub", "stream s" + v + " " + std::to_string(last + 1) + " 3600")), 1)
                << pub.output();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a machine's stream, not a wait
        }
    };
    publishUntil(frozenAt + std::chrono::seconds(30));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(stopped.proc->signal(SIGCONT));
    // The stream goes on while the node comes back and owns the subscriber
    // again (its heartbeat is fresh again within 2 s).
    publishUntil(std::chrono::steady_clock::now() + std::chrono::seconds(15));
    if (HasFatalFailure()) return;
    const std::string latest = "NOTIFY %TP$stream s" + std::to_string(last) + " ";
    const auto returned = [&] {
        return "---- subscriber\n" + sub.output() + sub.log() + "---- stopped node\n" + stopped.log() +
               "---- other node\n" + mNodes[1 - owner].log();
    };
    EXPECT_EQ(sub.waitLine(latest, 90000), std::vector<std::string>{pub.hit()}) << latest << returned();
    EXPECT_EQ(sub.waitLine("NOTIFY %TP$early e1 ", 90000), std::vector<std::string>{pub.hit()}) << returned();
    EXPECT_TRUE(stopped.proc->running());
}

// The nodes stop themselves (SIGSTOP) the first time they have read pushes
// handed to them, before keeping them anywhere else.
class SharedStoreFaultNetns : public SharedStoreNetns {
protected:
    std::vector<std::string> nodeEnv() const override {
        return {"QBX_FAULT_POINT=pushes-taken"};
    }
};

// A publisher linked to one node publishes 20 topics at once; the node that
// pushes to their subscriber (linked to both, as a daemon joins) takes the
// pushes the other node hands it and is killed with -9 right there, before
// it kept them owed (stopped at that fault point, then killed). Started
// again, every publication reaches the subscriber (a minute is what a
// machine may wait; the deadline adds slack for a loaded machine).
TEST_F(SharedStoreFaultNetns, PushesOfANodeKilledAsItTookThemReachTheSubscriberAfterItsReturn) {
    constexpr int kTopics = 20;
    for (const SharedNode& n : mNodes) {
        ASSERT_TRUE(NetLab::waitFor([&] { return n.seedsNamed() == 2; }, kStartMs)) << n.log();
    }
    DhtStack& sub = joiningDaemon(3);
    if (HasFatalFailure()) return;
    const int owner = ownerOf(sub.hit());
    SharedNode& killed = mNodes[owner];
    // Both nodes have published their link to the subscriber: the other
    // node then hands its pushes to the owner rather than push them itself.
    const auto bytesOf = [](const std::string& hex) {
        std::string b;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            b.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return b;
    };
    std::string err;
    const auto reader = qbxop::QopPgStore::open(mConninfo, false, err);
    ASSERT_TRUE(reader) << err;
    ASSERT_TRUE(NetLab::waitFor(
        [&] {
            std::vector<std::string> nodes;
            return reader->loadLinks(bytesOf(sub.hit()), nodes) && nodes.size() == 2;
        },
        kLinkMs))
        << "the nodes did not publish their links to the subscriber";
    DhtStack& pub = daemonOf(4, 1 - owner);
    ASSERT_EQ(pub.status(pub.ask("savekeys", "")), 1) << pub.output();
    ASSERT_EQ(sub.status(sub.ask("savekeys", "")), 1) << sub.output();
    const auto topic = [](int i) { return "burst" + std::to_string(i); };
    for (int i = 1; i <= kTopics; ++i) {
        ASSERT_EQ(pub.status(pub.ask("acladd", topic(i) + " " + sub.hit())), 1) << pub.output();
        ASSERT_EQ(sub.status(sub.ask("sub", pub.hit() + " " + topic(i) + " 3600")), 1) << sub.output();
    }
    // The burst: every publication in flight at once, each acknowledged.
    std::vector<std::string> answers;
    for (int i = 1; i <= kTopics; ++i) answers.push_back(pub.post("pub", topic(i) + " v" + std::to_string(i) + " 1 3600"));
    for (const std::string& a : answers) ASSERT_EQ(pub.status(pub.waitLine(a)), 1) << a << pub.output();
    const auto logs = [&] {
        return "---- subscriber\n" + sub.output() + sub.log() + "---- killed node\n" + killed.log() +
               "---- other node\n" + mNodes[1 - owner].log();
    };
    const std::string reached = "fault point pushes-taken reached";
    ASSERT_TRUE(NetLab::waitFor([&] { return killed.proc->output().find(reached) != std::string::npos; }, kAnswerMs))
        << logs();
    EXPECT_EQ(mNodes[1 - owner].proc->output().find(reached), std::string::npos) << "the other node took none";
    ASSERT_TRUE(freezeProc(killed.proc)) << "the node did not stop at the fault point";
    ASSERT_TRUE(killed.proc->signal(SIGKILL));
    ASSERT_TRUE(NetLab::waitFor([&] { return !killed.proc->running(); }, 10000));

    ASSERT_TRUE(killed.start(*mLab)) << killed.proc->output() << killed.log();
    const auto back = std::chrono::steady_clock::now();
    // The node started again hands the pushes to the other node while the
    // subscriber has not linked to it yet: the other, whose fault point is
    // set too, is let go on at once should it stop there.
    SharedNode& other = mNodes[1 - owner];
    int missed = kTopics;
    NetLab::waitFor(
        [&] {
            if (other.proc->output().find(reached) != std::string::npos) other.proc->signal(SIGCONT);
            missed = 0;
            std::vector<std::string> words;
            for (int i = 1; i <= kTopics; ++i) {
                const std::string line = "NOTIFY %TP$" + topic(i) + " v" + std::to_string(i) + " ";
                if (!sub.lineStarting(line, words) || words != std::vector<std::string>{pub.hit()}) ++missed;
            }
            return missed == 0;
        },
        90000);
    EXPECT_EQ(missed, 0) << "of " << kTopics << " publications never reached the subscriber\n" << logs();
    RecordProperty("all-pushed-after-return-ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - back)
                                        .count()));
}

// A batch of the node that meets a key another node's batch holds commits
// the saves it holds and decides that key in a new batch: those saves are
// stored while the key is still held, and once it is free every save of the
// burst is stored. The test holds the key through a store connection of its
// own, as a second node's batch would; the machine sends 40 saves at once
// (keys bench-R-0..39), and a round where the held key came in a batch of its
// own is tried again.
TEST_F(SharedStoreNetns, ABatchMeetingABusyKeyCommitsWhatItHoldsFirst) {
    DhtStack& a = daemonOf(3, 0);
    ASSERT_EQ(a.status(a.ask("savekeys", "")), 1) << a.output();
    std::string err;
    const auto holder = qbxop::QopPgStore::open(mConninfo, false, err);
    const auto reader = qbxop::QopPgStore::open(mConninfo, false, err);
    ASSERT_TRUE(holder && reader) << err;
    bool early = false;
    for (int round = 1; round <= 5 && !early; ++round) {
        const std::string prefix = "bench-" + std::to_string(round) + "-";
        const std::string held = prefix + "20";
        auto rowsUnder = [&] {
            std::int64_t keys = 0, rows = 0;
            return reader->countPrefix(prefix, keys, rows) ? keys : -1;
        };
        std::vector<qbxop::QopRow> rows;
        ASSERT_TRUE(holder->beginBatch());
        ASSERT_TRUE(holder->loadKeyForSave(held, rows)) << holder->lastError();
        ASSERT_TRUE(a.send("bench put 40 40 200"));
        // Saves of the burst come out committed while the key is held.
        EXPECT_TRUE(NetLab::waitFor([&] { return rowsUnder() >= 1; }, kAnswerMs)) << mNodes[0].log();
        EXPECT_LT(rowsUnder(), 40);
        early = mNodes[0].log().find("saves committed early: '" + held + "'") != std::string::npos;
        if (early) RecordProperty("early-in-round", round);
        ASSERT_TRUE(holder->commitBatch()) << holder->lastError();
        // Free, the key is decided and the burst ends with every save stored.
        ASSERT_TRUE(NetLab::waitFor([&] { return count(a.output(), "BENCH put 40 40 ") == round; }, kAnswerMs))
            << a.output();
        const std::string out = a.output();
        std::istringstream last(out.substr(out.rfind("BENCH put 40 40 ")));
        std::string w[5];
        long failed = -1;
        last >> w[0] >> w[1] >> w[2] >> w[3] >> w[4] >> failed;
        EXPECT_EQ(failed, 0) << out << mNodes[0].log();
        EXPECT_EQ(rowsUnder(), 40);
    }
    EXPECT_TRUE(early) << "no batch met the held key in 5 rounds: " << mNodes[0].log();
}

}  // namespace
