// Operator nodes that share one PostgreSQL store, end to end in network
// namespaces: three nodes (hosts 1-3), the database on host 250, twenty
// machines after the nodes, machine i linked to node i mod 3. Every machine
// logs in (a real daemon through qubrix-cli), saves, loads and hears pushes
// (a dht_stack program: one daemon's DHT side) whichever node it is linked
// to; each node killed with SIGKILL in turn loses no acknowledged datum and
// the others go on serving; with the database stopped for 10 s saves fail
// with a status and everything resumes when it returns.
// Without a node program that can join another over a shared store, the
// same runs with one node on its own SQLite file (the cross-node parts then
// have nothing to cross, the database's outage nothing to stop). Skipped
// without root or PostgreSQL's programs.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "JprSkip.h"
#include "QtnPgCluster.h"
#include "QtnTestNet.h"
#include "qtn_dht_driver.h"

using namespace qtn;

namespace multinode {

constexpr int kMachines = 20;
constexpr int kSharedNodes = 3;
constexpr int kLoginMs = 150000;
constexpr int kLogOutMs = 60000;
constexpr int kStackMs = 120000;
constexpr int kLinkMs = 90000;
// A command's answer; the daemon side's own bound is 40 s, so a command
// sent to a node that died answers within it.
constexpr int kAnswerMs = 90000;
// How long the database stays down, and how long the nodes get to find it again.
constexpr int kOutageMs = 10000;
constexpr int kResumeMs = 120000;
constexpr int kRetryPauseMs = 200;
// Saves each machine of a node sends when that node is killed.
constexpr int kSavesAtKill = 30;

// Empty when the nodes can share a store here; else why they cannot.
std::string sharingMissing() {
    const CommandResult r = runCommand({QTN_OPERATOR_PATH, "--help"}, "", 30000);
    if (r.output.find("--join") == std::string::npos || r.output.find("--store-file") == std::string::npos)
        return "qubrix-operator has no init --join/--store-file";
    return std::string();
}

class MultiNode : public ::testing::Test {
protected:
    void SetUp() override {
        JPR_SKIP_UNLESS_ROOT();
        const std::string pgMissing = QtnPgCluster::missing();
        if (!pgMissing.empty()) GTEST_SKIP() << pgMissing;
        const std::string why = sharingMissing();
        shared = why.empty();
        if (!shared) std::cerr << "[ note     ] one node on SQLite: " << why << "\n";
        nodes = shared ? kSharedNodes : 1;
        work = makeTempDir("/tmp/qtn-multinode.XXXXXX");
        ASSERT_FALSE(work.empty());
        net = std::make_unique<QtnTestNet>(work, QTN_OPERATOR_PATH, QTN_CLI_PATH, nullptr);
        std::vector<std::string> users;
        for (int i = 0; i < kMachines; ++i) {
            users.push_back("m" + std::to_string(i + 1));
            passwords.push_back(randomPassword());
        }
        ASSERT_TRUE(net->wire(users, nodes)) << net->why();
        if (shared) {
            pg = std::make_unique<QtnPgCluster>(net->lab(), work);
            ASSERT_TRUE(pg->create()) << pg->why();
            net->setStoreFile(pg->connectionFile());
        }
        ASSERT_TRUE(net->makeOperator(passwords, {})) << net->why();
        ASSERT_TRUE(net->startNode()) << net->why();
        for (int i = 0; i < kMachines; ++i) ASSERT_TRUE(net->setUpMachine(static_cast<std::size_t>(i))) << net->why();
        stacks.resize(kMachines);
    }
    void TearDown() override {
        stacks.clear();
        if (net) {
            net->logOutAll(kLogOutMs);
            EXPECT_TRUE(net->teardown(HasFailure())) << "left behind in " << work;
        }
        if (pg) pg->remove();
    }

    std::size_t nodeOf(std::size_t machine) const { return machine % static_cast<std::size_t>(nodes); }

    // Machine i's DHT stack, linked to node k (a fresh one: a stack keeps
    // trying the node it was linked to, and the loads must go through k).
    QtnDhtDriver& stackOn(std::size_t i, std::size_t k) {
        stacks[i] = std::make_unique<QtnDhtDriver>(*net, i, QTN_DHT_STACK_PATH, 500);
        QtnDhtDriver& s = *stacks[i];
        EXPECT_TRUE(s.ready(kStackMs)) << s.output();
        EXPECT_TRUE(s.link(net->nodeHit(k), net->nodeAddress(k), QtnTestNet::kUdpPort, kLinkMs))
            << "machine " << i + 1 << " to node " << k + 1 << "\n"
            << s.output() << lastLines(net->nodeLog(k), 20);
        return s;
    }
    QtnDhtDriver& stack(std::size_t i) { return stacks[i] ? *stacks[i] : stackOn(i, nodeOf(i)); }

    // The values under key put by putter, as a load through stack s sees them.
    static std::set<std::string> valuesOf(QtnDhtDriver& s, const std::string& key, const std::string& putter) {
        const std::vector<std::string> got = s.ask("get", key + " " + putter, kAnswerMs);
        std::set<std::string> values;
        if (got.size() < 2 || got[0] == "none" || std::atoi(got[0].c_str()) < 1) return values;
        std::istringstream is(got[1]);
        for (std::string v; std::getline(is, v, ',');) values.insert(v);
        return values;
    }

    void logInAll(const std::string& when) {
        std::vector<std::size_t> all;
        for (std::size_t i = 0; i < net->machineCount(); ++i) all.push_back(i);
        const std::vector<LoginResult> rs = net->logInMany(all, passwords, kLoginMs);
        for (std::size_t i = 0; i < rs.size(); ++i) {
            EXPECT_TRUE(rs[i].loggedIn) << when << ": machine " << i + 1 << "\n"
                                        << rs[i].transcript << lastLines(net->daemonLog(i), 30);
        }
        net->logOutAll(kLogOutMs);
    }

    bool shared = false;
    int nodes = 1;
    std::string work;
    std::vector<std::string> passwords;
    std::unique_ptr<QtnTestNet> net;
    std::unique_ptr<QtnPgCluster> pg;
    std::vector<std::unique_ptr<QtnDhtDriver>> stacks;
};

TEST_F(MultiNode, EveryMachineLogsInSavesLoadsAndHearsPushesWhicheverNodeItIsLinkedTo) {
    logInAll("first log-ins");

    // Each machine saves a datum of its own through its node...
    for (std::size_t i = 0; i < kMachines; ++i) {
        QtnDhtDriver& s = stack(i);
        ASSERT_EQ(QtnDhtDriver::status(s.ask("savekeys", "", kAnswerMs)), 1) << s.output();
        ASSERT_EQ(QtnDhtDriver::status(s.ask("put", "own-" + std::to_string(i) + " v" + std::to_string(i) + " 1 3600",
                                             kAnswerMs)),
                  1)
            << s.output();
    }
    // ...and loads every other machine's, most of them saved through another node.
    for (std::size_t i = 0; i < kMachines; ++i) {
        for (std::size_t j = 0; j < kMachines; ++j) {
            EXPECT_EQ(valuesOf(stack(i), "own-" + std::to_string(j), stack(j).hit()),
                      std::set<std::string>{"v" + std::to_string(j)})
                << "machine " << i + 1 << " (node " << nodeOf(i) + 1 << ") loading machine " << j + 1 << "'s (node "
                << nodeOf(j) + 1 << ")";
        }
    }

    // Machine i publishes; machine i+1, linked to the next node, subscribes.
    for (std::size_t i = 0; i < kMachines; ++i) {
        QtnDhtDriver& pub = stack(i);
        QtnDhtDriver& sub = stack((i + 1) % kMachines);
        const std::string topic = "news-" + std::to_string(i);
        ASSERT_EQ(QtnDhtDriver::status(pub.ask("acladd", topic + " " + sub.hit(), kAnswerMs)), 1) << pub.output();
        ASSERT_EQ(QtnDhtDriver::status(sub.ask("sub", pub.hit() + " " + topic + " 600", kAnswerMs)), 1)
            << sub.output();
        ASSERT_EQ(QtnDhtDriver::status(pub.ask("pub", topic + " first 1 600", kAnswerMs)), 1) << pub.output();
    }
    for (std::size_t i = 0; i < kMachines; ++i) {
        QtnDhtDriver& sub = stack((i + 1) % kMachines);
        const std::string note = "NOTIFY %TP$news-" + std::to_string(i) + " first ";
        EXPECT_EQ(sub.answer(note, kAnswerMs), std::vector<std::string>{stack(i).hit()})
            << "push from machine " << i + 1 << " (node " << nodeOf(i) + 1 << ") to machine "
            << (i + 1) % kMachines + 1 << " (node " << nodeOf((i + 1) % kMachines) + 1 << ")\n"
            << sub.output();
    }
    // A second publication after the first arrived: by then any second copy
    // of the first would have come before it on the subscriber's link.
    for (std::size_t i = 0; i < kMachines; ++i) {
        QtnDhtDriver& pub = stack(i);
        ASSERT_EQ(QtnDhtDriver::status(pub.ask("pub", "news-" + std::to_string(i) + " second 2 600", kAnswerMs)), 1);
    }
    for (std::size_t i = 0; i < kMachines; ++i) {
        QtnDhtDriver& sub = stack((i + 1) % kMachines);
        const std::string topic = "NOTIFY %TP$news-" + std::to_string(i);
        EXPECT_FALSE(sub.answer(topic + " second ", kAnswerMs).empty()) << sub.output();
        EXPECT_EQ(sub.count(topic + " first "), 1u) << "exactly once per subscriber and datum\n" << sub.output();
    }
}

TEST_F(MultiNode, AKilledNodeLosesNoAcknowledgedDatumAndTheOthersServeOn) {
    for (std::size_t k = 0; k < static_cast<std::size_t>(nodes); ++k) {
        SCOPED_TRACE("node " + std::to_string(k + 1) + " killed");
        // The machines of node k save at full speed; the node dies once the
        // first acknowledgements came, with saves still on their way.
        std::vector<std::size_t> mine;
        for (std::size_t i = k; i < kMachines && mine.size() < 3; i += static_cast<std::size_t>(nodes))
            mine.push_back(i);
        std::vector<std::vector<std::string>> answers(mine.size());
        for (std::size_t m = 0; m < mine.size(); ++m) {
            QtnDhtDriver& s = stackOn(mine[m], k);
            ASSERT_EQ(QtnDhtDriver::status(s.ask("savekeys", "", kAnswerMs)), 1) << s.output();
            for (int n = 0; n < kSavesAtKill; ++n)
                answers[m].push_back(s.post("put", "kill-" + std::to_string(k) + "-" + std::to_string(mine[m]) + "-" +
                                                       std::to_string(n) + " v" + std::to_string(n) + " 1 3600"));
        }
        QtnDhtDriver& first = *stacks[mine[0]];
        ASSERT_TRUE(jelvan::testsupport::waitFor([&] { return first.count("PUT ") >= 3; },
                                                 std::chrono::milliseconds(kAnswerMs)))
            << first.output();
        net->killNodeAt(k);

        // Every save gets its answer; the acknowledged ones are the promise.
        struct Acked {
            std::string key, value, putter;
        };
        std::vector<Acked> acked;
        for (std::size_t m = 0; m < mine.size(); ++m) {
            QtnDhtDriver& s = *stacks[mine[m]];
            for (int n = 0; n < kSavesAtKill; ++n) {
                const std::vector<std::string> got = s.answer(answers[m][static_cast<std::size_t>(n)], kAnswerMs);
                ASSERT_FALSE(got.empty()) << "no answer to a save\n" << s.output();
                if (got[0] == "1")
                    acked.push_back({"kill-" + std::to_string(k) + "-" + std::to_string(mine[m]) + "-" +
                                         std::to_string(n),
                                     "v" + std::to_string(n), s.hit()});
            }
        }
        EXPECT_GE(acked.size(), 3u);

        if (nodes > 1) {
            // Through the next node while k is down: every acknowledged datum,
            // and log-ins of machines whatever node they would take.
            const std::size_t other = (k + 1) % static_cast<std::size_t>(nodes);
            QtnDhtDriver& reader = stackOn(mine[0], other);
            for (const Acked& a : acked)
                EXPECT_EQ(valuesOf(reader, a.key, a.putter), std::set<std::string>{a.value}) << a.key;
            // A machine of the dead node's: its domain names every node. Its
            // stack goes first: a machine counts as logged out once idle.
            const std::size_t i = mine.back();
            stacks[i].reset();
            const LoginResult r = net->logIn(i, passwords[i], kLoginMs);
            EXPECT_TRUE(r.loggedIn) << "machine " << i + 1 << " with node " << k + 1 << " down\n"
                                    << r.transcript << lastLines(net->daemonLog(i), 30);
            net->logOut(i, kLogOutMs);
        }
        // Back again: the node itself serves every acknowledged datum.
        ASSERT_TRUE(net->startNodeAt(k)) << net->why();
        QtnDhtDriver& again = stackOn(mine[0], k);
        for (const Acked& a : acked)
            EXPECT_EQ(valuesOf(again, a.key, a.putter), std::set<std::string>{a.value}) << a.key;
        for (std::size_t i : mine) stacks[i].reset();
        const LoginResult r = net->logIn(mine[0], passwords[mine[0]], kLoginMs);
        EXPECT_TRUE(r.loggedIn) << r.transcript << lastLines(net->daemonLog(mine[0]), 30);
        net->logOut(mine[0], kLogOutMs);
    }
}

TEST_F(MultiNode, WithTheDatabaseDownSavesFailWithAStatusAndAllResumesWhenItReturns) {
    if (!shared) GTEST_SKIP() << "one node on SQLite: no database to stop";
    std::vector<QtnDhtDriver*> one;  // a machine of each node
    for (std::size_t k = 0; k < static_cast<std::size_t>(nodes); ++k) {
        QtnDhtDriver& s = stack(k);
        ASSERT_EQ(QtnDhtDriver::status(s.ask("savekeys", "", kAnswerMs)), 1) << s.output();
        ASSERT_EQ(QtnDhtDriver::status(s.ask("put", "before-" + std::to_string(k) + " kept 1 3600", kAnswerMs)), 1);
        one.push_back(&s);
    }
    ASSERT_TRUE(pg->stop()) << pg->why();
    const long long downAt = nowMs();
    for (std::size_t k = 0; k < one.size(); ++k) {
        const std::vector<std::string> got = one[k]->ask("put", "during-" + std::to_string(k) + " lost 1 3600", kAnswerMs);
        ASSERT_FALSE(got.empty()) << "a save with the database down must be answered\n" << one[k]->output();
        EXPECT_NE(got[0], "1") << "no acknowledgement without a commit (node " << k + 1 << ")";
    }
    // The outage lasts its 10 s whatever the saves took.
    if (nowMs() - downAt < kOutageMs) sleepMs(static_cast<int>(kOutageMs - (nowMs() - downAt)));
    ASSERT_TRUE(pg->start()) << pg->why();

    for (std::size_t k = 0; k < one.size(); ++k) {
        int n = 0;
        EXPECT_TRUE(jelvan::testsupport::waitFor(
            [&] {
                const auto got = one[k]->ask(
                    "put", "after-" + std::to_string(k) + " back " + std::to_string(++n) + " 3600", kAnswerMs);
                if (QtnDhtDriver::status(got) == 1) return true;
                sleepMs(kRetryPauseMs);  // a refusal comes at once: no flood of saves
                return false;
            },
            std::chrono::milliseconds(kResumeMs)))
            << "node " << k + 1 << " never saved again\n"
            << lastLines(net->nodeLog(k), 30);
        EXPECT_EQ(valuesOf(*one[k], "before-" + std::to_string(k), one[k]->hit()), std::set<std::string>{"kept"});
        EXPECT_TRUE(valuesOf(*one[k], "during-" + std::to_string(k), one[k]->hit()).empty())
            << "a refused save was stored";
    }
    // Log-ins wait for idle machines at the end: the stacks go first.
    stacks.clear();
    logInAll("after the database came back");
}

}  // namespace multinode
