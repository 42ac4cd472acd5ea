// Several storing peers (nodes) over one store, each on a connection of its
// own, as the nodes of a network run over their shared database: a save
// through one node loads through another and is pushed once, by the node
// that owns the subscriber, the saving node alone reading it; ownership
// passes when a heartbeat stops, and a dead node's rows to a live one;
// concurrent saves of one key through two nodes merge as one. Every case
// runs on each back end (a SQLite file opened twice; PostgreSQL when its
// server binaries are here).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "JipPacket.h"
#include "JprLogCapture.h"
#include "JprWaitFor.h"
#include "JtvTypes.h"
#include "JtvValues.h"
#include "MultiNodeKit.h"
#include "QopConstants.h"
#include "QopNodeRing.h"
#include "QopStoringPeer.h"
#include "QopTestKit.h"

using namespace qbxop;
using namespace qoptest;
using namespace jelvan;

namespace mntest {

const std::string kAnyPutter(16, '\0');
constexpr std::int64_t kBeatUs = 2000000;
constexpr std::int64_t kDeadUs = 3 * kBeatUs;

JipMyHostID::ConstPtr nodeId(int i) {
    static const JipMyHostID::ConstPtr n[] = {identity("node1.multi.test"), identity("node2.multi.test"),
                                              identity("node3.multi.test")};
    return n[i];
}

JipPacket::Ptr wireOf(const JipPacket& p) {
    auto buf = std::make_shared<JipPacket::Bytes>(p.toBytes());
    return JipPacket::parseIntBuf(buf, nullptr, nullptr, 0);
}

// The push's target acknowledges it, as a daemon does at once: not sent again.
void acknowledge(QopStoringPeer& node, const JipPacket& push) {
    const auto wire = wireOf(push);
    const auto d = std::dynamic_pointer_cast<JtvVal_DHT_DATUM>(wire->getParam(JtvTypes::DHT_DATUM));
    ASSERT_TRUE(d);
    auto ack = JipPacket::createBlank(push.getPktType(), push.refRcvrHITPtr(), push.refSndrHITPtr());
    ack->appendParam(JtvVal_DHT_DATUM_ACK::create(1, *d->getFingerprintPtr()));
    EXPECT_TRUE(node.handleInbound(*wireOf(*ack), kT0).empty());
}

// n nodes, each a storing peer on its own connection to the one store.
struct Cluster {
    std::vector<QopStore::Ptr> stores;
    std::vector<std::shared_ptr<QopStoringPeer>> nodes;

    bool make(const mnkit::Backend& backend, const std::string& name, int n, std::string& skip) {
        // One connection more: a node started again takes it.
        stores = backend.open(name, n + 1, skip);
        if (stores.empty()) return false;
        for (int i = 0; i < n; ++i) {
            nodes.push_back(std::make_shared<QopStoringPeer>(stores[i], nodeId(i)->refHITPtr()));
            nodes.back()->joinCluster(kDeadUs);
        }
        return true;
    }
    QopStoringPeer& node(int i) { return *nodes[i]; }
    // Node i killed and started again, on a connection of its own.
    void restart(int i) {
        nodes[i] = std::make_shared<QopStoringPeer>(stores.back(), nodeId(i)->refHITPtr());
        nodes[i]->joinCluster(kDeadUs);
    }
    std::string hit(int i) const { return hitOf(*nodeId(i)); }
    // Every node alive at nowUs.
    void beatAll(std::int64_t nowUs) {
        for (auto& n : nodes) EXPECT_TRUE(n->heartbeat(QopNodeEntry(), nowUs));
        // A second round: each sees the others' beats of this round.
        for (auto& n : nodes) EXPECT_TRUE(n->heartbeat(QopNodeEntry(), nowUs));
    }
    // Each node's pushes after following the feed: node index -> receivers.
    // Twice round, as each node reads again when another hands it pushes.
    std::vector<std::vector<std::string>> pushesAfterFeed(std::int64_t nowUs) {
        std::vector<std::vector<std::string>> out(nodes.size());
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                EXPECT_GE(nodes[i]->followFeed(nowUs), 0);
                for (const auto& p : nodes[i]->duePushes(nowUs)) {
                    out[i].push_back(std::string(reinterpret_cast<const char*>(p->refRcvrHITPtr()->data()), 16));
                    acknowledge(*nodes[i], *p);
                }
            }
        }
        return out;
    }
};

class MultiNode : public ::testing::TestWithParam<mnkit::Backend> {
protected:
    void SetUp() override {
        std::string skip;
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string safe;
        for (char c : name) safe += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        if (!c.make(GetParam(), safe, 3, skip)) GTEST_SKIP() << skip;
    }
    Cluster c;
};

std::string saveVia(QopStoringPeer& node, const JipMyHostID& by, const std::string& d, std::int64_t nowUs,
                    int& status) {
    std::string fp;
    status = node.save(hostIdOf(by), d, nowUs, fp);
    return fp;
}

}  // namespace mntest

using namespace mntest;

TEST_P(MultiNode, SaveThroughOneNodeLoadsThroughAnotherAndIsPushedOnceByTheOwner) {
    const auto& alice = *ids().alice;
    const auto& bob = *ids().bob;
    c.beatAll(kT0);
    // bob reaches node 2 only: node 2 owns his pushes.
    ASSERT_TRUE(c.node(1).publishLinks({hitOf(bob)}));
    ASSERT_TRUE(c.node(0).publishLinks({}));
    ASSERT_TRUE(c.node(2).publishLinks({hitOf(*ids().carol)}));
    int st = 0;
    saveVia(c.node(0), bob, datum(bob, "%BZ$doc", kAnyPutter, 0, 690), kT0, st);
    ASSERT_EQ(st, kAckStored);
    EXPECT_EQ(c.pushesAfterFeed(kT0), (std::vector<std::vector<std::string>>{{}, {}, {}}))
        << "an observe datum pushes to nobody";
    for (int round = 0; round < 4; ++round) {
        // Through each node in turn: every version reaches bob once, from node 2.
        saveVia(c.node(round % 3), alice, datum(alice, "doc", "text" + std::to_string(round), round + 1, 600), kT0,
                st);
        ASSERT_EQ(st, kAckStored) << "round " << round;
        const auto pushes = c.pushesAfterFeed(kT0);
        EXPECT_TRUE(pushes[0].empty()) << "round " << round;
        EXPECT_EQ(pushes[1], std::vector<std::string>{hitOf(bob)}) << "round " << round;
        EXPECT_TRUE(pushes[2].empty()) << "round " << round;
        // A feed read again brings nothing twice.
        EXPECT_EQ(c.pushesAfterFeed(kT0), (std::vector<std::vector<std::string>>{{}, {}, {}})) << "round " << round;
    }
    // A load through node 3 answers every version, and the manifest names the
    // three live nodes, the answering one first.
    auto load = JipPacket::createBlank(JipPacket::pktype_JDB_LOAD, bob.refHITPtr(), nodeId(2)->refHITPtr());
    load->appendParam(JtvVal_DHT_GET_REQUEST::create(std::string("\1\0\0\0", 4), "doc", JipHIT()));
    const auto out = c.node(2).handleInbound(*wireOf(*load), kT0);
    ASSERT_EQ(out.size(), 2u);
    // A parameter reads its packet's bytes: the packets stay alive with it.
    const auto respWire = wireOf(*out[0]);
    const auto manWire = wireOf(*out[1]);
    const auto resp = respWire->getParam(JtvTypes::DHT_GET_RESPONSE);
    const auto man = manWire->getParam(JtvTypes::DHT_GET_MANIFEST);
    ASSERT_TRUE(resp && man);
    std::string tag;
    std::vector<std::string> replicas, fps;
    ASSERT_TRUE(std::dynamic_pointer_cast<JtvVal_DHT_GET_MANIFEST>(man)->read(tag, replicas, fps));
    EXPECT_EQ(fps.size(), 4u);
    ASSERT_EQ(replicas.size(), 3u);
    EXPECT_EQ(replicas[0], c.hit(2));
    EXPECT_EQ(std::set<std::string>(replicas.begin(), replicas.end()),
              (std::set<std::string>{c.hit(0), c.hit(1), c.hit(2)}));
}

TEST_P(MultiNode, OwnershipPassesWhenTheOwnersHeartbeatStops) {
    const auto& alice = *ids().alice;
    const auto& bob = *ids().bob;
    c.beatAll(kT0);
    // bob is linked to nodes 1 and 2; the XOR-closer of them pushes.
    ASSERT_TRUE(c.node(0).publishLinks({hitOf(bob)}));
    ASSERT_TRUE(c.node(1).publishLinks({hitOf(bob)}));
    ASSERT_TRUE(c.node(2).publishLinks({}));
    const int owner = QopNodeRing::closer(hitOf(bob), c.hit(0), c.hit(1)) ? 0 : 1;
    const int other = 1 - owner;
    int st = 0;
    saveVia(c.node(2), bob, datum(bob, "%BZ$page", kAnyPutter, 0, 6900), kT0, st);
    ASSERT_EQ(st, kAckStored);
    saveVia(c.node(2), alice, datum(alice, "page", "v1", 1, 6000), kT0, st);
    ASSERT_EQ(st, kAckStored);
    auto pushes = c.pushesAfterFeed(kT0);
    EXPECT_EQ(pushes[owner].size(), 1u);
    EXPECT_TRUE(pushes[other].empty());
    EXPECT_TRUE(pushes[2].empty());
    // Its next tick writes what bob acknowledged (killed before it, the
    // node that takes over would push that version once more).
    EXPECT_TRUE(c.node(owner).duePushes(kT0).empty());
    // The owner stops (kill -9: no more heartbeats); the others go on beating.
    const std::int64_t later = kT0 + kDeadUs + 1;
    for (int round = 0; round < 2; ++round)
        for (int i : {other, 2}) ASSERT_TRUE(c.node(i).heartbeat(QopNodeEntry(), later));
    EXPECT_FALSE(c.node(other).ring()->isLive(c.hit(owner)));
    saveVia(c.node(2), alice, datum(alice, "page", "v2", 2, 6000, later), later, st);
    ASSERT_EQ(st, kAckStored);
    EXPECT_GE(c.node(2).followFeed(later), 1) << "the saving node judges its row";
    EXPECT_GE(c.node(other).followFeed(later), 1) << "the push it was handed";
    pushes = {{}, {}, {}};
    for (int i : {other, 2}) {
        for (const auto& p : c.node(i).duePushes(later)) pushes[i].push_back(to_string(*p->refRcvrHITPtr()));
    }
    EXPECT_EQ(pushes[other], std::vector<std::string>{to_string(*bob.refHITPtr())});
    EXPECT_TRUE(pushes[2].empty());
    // Exactly at the edge a node is still alive.
    const std::int64_t edge = kT0 + kDeadUs;
    ASSERT_TRUE(c.node(other).heartbeat(QopNodeEntry(), edge));
    EXPECT_TRUE(c.node(other).ring()->isLive(c.hit(owner)));
}

// The node that pushes to a machine linked to every node is killed and
// started again within a few seconds, so the others never see it dead: what
// it had sent and not had acknowledged, and what the others handed it
// meanwhile, reach the machine through a live node that still reaches it,
// not through the started node, which has no way toward it yet.
TEST_P(MultiNode, AnOwnerStartedAgainLeavesItsMachinesPushesToANodeThatReachesThem) {
    const auto& alice = *ids().alice;
    const auto& bob = *ids().bob;
    c.beatAll(kT0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.node(i).publishLinks({hitOf(bob)}, kT0));
    int owner = 0;
    for (int i = 1; i < 3; ++i)
        if (QopNodeRing::closer(hitOf(bob), c.hit(i), c.hit(owner))) owner = i;
    const int saver = (owner + 1) % 3;
    int st = 0;
    saveVia(c.node(saver), bob, datum(bob, "%BZ$page", kAnyPutter, 0, 6900), kT0, st);
    ASSERT_EQ(st, kAckStored);
    ASSERT_EQ(c.pushesAfterFeed(kT0), (std::vector<std::vector<std::string>>{{}, {}, {}}));
    // v1: the owner sends it and is killed before bob's acknowledgement comes.
    saveVia(c.node(saver), alice, datum(alice, "page", "v1", 1, 6000), kT0, st);
    ASSERT_EQ(st, kAckStored);
    ASSERT_GE(c.node(saver).followFeed(kT0), 1);
    ASSERT_GE(c.node(owner).followFeed(kT0), 1);
    ASSERT_EQ(c.node(owner).duePushes(kT0).size(), 1u);
    const std::int64_t back = kT0 + 2000000;
    c.restart(owner);
    // v2 meanwhile: the saver still sees the owner alive and linked to bob.
    saveVia(c.node(saver), alice, datum(alice, "page", "v2", 2, 6000, back), back, st);
    ASSERT_EQ(st, kAckStored);
    ASSERT_GE(c.node(saver).followFeed(back), 1);
    // The owner runs again: no association with bob yet.
    std::set<std::string> reached;
    for (std::int64_t now = back; now <= back + 30000000; now += 1000000) {
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(c.node(i).heartbeat(QopNodeEntry(), now));
            if (i == owner) {
                ASSERT_TRUE(c.node(i).publishLinks({}, now));
            }
            EXPECT_GE(c.node(i).followFeed(now), 0);
            for (const auto& p : c.node(i).duePushes(now)) {
                if (i == owner) continue;  // no way toward bob: lost on the way
                const auto wire = wireOf(*p);
                const auto d = std::dynamic_pointer_cast<JtvVal_DHT_DATUM>(wire->getParam(JtvTypes::DHT_DATUM));
                ASSERT_TRUE(d);
                reached.insert(d->getValue());
                acknowledge(c.node(i), *p);
            }
        }
    }
    EXPECT_EQ(reached, (std::set<std::string>{"v1", "v2"})) << "every version reaches bob through a live node";
}

// A push owed to a machine no node reached (given up by the node that
// relays for it) is sent by the node the machine links to later, though it
// never links to the node that owes it.
TEST_P(MultiNode, APushOwedToAMachineIsSentByTheNodeItLinksToLater) {
    const auto& alice = *ids().alice;
    const auto& bob = *ids().bob;
    c.beatAll(kT0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.node(i).publishLinks({}, kT0));
    int st = 0;
    saveVia(c.node(0), bob, datum(bob, "%BZ$page", kAnyPutter, 0, 6900), kT0, st);
    ASSERT_EQ(st, kAckStored);
    saveVia(c.node(0), alice, datum(alice, "page", "v1", 1, 6000), kT0, st);
    ASSERT_EQ(st, kAckStored);
    // Each node's tick: its heartbeat, the feed, its due pushes, which reach
    // bob only from via (-1: from none).
    std::set<std::string> reached;
    const auto tick = [&](std::int64_t now, int via) {
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(c.node(i).heartbeat(QopNodeEntry(), now));
            EXPECT_GE(c.node(i).followFeed(now), 0);
            for (const auto& p : c.node(i).duePushes(now)) {
                if (i != via) continue;
                const auto wire = wireOf(*p);
                const auto d = std::dynamic_pointer_cast<JtvVal_DHT_DATUM>(wire->getParam(JtvTypes::DHT_DATUM));
                ASSERT_TRUE(d);
                reached.insert(d->getValue());
                acknowledge(c.node(i), *p);
            }
        }
    };
    std::int64_t now = kT0;
    for (; now <= kT0 + 12000000; now += 1000000) tick(now, -1);
    int owing = -1;
    for (int i = 0; i < 3; ++i)
        if (c.node(i).pushesOwed() > 0) owing = i;
    ASSERT_GE(owing, 0) << "given up and owed by the node that relays";
    const int via = (owing + 1) % 3;
    ASSERT_TRUE(c.node(via).publishLinks({hitOf(bob)}, now));
    for (const std::int64_t end = now + 20000000; now <= end; now += 1000000) tick(now, via);
    EXPECT_EQ(reached, std::set<std::string>{"v1"});
    EXPECT_EQ(c.node(owing).pushesOwed(), 0u);
}

TEST_P(MultiNode, AMachineNoNodeReachesIsPushedByOneNodeAnyway) {
    const auto& alice = *ids().alice;
    const auto& bob = *ids().bob;
    c.beatAll(kT0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.node(i).publishLinks({}));
    int st = 0;
    saveVia(c.node(0), bob, datum(bob, "%BZ$note", kAnyPutter, 0, 690), kT0, st);
    saveVia(c.node(1), alice, datum(alice, "note", "n", 1, 600), kT0, st);
    ASSERT_EQ(st, kAckStored);
    const auto pushes = c.pushesAfterFeed(kT0);
    EXPECT_EQ(pushes[0].size() + pushes[1].size() + pushes[2].size(), 1u) << "relayed by exactly one node";
}

TEST_P(MultiNode, NoPushBeforeANodeHasReadTheRegistry) {
    const auto& alice = *ids().alice;
    const auto& bob = *ids().bob;
    // Node 1 has not looked at the registry yet: bob, linked to node 2 only,
    // must not seem node 1's. The row it saved and the feed's row wait for
    // its first heartbeat.
    ASSERT_TRUE(c.node(1).heartbeat(QopNodeEntry(), kT0));
    ASSERT_TRUE(c.node(1).publishLinks({hitOf(bob)}));
    int st = 0;
    saveVia(c.node(1), bob, datum(bob, "%BZ$memo", kAnyPutter, 0, 690), kT0, st);
    saveVia(c.node(0), alice, datum(alice, "memo", "m", 1, 600), kT0, st);
    ASSERT_EQ(st, kAckStored);
    EXPECT_EQ(c.node(0).followFeed(kT0), 0);
    EXPECT_TRUE(c.node(0).duePushes(kT0).empty());
    EXPECT_EQ(c.node(0).rowsPending(), 1u);
    ASSERT_TRUE(c.node(0).heartbeat(QopNodeEntry(), kT0));
    EXPECT_EQ(c.node(0).followFeed(kT0), 2) << "the feed's row and its own, judged once the registry is known";
    EXPECT_EQ(c.node(0).rowsPending(), 0u);
    EXPECT_TRUE(c.node(0).duePushes(kT0).empty()) << "bob is node 2's";
    EXPECT_EQ(c.node(1).followFeed(kT0), 2) << "the feed's row and the push node 1 handed on";
    EXPECT_EQ(c.node(1).duePushes(kT0).size(), 1u);
}

// A machine that linked a moment ago, before its node published the link:
// its node pushes to it (the others cannot reach it).
TEST_P(MultiNode, AMachineJustLinkedIsPushedByItsNodeBeforeTheLinkIsPublished) {
    const auto& alice = *ids().alice;
    const auto& bob = *ids().bob;
    c.beatAll(kT0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.node(i).publishLinks({}));
    int st = 0;
    saveVia(c.node(0), bob, datum(bob, "%BZ$fresh", kAnyPutter, 0, 690), kT0, st);
    ASSERT_EQ(st, kAckStored);
    // The node farthest from bob holds his association now; nobody has published it.
    int far = 0;
    for (int i = 1; i < 3; ++i) {
        if (QopNodeRing::closer(hitOf(bob), c.hit(far), c.hit(i))) far = i;
    }
    ASSERT_TRUE(c.node(far).publishLinks({hitOf(bob)}));
    ASSERT_TRUE(c.stores[far]->putLinks(c.hit(far), {}));  // as if the write had not happened yet
    saveVia(c.node(0), alice, datum(alice, "fresh", "f", 1, 600), kT0, st);
    ASSERT_EQ(st, kAckStored);
    const auto pushes = c.pushesAfterFeed(kT0);
    EXPECT_EQ(pushes[far], std::vector<std::string>{hitOf(bob)});
}

// A node that dies between the commits of its rows and the working out of
// their pushes (it works them out after it answered the saves) loses none:
// a live node takes its rows over from its last handled mark, or the node
// itself does when it starts again first. What it worked out before its
// last heartbeat is not pushed again.
TEST_P(MultiNode, RowsOfANodeThatDiedBeforeItsPushesAreWorkedOutOnce) {
    const auto& alice = *ids().alice;
    const auto& bob = *ids().bob;
    struct Case {
        const char* name;
        bool startedAgain;  // node 1 starts again before the others see it dead
    };
    const Case cases[] = {{"taken over by a live node", false}, {"worked out by the node started again", true}};
    std::int64_t now = kT0;
    int round = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.beatAll(now);
        // bob reaches node 3 only; alice saves through node 1.
        ASSERT_TRUE(c.node(0).publishLinks({}));
        ASSERT_TRUE(c.node(1).publishLinks({}));
        ASSERT_TRUE(c.node(2).publishLinks({hitOf(bob)}));
        const std::string title = "ledger" + std::to_string(round++);
        int st = 0;
        saveVia(c.node(2), bob, datum(bob, "%BZ$" + title, kAnyPutter, 0, 6900, now), now, st);
        ASSERT_EQ(st, kAckStored);
        saveVia(c.node(0), alice, datum(alice, title, "before", 1, 6000, now), now, st);
        ASSERT_EQ(st, kAckStored);
        EXPECT_EQ(c.pushesAfterFeed(now)[2], std::vector<std::string>{hitOf(bob)});
        // Node 1's last heartbeat, then two rows it never works out.
        c.beatAll(now);
        for (int i = 0; i < 2; ++i) {
            saveVia(c.node(0), alice, datum(alice, title, "after" + std::to_string(i), 2 + i, 6000, now), now, st);
            ASSERT_EQ(st, kAckStored);
        }
        ASSERT_EQ(c.node(0).rowsPending(), 2u);
        now += kDeadUs + 1;
        if (k.startedAgain) {
            c.nodes[0] = std::make_shared<QopStoringPeer>(c.stores[0], nodeId(0)->refHITPtr());
            c.node(0).joinCluster(kDeadUs);
            c.beatAll(now);
        } else {
            for (int round = 0; round < 2; ++round)
                for (int i : {1, 2}) ASSERT_TRUE(c.node(i).heartbeat(QopNodeEntry(), now));
            ASSERT_FALSE(c.node(1).ring()->isLive(c.hit(0)));
        }
        std::multiset<std::string> values;
        for (int pass = 0; pass < 3; ++pass) {
            for (int i = k.startedAgain ? 0 : 1; i < 3; ++i) {
                EXPECT_GE(c.node(i).followFeed(now), 0);
                for (const auto& p : c.node(i).duePushes(now)) {
                    EXPECT_EQ(i, 2) << "pushed by the node that reaches bob";
                    const auto wire = wireOf(*p);
                    const auto d = wire->getParam(JtvTypes::DHT_DATUM);
                    ASSERT_TRUE(d);
                    values.insert(std::dynamic_pointer_cast<JtvVal_DHT_DATUM>(d)->getValue());
                    acknowledge(c.node(i), *p);
                }
            }
        }
        EXPECT_EQ(values, (std::multiset<std::string>{"after0", "after1"})) << "each row once, none before the mark";
        now += kDeadUs + 1;
        if (!k.startedAgain) {
            c.nodes[0] = std::make_shared<QopStoringPeer>(c.stores[0], nodeId(0)->refHITPtr());
            c.node(0).joinCluster(kDeadUs);
        }
    }
}

// The saving node last read the registry before the node that reaches the
// subscriber beat for the first time (it started a moment ago, or its beat
// came late): that node still pushes to its machine.
TEST_P(MultiNode, AMachineOfANodeTheSaverThinksDeadIsPushedByItsNode) {
    const auto& alice = *ids().alice;
    const auto& bob = *ids().bob;
    c.beatAll(kT0);
    int st = 0;
    saveVia(c.node(2), bob, datum(bob, "%BZ$late", kAnyPutter, 0, 6900), kT0, st);
    ASSERT_EQ(st, kAckStored);
    // Node 1 sees the others' beats of kT0 as dead; node 2 beats after its look.
    const std::int64_t later = kT0 + kDeadUs + 1;
    ASSERT_TRUE(c.node(0).heartbeat(QopNodeEntry(), later));
    ASSERT_TRUE(c.node(1).heartbeat(QopNodeEntry(), later));
    ASSERT_FALSE(c.node(0).ring()->isLive(c.hit(1)));
    ASSERT_TRUE(c.node(0).publishLinks({}));
    ASSERT_TRUE(c.node(1).publishLinks({hitOf(bob)}));
    ASSERT_TRUE(c.node(2).publishLinks({}));
    saveVia(c.node(0), alice, datum(alice, "late", "l", 1, 6000, later), later, st);
    ASSERT_EQ(st, kAckStored);
    std::vector<std::vector<std::string>> pushes(3);
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 3; ++i) {
            EXPECT_GE(c.node(i).followFeed(later), 0);
            for (const auto& p : c.node(i).duePushes(later))
                pushes[i].push_back(std::string(reinterpret_cast<const char*>(p->refRcvrHITPtr()->data()), 16));
        }
    }
    EXPECT_EQ(pushes[1], std::vector<std::string>{hitOf(bob)}) << "by the node that reaches bob";
    EXPECT_TRUE(pushes[2].empty());
}

TEST_P(MultiNode, ConcurrentSavesOfOneKeyThroughTwoNodesMergeAsOne) {
    const auto& alice = *ids().alice;
    c.beatAll(kT0);
    // Versions of one datum (one putter, one PNVK hash): the one that lives
    // longest must be the only row, whichever node decided last.
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        const std::string key = "race" + std::to_string(round);
        std::atomic<int> ready{0};
        int status[2] = {0, 0};
        auto saver = [&](int i) {
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            std::string fp;
            status[i] = c.node(i).save(hostIdOf(alice), datum(alice, key, "same", 7, 600 + 300 * i), kT0, fp);
        };
        std::thread t0(saver, 0), t1(saver, 1);
        t0.join();
        t1.join();
        for (int s : status) EXPECT_TRUE(s == kAckStored || s == kAckKept || s == kAckStoreError) << s;
        ASSERT_TRUE(status[0] != kAckStoreError || status[1] != kAckStoreError) << "round " << round;
        std::vector<QopRow> rows;
        ASSERT_TRUE(c.stores[2]->loadKey(key, rows));
        ASSERT_EQ(rows.size(), 1u) << "round " << round << ": versions of one datum merged as one";
        // The longer-living version stands when its save succeeded.
        if (status[1] == kAckStored) {
            EXPECT_EQ(rows[0].ttl, 900) << "round " << round;
        }
    }
}

// A node reads the rule keys of a feed row only when it knows they have
// rows. A rule saved through another node just before a datum must still be
// known when the datum's row is judged: in the same read of the feed, in an
// earlier one, before the node started, and when the rule's row was replaced
// after the datum by one the node has not read yet.
TEST_P(MultiNode, ARuleSavedThroughAnotherNodeJustBeforeADatumStillPushes) {
    const auto& alice = *ids().alice;
    const auto& bob = *ids().bob;
    c.beatAll(kT0);
    // bob reaches node 3 only: node 3 judges his pushes.
    ASSERT_TRUE(c.node(0).publishLinks({}));
    ASSERT_TRUE(c.node(1).publishLinks({}));
    ASSERT_TRUE(c.node(2).publishLinks({hitOf(bob)}));
    EXPECT_EQ(c.pushesAfterFeed(kT0), (std::vector<std::vector<std::string>>{{}, {}, {}}));
    const std::vector<std::vector<std::string>> toBob{{}, {}, {hitOf(bob)}};
    int st = 0;
    auto saved = [&](int node, const JipMyHostID& by, const std::string& d) {
        saveVia(c.node(node), by, d, kT0, st);
        return st == kAckStored;
    };

    // The observer through node 2, the title through node 1, one read.
    ASSERT_TRUE(saved(1, bob, datum(bob, "%BZ$one", kAnyPutter, 0, 690)));
    ASSERT_TRUE(saved(0, alice, datum(alice, "one", "1", 1, 600)));
    EXPECT_EQ(c.pushesAfterFeed(kT0), toBob) << "rule and title in one read";

    // The follow datum read first, the title in a later read.
    ASSERT_TRUE(saved(1, alice, datum(alice, "%FW$two", hitOf(bob), 0, 690)));
    EXPECT_EQ(c.pushesAfterFeed(kT0), (std::vector<std::vector<std::string>>{{}, {}, {}}));
    ASSERT_TRUE(saved(0, alice, datum(alice, "two", "2", 1, 600)));
    EXPECT_EQ(c.pushesAfterFeed(kT0), toBob) << "rule known from an earlier read";

    // Node 1, which judges the title, started after the rule was saved: it
    // learns it at its start.
    ASSERT_TRUE(saved(1, bob, datum(bob, "%BZ$three", kAnyPutter, 0, 690)));
    c.beatAll(kT0);  // the last beat of the node that stops: its rows were worked out
    c.nodes[0] = std::make_shared<QopStoringPeer>(c.stores[0], nodeId(0)->refHITPtr());
    c.node(0).joinCluster(kDeadUs);
    c.beatAll(kT0);
    ASSERT_TRUE(c.node(0).publishLinks({}));
    ASSERT_TRUE(saved(0, alice, datum(alice, "three", "3", 1, 600)));
    const auto third = c.pushesAfterFeed(kT0);
    EXPECT_EQ(third[2], std::vector<std::string>{hitOf(bob)}) << "rule saved before the node started";

    // The observer's row replaced after the title (its feed row goes with
    // it), the new one beyond what one call of the feed reads: the title
    // and the rows after it saved by a program that is no node (the feed's).
    QopStoringPeer tool(c.stores[0], nodeId(0)->refHITPtr());
    const auto toolSaved = [&](const JipMyHostID& by, const std::string& d) {
        saveVia(tool, by, d, kT0, st);
        return st == kAckStored;
    };
    ASSERT_TRUE(saved(1, bob, datum(bob, "%BZ$four", kAnyPutter, 0, 690)));
    ASSERT_TRUE(toolSaved(alice, datum(alice, "four", "4", 1, 600)));
    ASSERT_TRUE(tool.beginBatch());
    for (std::size_t i = 0; i + 1 < kFeedRowsPerRead * kFeedRoundsPerCall; ++i)
        ASSERT_TRUE(toolSaved(alice, datum(alice, "filler" + std::to_string(i), "f", 1, 600))) << i;
    ASSERT_TRUE(tool.commitBatch(kT0));
    ASSERT_TRUE(saved(1, bob, datum(bob, "%BZ$four", kAnyPutter, 0, 990)));
    std::vector<QopRow> rule;
    ASSERT_TRUE(c.stores[2]->loadKey("%BZ$four", rule));
    ASSERT_EQ(rule.size(), 1u);
    ASSERT_EQ(rule[0].ttl, 990) << "the first row of the rule was replaced";
    EXPECT_EQ(c.node(2).followFeed(kT0), static_cast<std::int64_t>(kFeedRowsPerRead * kFeedRoundsPerCall));
    std::vector<std::string> fourth;
    for (const auto& p : c.node(2).duePushes(kT0))
        fourth.push_back(std::string(reinterpret_cast<const char*>(p->refRcvrHITPtr()->data()), 16));
    EXPECT_EQ(fourth, std::vector<std::string>{hitOf(bob)}) << "rule replaced beyond the read";
}

INSTANTIATE_TEST_SUITE_P(Backends, MultiNode, ::testing::ValuesIn(mnkit::backends()),
                         [](const ::testing::TestParamInfo<mnkit::Backend>& i) { return i.param.name; });

// Each change is read once: the rows a node saved are judged by that node
// alone (the other reads nothing of them, an empty probe of the feed and of
// its pushes), and rows of titles nobody observes or follows cost no read of
// rules.
TEST(MultiNodePg, EachSavedRowIsJudgedOnceAndRowsWithoutRulesReadNoRules) {
    std::string skip;
    const auto stores = mnkit::openPg("readonce", 2, skip);
    if (stores.empty()) GTEST_SKIP() << skip;
    std::vector<std::shared_ptr<QopPgStore>> pg;
    for (const auto& s : stores) pg.push_back(std::dynamic_pointer_cast<QopPgStore>(s));
    ASSERT_TRUE(pg[0] && pg[1]);
    const auto& alice = *ids().alice;
    const auto& bob = *ids().bob;
    std::vector<std::shared_ptr<QopStoringPeer>> nodes;
    for (int i = 0; i < 2; ++i) {
        nodes.push_back(std::make_shared<QopStoringPeer>(stores[i], nodeId(i)->refHITPtr()));
        nodes.back()->joinCluster(kDeadUs);
    }
    for (int round = 0; round < 2; ++round)
        for (auto& n : nodes) ASSERT_TRUE(n->heartbeat(QopNodeEntry(), kT0));
    ASSERT_TRUE(nodes[0]->publishLinks({}));
    ASSERT_TRUE(nodes[1]->publishLinks({hitOf(bob)}));
    for (auto& n : nodes) ASSERT_EQ(n->followFeed(kT0), 0);
    std::string fp;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(nodes[0]->save(hostIdOf(alice), datum(alice, "plain" + std::to_string(i), "p", 1, 600), kT0, fp),
                  kAckStored);
    }
    std::uint64_t before = pg[1]->roundTrips();
    EXPECT_EQ(nodes[1]->followFeed(kT0), 0) << "nothing of node 1's";
    EXPECT_EQ(pg[1]->roundTrips() - before, 2u) << "the feed's read and the pushes handed to it";
    before = pg[0]->roundTrips();
    EXPECT_EQ(nodes[0]->followFeed(kT0), 5);
    EXPECT_EQ(pg[0]->roundTrips() - before, 2u) << "the feed's read and its pushes: no rules, no links";
    ASSERT_EQ(nodes[0]->save(hostIdOf(bob), datum(bob, "%BZ$plain0", kAnyPutter, 0, 690), kT0, fp), kAckStored);
    ASSERT_EQ(nodes[0]->save(hostIdOf(alice), datum(alice, "plain0", "q", 2, 600), kT0, fp), kAckStored);
    before = pg[0]->roundTrips();
    EXPECT_EQ(nodes[0]->followFeed(kT0), 2) << "the rule (the feed's) and the title";
    EXPECT_EQ(pg[0]->roundTrips() - before, 5u)
        << "the feed's read, the observed title's rules, bob's links, the push handed on, its own pushes";
    EXPECT_TRUE(nodes[0]->duePushes(kT0).empty()) << "bob is node 2's";
    before = pg[1]->roundTrips();
    EXPECT_EQ(nodes[1]->followFeed(kT0), 2) << "the rule (the feed's) and the push handed to it";
    EXPECT_EQ(pg[1]->roundTrips() - before, 3u) << "the feed's read, the push handed to it, its move to the owed";
    before = pg[1]->roundTrips();
    EXPECT_EQ(nodes[1]->duePushes(kT0).size(), 1u);
    EXPECT_EQ(pg[1]->roundTrips() - before, 0u) << "owed already";
}

namespace mntest {

// The node child (tests/pushnode_main.cpp) on a store, its lines read as
// they come.
class PushNode {
public:
    explicit PushNode(const std::vector<std::string>& args) : mChild(QOP_PUSHNODE_PROGRAM, args) {}

    // Reads its lines until one is line (true) or its output ends.
    bool readUntil(const std::string& line) {
        for (std::string got; mChild.next(got);) {
            std::sscanf(got.c_str(), "saved %d", &saved);
            char hex[33] = {};
            if (std::sscanf(got.c_str(), "node %32s", hex) == 1) {
                hit.clear();
                for (int b = 0; b < 16; ++b)
                    hit.push_back(static_cast<char>(std::stoi(std::string(hex + 2 * b, 2), nullptr, 16)));
            }
            if (got == line + "\n") return true;
        }
        return false;
    }
    // Killed with SIGKILL: true when it was still running then.
    bool kill() { return mChild.kill(); }

    int saved = 0;    // the last "saved N"
    std::string hit;  // the node's HIT ("node HEX"), 16 bytes

private:
    ChildLines mChild;
};

// Two connections to a fresh store (a SQLite file, or a database of the
// program's PostgreSQL cluster) and where a child program opens it; none,
// with the reason, when it cannot be made.
std::vector<QopStore::Ptr> openForChild(bool pg, const std::string& name, std::string& where, std::string& skip) {
    return pg ? mnkit::openPg(name, 2, skip, &where) : mnkit::openSqlite(name, 2, skip, &where);
}

// The node child read until "done", then killed; true when it was still
// running at the kill.
bool killPushNodeWhenDone(const std::vector<std::string>& args, int& saved, std::string* nodeHit = nullptr) {
    PushNode child(args);
    const bool done = child.readUntil("done");
    saved = child.saved;
    if (nodeHit) *nodeHit = child.hit;
    return child.kill() && done;
}

// The values of the DHT_DATUMs pushed.
std::multiset<std::string> pushedValues(const std::vector<JipPacket::Ptr>& pushes) {
    std::multiset<std::string> values;
    for (const auto& p : pushes) {
        const auto wire = wireOf(*p);
        const auto d = std::dynamic_pointer_cast<JtvVal_DHT_DATUM>(wire->getParam(JtvTypes::DHT_DATUM));
        values.insert(d ? d->getValue() : "?");
    }
    return values;
}

}  // namespace mntest

// A node killed with -9 between the commits of its saves (acknowledged) and
// the pushes they make: a live node works them out from the store, each
// once, and what the dead node handed on before its last heartbeat is not
// pushed again. On each back end, the dead node a process of its own.
TEST(MultiNodeKill, ANodeKilledBetweenItsCommitsAndTheirPushesLosesNoPush) {
    constexpr int kBefore = 3, kAfter = 5;
    const auto& bob = *ids().bob;
    for (const bool pg : {false, true}) {
        SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
        std::string where, skip;
        const auto stores = openForChild(pg, "killed_node", where, skip);
        if (stores.empty()) {
            ASSERT_TRUE(pg) << skip;
            std::cerr << "[ skipped  ] PostgreSQL: " << skip << "\n";
            continue;
        }
        std::vector<std::shared_ptr<QopStoringPeer>> nodes;
        for (int i = 0; i < 2; ++i) {
            nodes.push_back(std::make_shared<QopStoringPeer>(stores[i], nodeId(i)->refHITPtr()));
            nodes.back()->joinCluster(kDeadUs);
            ASSERT_TRUE(nodes.back()->heartbeat(QopNodeEntry(), kT0));
        }
        // bob subscribes to any publisher of the topic through node 1 and
        // reaches node 2 only.
        ASSERT_TRUE(nodes[0]->publishLinks({}));
        ASSERT_TRUE(nodes[1]->publishLinks({hitOf(bob)}));
        std::string fp;
        ASSERT_EQ(nodes[0]->save(hostIdOf(bob), datum(bob, "%SB$wire", kAnyPutter, 0, 6900), kT0, fp), kAckStored);
        for (auto& n : nodes) ASSERT_GE(n->followFeed(kT0), 0);

        int saved = 0;
        ASSERT_TRUE(killPushNodeWhenDone({where, "wire", std::to_string(kBefore), std::to_string(kAfter)}, saved))
            << "the node ended before it was killed";
        ASSERT_EQ(saved, kBefore + kAfter) << "every save acknowledged";

        // The others see it dead; bob's node pushes every publication once.
        const std::int64_t later = kT0 + kDeadUs + 1;
        std::multiset<std::string> values;
        for (int pass = 0; pass < 3; ++pass) {
            // Twice round: each sees the others' beats of this round.
            for (int beat = 0; beat < 2; ++beat)
                for (auto& n : nodes) ASSERT_TRUE(n->heartbeat(QopNodeEntry(), later));
            for (int i = 0; i < 2; ++i) {
                EXPECT_GE(nodes[i]->followFeed(later), 0);
                for (const auto& p : nodes[i]->duePushes(later)) {
                    EXPECT_EQ(i, 1) << "pushed by the node that reaches bob";
                    const auto wire = wireOf(*p);
                    const auto d = wire->getParam(JtvTypes::DHT_DATUM);
                    ASSERT_TRUE(d);
                    values.insert(std::dynamic_pointer_cast<JtvVal_DHT_DATUM>(d)->getValue());
                }
            }
        }
        std::multiset<std::string> all;
        for (int i = 1; i <= kBefore + kAfter; ++i) all.insert("p" + std::to_string(i));
        EXPECT_EQ(values, all) << "every acknowledged publication pushed once";
    }
}

// One node alone on its store killed with -9 right after it acknowledged
// publications (their pushes not yet sent): started again, it pushes them.
TEST(MultiNodeKill, ANodeAloneKilledRightAfterItsAcknowledgementsStillPushes) {
    const auto& bob = *ids().bob;
    const std::string where = freshDir("killed-alone") + "/store.db";
    std::string err;
    {
        const auto store = QopSqliteStore::open(where, true, err);
        ASSERT_TRUE(store) << err;
        QopStoringPeer first(store, nodeId(0)->refHITPtr());
        std::string fp;
        ASSERT_EQ(first.save(hostIdOf(bob), datum(bob, "%SB$alone", kAnyPutter, 0, 6900), kT0, fp), kAckStored);
    }
    int saved = 0;
    std::string nodeHit;
    ASSERT_TRUE(killPushNodeWhenDone({where, "alone", "3", "0", "alone"}, saved, &nodeHit))
        << "the node ended before it was killed";
    ASSERT_EQ(saved, 3) << "every save acknowledged";
    ASSERT_EQ(nodeHit.size(), 16u);
    const auto hit = JipHIT::create(reinterpret_cast<const std::uint8_t*>(nodeHit.data()));
    const auto store = QopSqliteStore::open(where, false, err);
    ASSERT_TRUE(store) << err;
    QopStoringPeer again(store, hit);
    std::set<std::string> values;
    for (const auto& p : again.duePushes(kT0)) {
        EXPECT_EQ(*p->refRcvrHITPtr(), *bob.refHITPtr());
        const auto wire = wireOf(*p);
        const auto d = std::dynamic_pointer_cast<JtvVal_DHT_DATUM>(wire->getParam(JtvTypes::DHT_DATUM));
        ASSERT_TRUE(d);
        values.insert(d->getValue());
        acknowledge(again, *p);
    }
    EXPECT_EQ(values, (std::set<std::string>{"p1", "p2", "p3"})) << "every acknowledged publication pushed";
    // Acknowledged now: a node started once more owes nothing.
    EXPECT_TRUE(again.duePushes(kT0 + 1000000).empty());
    QopStoringPeer third(QopSqliteStore::open(where, false, err), hit);
    EXPECT_TRUE(third.duePushes(kT0).empty()) << "what was acknowledged is not pushed again";
}

// A node killed with -9 right after it read the pushes another node handed
// it (a fault point: the child stops there, then is killed), before it kept
// them owed: started again, it pushes every one. On each back end, the
// killed node a process of its own, the subscriber reaching it alone.
TEST(MultiNodeKill, ANodeKilledBetweenTakingThePushesHandedToItAndKeepingThemLosesNone) {
    constexpr int kPublications = 20;
    const auto& alice = *ids().alice;
    const auto& bob = *ids().bob;
    for (const bool pg : {false, true}) {
        SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
        std::string where, skip;
        const auto stores = openForChild(pg, "killed_taker", where, skip);
        if (stores.empty()) {
            ASSERT_TRUE(pg) << skip;
            std::cerr << "[ skipped  ] PostgreSQL: " << skip << "\n";
            continue;
        }
        QopStoringPeer saver(stores[0], nodeId(0)->refHITPtr());
        saver.joinCluster(kDeadUs);
        ASSERT_TRUE(saver.heartbeat(QopNodeEntry(), kT0));
        ASSERT_TRUE(saver.publishLinks({}));
        // The node bob reaches: it takes what the saver hands it.
        std::string bobHex;
        for (const char c : hitOf(bob)) {
            char b[3];
            std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(c));
            bobHex += b;
        }
        PushNode taker({where, "take", bobHex});
        ASSERT_TRUE(taker.readUntil("ready")) << "the taking node did not start";
        ASSERT_EQ(taker.hit.size(), 16u);
        std::string fp;
        ASSERT_EQ(saver.save(hostIdOf(bob), datum(bob, "%SB$grab", kAnyPutter, 0, 6900), kT0, fp), kAckStored);
        ASSERT_TRUE(saver.heartbeat(QopNodeEntry(), kT0));
        ASSERT_GE(saver.followFeed(kT0), 0);
        // Acknowledged publications, handed to the taker in one move.
        std::multiset<std::string> all;
        for (int i = 1; i <= kPublications; ++i) {
            const std::string v = "p" + std::to_string(i);
            ASSERT_EQ(saver.save(hostIdOf(alice), datum(alice, "%TP$grab", v, i, 600), kT0, fp), kAckStored);
            all.insert(v);
        }
        ASSERT_GE(saver.followFeed(kT0), kPublications);
        EXPECT_TRUE(saver.duePushes(kT0).empty()) << "bob is the taker's";
        ASSERT_TRUE(taker.readUntil("fault pushes-taken")) << "the taker never read the pushes";
        ASSERT_TRUE(taker.kill()) << "the taker ended before it was killed";

        // Started again (its HIT, a connection of its own): every push goes.
        QopStoringPeer again(stores[1], JipHIT::create(reinterpret_cast<const std::uint8_t*>(taker.hit.data())));
        again.joinCluster(kDeadUs);
        ASSERT_TRUE(again.heartbeat(QopNodeEntry(), kT0));
        ASSERT_TRUE(again.publishLinks({hitOf(bob)}));
        ASSERT_GE(again.followFeed(kT0), 0);
        const auto pushes = again.duePushes(kT0);
        for (const auto& p : pushes) {
            EXPECT_EQ(*p->refRcvrHITPtr(), *bob.refHITPtr());
            acknowledge(again, *p);
        }
        EXPECT_EQ(pushedValues(pushes), all) << "every acknowledged publication pushed once";
        // Acknowledged (written at the next tick): owed no more, and nothing
        // is left to take.
        EXPECT_TRUE(again.duePushes(kT0 + 1000000).empty());
        QopStoringPeer third(stores[1], JipHIT::create(reinterpret_cast<const std::uint8_t*>(taker.hit.data())));
        third.joinCluster(kDeadUs);
        ASSERT_TRUE(third.heartbeat(QopNodeEntry(), kT0));
        ASSERT_TRUE(third.publishLinks({hitOf(bob)}));
        ASSERT_GE(third.followFeed(kT0), 0);
        EXPECT_TRUE(third.duePushes(kT0).empty()) << "what was acknowledged is not pushed again";
    }
}

// One node alone on its store saving its own datums outside any batch (the
// node's certificate, accounts, news), killed with -9 at a save's commit,
// before the save's pushes were queued: started again, it pushes it.
TEST(MultiNodeKill, ANodeAloneKilledAtALoneSavesCommitStillPushesIt) {
    const auto& bob = *ids().bob;
    const std::string where = freshDir("killed-lone") + "/store.db";
    std::string err;
    {
        const auto store = QopSqliteStore::open(where, true, err);
        ASSERT_TRUE(store) << err;
        QopStoringPeer first(store, nodeId(0)->refHITPtr());
        std::string fp;
        ASSERT_EQ(first.save(hostIdOf(bob), datum(bob, "%SB$lone", kAnyPutter, 0, 6900), kT0, fp), kAckStored);
    }
    PushNode child({where, "lone", "3", "0", "lone-saves"});
    ASSERT_TRUE(child.readUntil("fault saves-committed")) << "the node never reached its last commit";
    ASSERT_EQ(child.saved, 2);
    ASSERT_TRUE(child.kill()) << "the node ended before it was killed";
    ASSERT_EQ(child.hit.size(), 16u);
    const auto store = QopSqliteStore::open(where, false, err);
    ASSERT_TRUE(store) << err;
    QopStoringPeer again(store, JipHIT::create(reinterpret_cast<const std::uint8_t*>(child.hit.data())));
    const auto pushes = again.duePushes(kT0);
    for (const auto& p : pushes) EXPECT_EQ(*p->refRcvrHITPtr(), *bob.refHITPtr());
    EXPECT_EQ(pushedValues(pushes), (std::multiset<std::string>{"p1", "p2", "p3"}))
        << "every stored publication pushed, the one whose commit was the last too";
}

// A push given up after its sends (the machine is away) is owed: sent again
// once the machine links again, also by the node started again meanwhile,
// and not once acknowledged.
TEST(PushesOwed, APushGivenUpReachesItsMachineOnceItLinksAgain) {
    const auto& alice = *ids().alice;
    const auto& bob = *ids().bob;
    const std::string where = freshDir("owed") + "/store.db";
    std::string err;
    const auto store = QopSqliteStore::open(where, true, err);
    ASSERT_TRUE(store) << err;
    QopStoringPeer node(store, nodeId(0)->refHITPtr());
    std::string fp;
    ASSERT_EQ(node.save(hostIdOf(bob), datum(bob, "%BZ$page", kAnyPutter, 0, 6900), kT0, fp), kAckStored);
    ASSERT_EQ(node.save(hostIdOf(alice), datum(alice, "page", "v1", 1, 6000), kT0, fp), kAckStored);
    int sends = 0;
    std::int64_t now = kT0;
    for (; now < kT0 + 20000000; now += 1000000) sends += static_cast<int>(node.duePushes(now).size());
    EXPECT_EQ(sends, static_cast<int>(kMaxPushAttempts));
    EXPECT_EQ(node.pushesOwed(), 1u);
    const auto valuesOf = [](const std::vector<JipPacket::Ptr>& pushes) {
        std::vector<std::string> v;
        for (const auto& p : pushes) {
            const auto wire = wireOf(*p);
            const auto d = std::dynamic_pointer_cast<JtvVal_DHT_DATUM>(wire->getParam(JtvTypes::DHT_DATUM));
            v.push_back(d ? d->getValue() : "?");
        }
        return v;
    };
    {
        // Started again meanwhile (another process on the file): it owes it too.
        QopStoringPeer restarted(QopSqliteStore::open(where, false, err), nodeId(0)->refHITPtr());
        EXPECT_EQ(valuesOf(restarted.duePushes(now)), std::vector<std::string>{"v1"});
    }
    EXPECT_TRUE(node.duePushes(now + 60000000).empty()) << "not sent while bob cannot be reached";
    // bob links again.
    ASSERT_TRUE(node.publishLinks({hitOf(bob)}, now + 60000000));
    const auto pushes = node.duePushes(now + 60000000);
    ASSERT_EQ(valuesOf(pushes), std::vector<std::string>{"v1"});
    acknowledge(node, *pushes[0]);
    EXPECT_EQ(node.pushesOwed(), 0u);
    EXPECT_TRUE(node.duePushes(now + 62000000).empty());
    QopStoringPeer later(QopSqliteStore::open(where, false, err), nodeId(0)->refHITPtr());
    EXPECT_TRUE(later.duePushes(now + 62000000).empty()) << "acknowledged: owed no more";
}

// Ownership as a table: the same registry and links give the same owner on
// every node; dead and unlinked nodes are passed by.
TEST(QopNodeRing, OwnerIsTheXorClosestLiveLinkedNode) {
    const std::string m(16, '\x10');
    const std::string a = std::string(15, '\x10') + '\x01';  // closest to m
    const std::string b = std::string(15, '\x10') + '\x02';
    const std::string d = std::string(15, '\x10') + '\x40';
    auto entry = [](const std::string& hit, std::int64_t seenUs) {
        QopNodeEntry e;
        e.hit = hit;
        e.seenUs = seenUs;
        return e;
    };
    struct Case {
        const char* name;
        std::string own;
        std::int64_t seenA, seenB;
        std::vector<std::string> linked;
        std::string owner;
        bool here = false;  // the own node holds an association not yet published
    };
    const std::int64_t now = kT0;
    const std::vector<Case> cases = {
        {"closest linked", d, now, now, {b, a}, a},
        {"only b linked", d, now, now, {b}, b},
        {"a dead", d, now - kDeadUs - 1, now, {a, b}, b},
        {"a at the edge", d, now - kDeadUs, now, {a, b}, a},
        {"linked to none: closest live", d, now, now, {}, a},
        {"linked only to a dead node: closest live", d, now - kDeadUs - 1, now, {a}, b},
        {"own node counts as alive without beats", a, 0, now, {a, b}, a},
        {"an unknown node's link counts for nothing", d, now, now, {std::string(16, '\x11')}, a},
        {"nobody published a link yet: the node linked to it", d, now, now, {}, d, true},
        {"a published live link wins over one not yet published", d, now, now, {b}, b, true},
        {"only a dead node published: the node linked to it", d, now - kDeadUs - 1, now, {a}, d, true},
    };
    for (const Case& k : cases) {
        QopNodeRing ring(k.own, kDeadUs);
        ring.update({entry(a, k.seenA), entry(b, k.seenB), entry(d, now)}, now);
        EXPECT_EQ(ring.ownerOf(m, k.linked, k.here), k.owner) << k.name;
        EXPECT_EQ(ring.liveHits().front(), k.own) << k.name;
    }
}

// Manifests naming several replicas keep the byte budget of one parameter.
TEST(QopLoad, ManifestsNamingSeveralReplicasStayWithinTheirBudget) {
    const auto& alice = *ids().alice;
    std::vector<QopRow> rows;
    for (int i = 0; i < 150; ++i) {
        QopCheckedDatum cd;
        ASSERT_EQ(checkSave(hostIdOf(alice), datum(alice, "k", "v" + std::to_string(i), i + 1, 600), kT0, cd),
                  kAckStored);
        cd.row.id = i + 1;
        rows.push_back(cd.row);
    }
    // The budget: a manifest of one replica and a full list of fingerprints.
    const auto full = JtvVal_DHT_GET_MANIFEST::create(
        "TAG1", {std::string(16, 'r')}, std::vector<std::string>(kMaxManifestFingerprints, std::string(20, 'f')));
    ASSERT_TRUE(full);
    for (std::size_t n : {1u, 3u, 8u, 12u}) {
        std::vector<std::string> replicas;
        for (std::size_t i = 0; i < n; ++i) replicas.push_back(std::string(15, 'r') + static_cast<char>(i));
        const QopLoadAnswer a = answerGet("TAG1", kAnyPutter, rows, replicas, kT0);
        std::size_t listed = 0;
        for (const auto& p : a.params) {
            const auto m = std::dynamic_pointer_cast<JtvVal_DHT_GET_MANIFEST>(p);
            if (!m) continue;
            std::string tag;
            std::vector<std::string> reps, fps;
            ASSERT_TRUE(m->read(tag, reps, fps));
            EXPECT_EQ(reps.size(), std::min(n, kMaxManifestReplicas)) << n;
            EXPECT_EQ(reps.front(), replicas.front()) << n;
            EXPECT_LE(p->bufLen(), full->bufLen()) << n;
            listed += fps.size();
        }
        EXPECT_EQ(listed, rows.size()) << n;
    }
}

// Two nodes saving the same keys in opposite orders, each burst in one
// batch (as the node groups a burst), at the same time: a batch never waits
// for a key while it holds another, so the server finds no deadlock, no save
// is refused, and every acknowledged save can be loaded.
TEST(MultiNodePg, OpposingBatchesOfTwoNodesNeitherDeadlockNorRefuseSaves) {
    std::string skip;
    const auto stores = mnkit::openPg("opposing", 3, skip);
    if (stores.empty()) GTEST_SKIP() << skip;
    testsupport::JprLogCapture log(JLL_INFO);
    const JipMyHostID* putter[2] = {ids().alice.get(), ids().bob.get()};
    std::vector<std::unique_ptr<QopStoringPeer>> nodes;
    for (int i = 0; i < 2; ++i) {
        nodes.push_back(std::make_unique<QopStoringPeer>(stores[i], nodeId(i)->refHITPtr()));
        nodes.back()->joinCluster(kDeadUs);
        // The putters' creator rows exist: only the key locks are contended.
        std::string fp;
        ASSERT_EQ(nodes[i]->save(hostIdOf(*putter[i]), datum(*putter[i], "warm", "w", 1, 600), kT0, fp),
                  kAckStored);
    }
    constexpr int kKeys = 40, kRounds = 4;
    struct Acked {
        std::string key, fp;
    };
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> ready{0};
        std::vector<Acked> acked[2];
        std::vector<int> refused[2];
        int splits[2] = {0, 0};
        auto burst = [&](int i) {
            QopStoringPeer& node = *nodes[i];
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            ASSERT_TRUE(node.beginBatch());
            std::vector<Acked> held;
            for (int n = 0; n < kKeys; ++n) {
                const int k = i == 0 ? n : kKeys - 1 - n;
                const std::string key = "bench-" + std::to_string(round) + "-" + std::to_string(k);
                std::string fp;
                const int status = node.save(hostIdOf(*putter[i]), datum(*putter[i], key, "v", 2, 600), kT0, fp);
                if (const auto split = node.takeSplitCommit()) {
                    ++splits[i];
                    ASSERT_TRUE(*split) << "the saves before the busy key were committed";
                    acked[i].insert(acked[i].end(), held.begin(), held.end());
                    held.clear();
                }
                if (status == kAckStored) held.push_back({key, fp});
                else refused[i].push_back(status);
            }
            ASSERT_TRUE(node.commitBatch(kT0));
            acked[i].insert(acked[i].end(), held.begin(), held.end());
        };
        std::thread t0(burst, 0), t1(burst, 1);
        t0.join();
        t1.join();
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(refused[i].empty()) << "round " << round << " node " << i << ": " << refused[i].size()
                                            << " refused, first status " << refused[i].front();
            EXPECT_EQ(acked[i].size(), static_cast<std::size_t>(kKeys)) << "round " << round << " node " << i;
            EXPECT_EQ(nodes[i]->stats().refused, 0u);
            for (const Acked& a : acked[i]) {
                std::vector<QopRow> rows;
                ASSERT_TRUE(stores[2]->loadKey(a.key, rows));
                const bool found = std::any_of(rows.begin(), rows.end(),
                                               [&](const QopRow& r) { return r.fingerprint == a.fp; });
                EXPECT_TRUE(found) << a.key << " was acknowledged";
            }
        }
        RecordProperty("splits-round-" + std::to_string(round), splits[0] + splits[1]);
    }
    // Each save counted once, also when decided again after a split.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(nodes[i]->stats().saves, 1u + kKeys * kRounds);
    EXPECT_FALSE(log.contains("deadlock")) << log.text();
    EXPECT_FALSE(log.contains("store error")) << log.text();
}

// A batch holding keys meets a key another node holds: the saves it has are
// committed (loadable while the busy save still waits), and the busy save is
// decided in a new batch once the other node's batch ended, on that node's row.
TEST(MultiNodePg, ABatchMeetingABusyKeyCommitsItsSavesAndDecidesTheBusyOneAfter) {
    std::string skip;
    const auto stores = mnkit::openPg("busykey", 3, skip);
    if (stores.empty()) GTEST_SKIP() << skip;
    testsupport::JprLogCapture log(JLL_INFO);
    const auto& alice = *ids().alice;
    const auto& bob = *ids().bob;
    QopStoringPeer n0(stores[0], nodeId(0)->refHITPtr()), n1(stores[1], nodeId(1)->refHITPtr());
    n0.joinCluster(kDeadUs);
    n1.joinCluster(kDeadUs);
    std::string fp;
    ASSERT_EQ(n1.save(hostIdOf(bob), datum(bob, "warm", "w", 1, 600), kT0, fp), kAckStored);
    // Node 1's batch holds "busy" with its save in it, not yet committed.
    ASSERT_TRUE(n1.beginBatch());
    std::string bobFp;
    ASSERT_EQ(n1.save(hostIdOf(bob), datum(bob, "busy", "b", 2, 600), kT0, bobFp), kAckStored);

    ASSERT_TRUE(n0.beginBatch());
    std::string fpA, fpB;
    ASSERT_EQ(n0.save(hostIdOf(alice), datum(alice, "a", "a", 3, 600), kT0, fpA), kAckStored);
    ASSERT_EQ(n0.save(hostIdOf(alice), datum(alice, "b", "b", 4, 600), kT0, fpB), kAckStored);
    EXPECT_FALSE(n0.takeSplitCommit());
    auto busy = std::async(std::launch::async, [&] {
        std::string f;
        return n0.save(hostIdOf(alice), datum(alice, "busy", "c", 5, 600), kT0, f);
    });
    // The first two are committed while the third waits for the key.
    bool loaded = true;
    const bool committed = testsupport::waitFor(
        [&] {
            std::vector<QopRow> a, b;
            loaded = stores[2]->loadKey("a", a) && stores[2]->loadKey("b", b);
            return !loaded || (a.size() == 1 && b.size() == 1);
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(committed) << "the saves before the busy key were committed";
    EXPECT_EQ(busy.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the busy save waits for the other node's batch";
    ASSERT_TRUE(n1.commitBatch(kT0));
    ASSERT_EQ(busy.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(busy.get(), kAckStored);
    const auto split = n0.takeSplitCommit();
    ASSERT_TRUE(split.has_value());
    EXPECT_TRUE(*split);
    EXPECT_TRUE(n0.inBatch()) << "the busy save opened the next batch";
    ASSERT_TRUE(n0.commitBatch(kT0));
    std::vector<QopRow> rows;
    ASSERT_TRUE(stores[2]->loadKey("busy", rows));
    EXPECT_EQ(rows.size(), 2u) << "both nodes' saves stand";
    EXPECT_EQ(n0.stats().saves, 3u);
    EXPECT_EQ(n0.stats().refused, 0u);
    EXPECT_FALSE(log.contains("store error")) << log.text();
}

// The database goes away under two running nodes: saves are refused with
// status 40 (never a false acknowledgement), loads get no answer (never a
// stale one: the loader asks again), the feed and heartbeat fail, each
// change of the link is told once, and everything works again once the
// database is back.
TEST(MultiNodePg, ALostStoreRefusesSavesAndAnswersNoLoadUntilItReturns) {
    std::string skip, err;
    const auto stores = mnkit::openPg("storedown", 2, skip);
    if (stores.empty()) GTEST_SKIP() << skip;
    qoptest::QopPgCluster& pg = qoptest::QopPgCluster::shared();
    std::vector<std::pair<bool, std::string>> changes;
    stores[0]->setStateHook([&changes](bool up, const std::string& text) { changes.emplace_back(up, text); });
    QopStoringPeer n0(stores[0], nodeId(0)->refHITPtr()), n1(stores[1], nodeId(1)->refHITPtr());
    n0.joinCluster(kDeadUs);
    n1.joinCluster(kDeadUs);
    ASSERT_TRUE(n0.heartbeat(QopNodeEntry(), kT0));
    ASSERT_TRUE(n1.heartbeat(QopNodeEntry(), kT0));
    const auto& alice = *ids().alice;
    auto savePacket = [&](int nonce) {
        auto p = JipPacket::createBlank(JipPacket::pktype_JDB_SAVE, alice.refHITPtr(), nodeId(0)->refHITPtr());
        p->appendParam(JtvVal_HOST_ID::create(alice));
        p->appendParam(JtvVal_DHT_DATUM::create(datum(alice, "doc", "v" + std::to_string(nonce), nonce, 600)));
        return wireOf(*p);
    };
    auto ackOf = [](const std::vector<JipPacket::Ptr>& out) {
        return out.size() == 1 && out[0]->getParam(JtvTypes::DHT_DATUM_ACK)
                   ? out[0]->getParam(JtvTypes::DHT_DATUM_ACK)->getStatus()
                   : -1;
    };
    auto loadPacket = [&] {
        auto p = JipPacket::createBlank(JipPacket::pktype_JDB_LOAD, alice.refHITPtr(), nodeId(0)->refHITPtr());
        p->appendParam(JtvVal_DHT_GET_REQUEST::create(std::string("\2\0\0\0", 4), "doc", JipHIT()));
        return wireOf(*p);
    };
    ASSERT_EQ(ackOf(n0.handleInbound(*savePacket(1), kT0)), kAckStored);
    ASSERT_EQ(n0.handleInbound(*loadPacket(), kT0).size(), 2u);

    ASSERT_TRUE(pg.stop(err)) << err;
    EXPECT_EQ(ackOf(n0.handleInbound(*savePacket(2), kT0)), kAckStoreError);
    EXPECT_EQ(ackOf(n0.handleInbound(*savePacket(3), kT0)), kAckStoreError) << "still down";
    EXPECT_TRUE(n0.handleInbound(*loadPacket(), kT0).empty()) << "no answer rather than a stale one";
    EXPECT_EQ(n0.followFeed(kT0), -1);
    EXPECT_FALSE(n0.heartbeat(QopNodeEntry(), kT0));
    std::string fp;
    EXPECT_EQ(n1.save(hostIdOf(alice), datum(alice, "doc", "v4", 4, 600), kT0, fp), kAckStoreError);
    ASSERT_EQ(changes.size(), 1u) << "the loss is told once";
    EXPECT_FALSE(changes[0].first);
    EXPECT_EQ(changes[0].second.find(pg.password()), std::string::npos) << changes[0].second;

    ASSERT_TRUE(pg.start(err)) << err;
    // The store tries again as its back-off allows (the node polls it every tick).
    testsupport::waitFor(
        [&] {
            if (stores[0]->connected()) return true;
            stores[0]->poll();
            return false;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(stores[0]->connected()) << "the store came back within a minute";
    ASSERT_EQ(changes.size(), 2u) << "the return is told once";
    EXPECT_TRUE(changes[1].first);
    EXPECT_EQ(ackOf(n0.handleInbound(*savePacket(5), kT0)), kAckStored);
    const auto out = n0.handleInbound(*loadPacket(), kT0);
    ASSERT_EQ(out.size(), 2u);
    std::string tag;
    std::vector<std::string> replicas, fps;
    const auto manWire = wireOf(*out[1]);
    const auto manifest =
        std::dynamic_pointer_cast<JtvVal_DHT_GET_MANIFEST>(manWire->getParam(JtvTypes::DHT_GET_MANIFEST));
    ASSERT_TRUE(manifest && manifest->read(tag, replicas, fps));
    EXPECT_EQ(fps.size(), 2u) << "the two acknowledged versions (1 and 5), nothing of the refused ones";
    EXPECT_TRUE(n0.heartbeat(QopNodeEntry(), kT0));
    EXPECT_GE(n0.followFeed(kT0), 2);
}

namespace mntest {

// A node as the running one drives its peer: saves received inside a batch
// are queued and decided together at the commit, which hands their answers
// to a sink; the answers are kept here in the order they came.
struct QueuedNode {
    QopStore::Ptr store;
    std::unique_ptr<QopStoringPeer> peer;
    std::vector<std::pair<std::string, int>> answers;  // fingerprint, status
    std::vector<std::size_t> sinkCalls;                // answers handed at each call

    QueuedNode(const QopStore::Ptr& s, int node, const QopLimits& limits = defaultLimits(), unsigned checkers = 0)
        : store(s) {
        peer = std::make_unique<QopStoringPeer>(s, nodeId(node)->refHITPtr(), limits);
        peer->joinCluster(kDeadUs);
        peer->setQueueSaves(true);
        peer->setCheckWorkers(checkers);
    }
    // The datum's fingerprint; a refusal found by the checks is answered at once.
    std::string send(const JipMyHostID& by, const std::string& d) {
        auto p = JipPacket::createBlank(JipPacket::pktype_JDB_SAVE, by.refHITPtr(), nodeId(0)->refHITPtr());
        p->appendParam(JtvVal_HOST_ID::create(by));
        const auto dv = JtvVal_DHT_DATUM::create(d);
        p->appendParam(dv);
        take(peer->handleInbound(*wireOf(*p), kT0));
        return *dv->getFingerprintPtr();
    }
    bool commit() {
        return peer->commitBatch(kT0, [this](const std::vector<JipPacket::Ptr>& out) {
            sinkCalls.push_back(out.size());
            take(out);
        });
    }
    void take(const std::vector<JipPacket::Ptr>& out) {
        for (const auto& p : out) {
            const auto wire = wireOf(*p);  // the parameter reads the packet's bytes: keep it alive
            const auto ack = wire->getParam(JtvTypes::DHT_DATUM_ACK);
            ASSERT_TRUE(ack);
            answers.emplace_back(*ack->getFingerprintPtr(), ack->getStatus());
        }
    }
    int statusOf(const std::string& fp) const {
        for (const auto& a : answers)
            if (a.first == fp) return a.second;
        return -1;
    }
};

}  // namespace mntest

// Saves decided together at the commit keep the rules of saves decided one
// by one: a key saved twice in one batch is decided in order, the later save
// seeing the earlier one's row (a newer version replaces it, a removal
// withdraws it); a retransmission of a queued save is answered as stored
// once; the batch costs no round trip per save.
TEST(MultiNodePg, SavesOfABatchDecidedTogetherSeeEachOtherInOrder) {
    std::string skip;
    const auto stores = mnkit::openPg("queuedorder", 2, skip);
    if (stores.empty()) GTEST_SKIP() << skip;
    testsupport::JprLogCapture log(JLL_INFO);
    const auto& alice = *ids().alice;
    const auto& bob = *ids().bob;
    QueuedNode n(stores[0], 0);
    ASSERT_TRUE(n.peer->beginBatch());
    const std::string v1 = n.send(alice, datum(alice, "doc", "v", 7, 600, kT0));
    const std::string v2 = n.send(alice, datum(alice, "doc", "v", 7, 900, kT0 + 1000));
    const std::string other = n.send(bob, datum(bob, "doc", "b", 8, 600));
    const std::string again = n.send(bob, datum(bob, "doc", "b", 8, 600));
    const std::string put = n.send(bob, datum(bob, "gone", "g", 9, 600));
    const std::string rem = n.send(bob, removal(bob, bob, "gone", "g", 9, 600, kT0 + 2000));
    const std::string lone = n.send(alice, datum(alice, "lone", "l", 10, 600));
    EXPECT_TRUE(n.answers.empty()) << "nothing is answered before the commit";
    EXPECT_EQ(n.peer->savesQueued(), 7u);
    ASSERT_TRUE(n.commit());
    EXPECT_EQ(n.sinkCalls, std::vector<std::size_t>{7}) << "every answer once, after the one commit";
    for (const std::string& fp : {v1, v2, other, again, put, rem, lone}) EXPECT_EQ(n.statusOf(fp), kAckStored);
    EXPECT_EQ(std::count_if(n.answers.begin(), n.answers.end(), [&](const auto& a) { return a.first == other; }), 2);
    std::vector<QopRow> doc, gone;
    ASSERT_TRUE(stores[1]->loadKey("doc", doc));
    ASSERT_TRUE(stores[1]->loadKey("gone", gone));
    std::vector<std::string> docFps;
    for (const QopRow& r : doc) docFps.push_back(r.fingerprint);
    EXPECT_EQ(docFps, (std::vector<std::string>{v2, other})) << "v2 replaced v1, bob's copy stored once";
    ASSERT_EQ(gone.size(), 2u);
    EXPECT_TRUE(gone[0].hidden) << "the removal withdrew the put decided before it in the same batch";
    EXPECT_EQ(n.peer->stats().saves, 7u);
    EXPECT_EQ(n.peer->stats().refused, 0u);
    EXPECT_EQ(n.peer->stats().answers, 7u);
    EXPECT_FALSE(log.contains("store error")) << log.text();
}

// Many putters saving one key in one batch, as the machines of a network
// save the same names at once: one read decides them all, each on the rows
// the earlier ones left (the key's quota counts the batch's own rows), and
// only a save changing a row the batch added waits for one more read.
TEST(MultiNodePg, SavesOfOneKeyByManyPuttersAreDecidedInOneRead) {
    std::string skip;
    const auto stores = mnkit::openPg("queuedonekey", 2, skip);
    if (stores.empty()) GTEST_SKIP() << skip;
    const auto pg = std::dynamic_pointer_cast<QopPgStore>(stores[0]);
    ASSERT_TRUE(pg);
    testsupport::JprLogCapture log(JLL_INFO);
    std::vector<JipMyHostID::ConstPtr> putters{ids().alice, ids().bob, ids().carol};
    for (int i = 0; i < 5; ++i) putters.push_back(identity("putter" + std::to_string(i) + ".test"));
    QopLimits limits = defaultLimits();
    limits.keyQuota = 5;
    QueuedNode n(stores[0], 0, limits);
    ASSERT_TRUE(n.peer->beginBatch());
    const std::uint64_t tripsBefore = pg->roundTrips();
    std::vector<std::string> fps;
    for (std::size_t i = 0; i < putters.size(); ++i)
        fps.push_back(n.send(*putters[i], datum(*putters[i], "shared", "v" + std::to_string(i), 3, 600, kT0)));
    // Alice's newer version replaces the row she added in this batch.
    const std::string newer = n.send(*putters[0], datum(*putters[0], "shared", "v0", 3, 900, kT0 + 1000));
    ASSERT_TRUE(n.commit());
    const std::uint64_t trips = pg->roundTrips() - tripsBefore;
    for (std::size_t i = 0; i < fps.size(); ++i)
        EXPECT_EQ(n.statusOf(fps[i]), i < 5 ? kAckStored : kAckKeyQuota) << "putter " << i;
    EXPECT_EQ(n.statusOf(newer), kAckStored);
    // Two reads (the second for alice's newer version, with the first
    // read's writes), then the last writes with the commit.
    EXPECT_EQ(trips, 3u) << "one read for all the saves of the key, not one each; the commit one trip";
    std::vector<QopRow> rows;
    ASSERT_TRUE(stores[1]->loadKey("shared", rows));
    std::vector<std::string> got;
    for (const QopRow& r : rows) got.push_back(r.fingerprint);
    EXPECT_EQ(got, (std::vector<std::string>{fps[1], fps[2], fps[3], fps[4], newer}))
        << "the key's quota held, alice's first version replaced";
    EXPECT_FALSE(log.contains("store error")) << log.text();
}

// Batches back to back as the node runs them (each commit in flight while
// the next batch gathers saves, more saves than one group reads), with
// refusals among them: checked on worker threads, every save gets the
// status it gets when checked at once, and the rows end as they do, so the
// saves of each key took effect in the order they came.
TEST(MultiNodePg, SavesCheckedOnWorkersAreDecidedAsSavesCheckedAtOnce) {
    std::vector<JipMyHostID::ConstPtr> putters{ids().alice, ids().bob, ids().carol};
    for (int i = 0; i < 5; ++i) putters.push_back(identity("checked" + std::to_string(i) + ".test"));
    constexpr int kBatches = 3, kPerBatch = 150, kKeys = 20;
    std::vector<std::string> saves;  // by putter i % 8, in arrival order
    for (int i = 0; i < kBatches * kPerBatch; ++i) {
        const JipMyHostID& by = *putters[static_cast<std::size_t>(i) % putters.size()];
        const std::string key = "k" + std::to_string(i % kKeys);
        std::string d = datum(by, key, "v" + std::to_string(i), i % 3, 600, kT0 + i * 1000);
        if (i % 7 == 3) d[d.find("v" + std::to_string(i))] = 'w';  // the signature no longer verifies
        if (i % 11 == 5) d = datum(by, key, "old", i % 3, 600, kT0 - 3600LL * 1000000);  // expired
        // A removal of the putter's save of the key 40 saves before.
        if (i % 13 == 6 && i >= 40) d = removal(by, by, key, "v" + std::to_string(i - 40), (i - 40) % 3, 600, kT0 + i * 1000);
        saves.push_back(d);
    }
    struct Outcome {
        std::map<std::string, std::multiset<int>> statuses;  // by fingerprint
        std::map<std::string, std::vector<std::pair<std::string, bool>>> rows;  // by key: fingerprint, hidden
        std::size_t answeredBeforeCommit = 0;
    };
    const auto run = [&](unsigned checkers, Outcome& out) {
        std::string skip;
        const auto stores = mnkit::openPg("checkers" + std::to_string(checkers), 2, skip);
        if (stores.empty()) GTEST_SKIP() << skip;
        QueuedNode n(stores[0], 0, defaultLimits(), checkers);
        std::size_t committed = 0;
        const auto done = [&](bool stored, const std::vector<JipPacket::Ptr>& answers) {
            EXPECT_TRUE(stored);
            ++committed;
            n.take(answers);
        };
        const auto sink = [&](const std::vector<JipPacket::Ptr>& a) { n.take(a); };
        for (int b = 0; b < kBatches; ++b) {
            ASSERT_TRUE(n.peer->beginBatch());
            for (int i = b * kPerBatch; i < (b + 1) * kPerBatch; ++i) {
                const JipMyHostID& by = *putters[static_cast<std::size_t>(i) % putters.size()];
                n.send(by, saves[static_cast<std::size_t>(i)]);
            }
            if (b == 0) out.answeredBeforeCommit = n.answers.size();
            // The commit before it ends first; this one stays in flight
            // while the next batch gathers its saves.
            n.peer->startCommit(kT0, sink, done);
        }
        ASSERT_TRUE(n.peer->finishCommit(true));
        EXPECT_EQ(committed, static_cast<std::size_t>(kBatches));
        EXPECT_EQ(n.answers.size(), saves.size()) << "one answer a save";
        for (const auto& a : n.answers) out.statuses[a.first].insert(a.second);
        for (int k = 0; k < kKeys; ++k) {
            std::vector<QopRow> rows;
            ASSERT_TRUE(stores[1]->loadKey("k" + std::to_string(k), rows));
            for (const QopRow& r : rows) out.rows[r.key].emplace_back(r.fingerprint, r.hidden);
        }
        EXPECT_EQ(n.peer->stats().saves, saves.size());
    };
    Outcome atOnce, onWorkers;
    run(0, atOnce);
    if (HasFatalFailure() || IsSkipped()) return;
    run(2, onWorkers);
    if (HasFatalFailure()) return;
    std::set<int> seen;
    for (const auto& s : atOnce.statuses) seen.insert(s.second.begin(), s.second.end());
    for (int st : {kAckStored, kAckBadSignature, kAckExpired}) EXPECT_TRUE(seen.count(st)) << "status " << st;
    std::size_t hidden = 0;
    for (const auto& k : atOnce.rows)
        for (const auto& r : k.second) hidden += r.second ? 1 : 0;
    EXPECT_GT(hidden, 0u) << "removals withdrew saves of earlier batches";
    EXPECT_GT(atOnce.answeredBeforeCommit, 0u) << "checked at once, a refusal is answered at once";
    EXPECT_EQ(onWorkers.answeredBeforeCommit, 0u) << "on workers, the checks are taken only when deciding";
    EXPECT_EQ(onWorkers.statuses, atOnce.statuses);
    EXPECT_EQ(onWorkers.rows, atOnce.rows);
}

// A save left for a later read keeps its place against the saves behind it:
// a subscription whose access list the batch writes is decided after that
// write (and so allowed), the removal of it queued behind it after it (the
// rows keep their order), while an unrelated save behind both is decided in
// the first read.
TEST(MultiNodePg, ASaveLeftForTheNextReadStaysBeforeTheSavesOfItsKey) {
    std::string skip;
    const auto stores = mnkit::openPg("queuedheld", 2, skip);
    if (stores.empty()) GTEST_SKIP() << skip;
    const auto& pub = *ids().alice;
    const auto& sub = *ids().bob;
    const std::string machine(16, 'M');
    const std::string allowBob = std::string(1, '\1') + std::string(1, '\0') + hitOf(sub);
    QueuedNode n(stores[0], 0);
    ASSERT_TRUE(n.peer->beginBatch());
    const std::string acl = n.send(pub, datum(pub, "%AC$news", allowBob, 0, 0));
    const std::string first = n.send(sub, datum(sub, "%SB$news", hitOf(pub) + machine, 0, 600, kT0));
    const std::string gone = n.send(sub, removal(sub, sub, "%SB$news", hitOf(pub) + machine, 0, 600, kT0 + 1000));
    const std::string lone = n.send(pub, datum(pub, "lone", "l", 5, 600));
    ASSERT_TRUE(n.commit());
    for (const std::string& fp : {acl, first, gone, lone}) EXPECT_EQ(n.statusOf(fp), kAckStored);
    std::vector<QopRow> subs, lones, acls;
    ASSERT_TRUE(stores[1]->loadKey("%SB$news", subs));
    ASSERT_TRUE(stores[1]->loadKey("lone", lones));
    ASSERT_TRUE(stores[1]->loadKey("%AC$news", acls));
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[0].fingerprint, first) << "the subscription first, then its removal";
    EXPECT_EQ(subs[1].fingerprint, gone);
    EXPECT_TRUE(subs[0].hidden) << "withdrawn by the removal decided after it";
    ASSERT_EQ(lones.size(), 1u);
    ASSERT_EQ(acls.size(), 1u);
    EXPECT_LT(lones[0].id, subs[0].id) << "the unrelated save went with the first read";
}

// Saves decided while the batch stays open (as the node does while more
// arrive) are not answered nor visible to other nodes before the commit; a
// later save of the same key, queued after them, sees their rows.
TEST(MultiNodePg, SavesDecidedBeforeTheCommitAreAnsweredOnlyByIt) {
    std::string skip;
    const auto stores = mnkit::openPg("queueddecided", 2, skip);
    if (stores.empty()) GTEST_SKIP() << skip;
    const auto& alice = *ids().alice;
    QueuedNode n(stores[0], 0);
    ASSERT_TRUE(n.peer->beginBatch());
    const std::string a = n.send(alice, datum(alice, "early", "v", 40, 600, kT0));
    const std::string b = n.send(alice, datum(alice, "other", "v", 41, 600, kT0));
    n.peer->decideQueued(kT0, [&n](const std::vector<JipPacket::Ptr>& out) { n.take(out); });
    EXPECT_EQ(n.peer->savesQueued(), 0u);
    EXPECT_TRUE(n.peer->savesPending());
    EXPECT_TRUE(n.answers.empty()) << "decided, not committed: nothing answered";
    std::vector<QopRow> rows;
    ASSERT_TRUE(stores[1]->loadKey("early", rows));
    EXPECT_TRUE(rows.empty()) << "nothing visible to another node before the commit";
    const std::string c = n.send(alice, datum(alice, "early", "v", 40, 900, kT0 + 1000));
    ASSERT_TRUE(n.commit());
    EXPECT_EQ(n.sinkCalls, std::vector<std::size_t>{3});
    for (const std::string& fp : {a, b, c}) EXPECT_EQ(n.statusOf(fp), kAckStored);
    ASSERT_TRUE(stores[1]->loadKey("early", rows));
    ASSERT_EQ(rows.size(), 1u) << "the later version replaced the one decided before it";
    EXPECT_EQ(rows[0].fingerprint, c);
    EXPECT_FALSE(n.peer->savesPending());
}

// Quotas count the batch's own earlier saves: a putter at its quota inside
// a batch is refused there, over saves of distinct keys read in one go; a
// save that replaces the putter's own version frees its place again.
TEST(MultiNodePg, AQuotaReachedInsideABatchRefusesTheSavesBeyondIt) {
    std::string skip;
    const auto stores = mnkit::openPg("queuedquota", 2, skip);
    if (stores.empty()) GTEST_SKIP() << skip;
    const auto& alice = *ids().alice;
    QopLimits limits = defaultLimits();
    limits.putterQuota = 4;
    QueuedNode n(stores[0], 0, limits);
    std::string fp;
    ASSERT_EQ(n.peer->save(hostIdOf(alice), datum(alice, "before", "x", 1, 600), kT0, fp), kAckStored);
    ASSERT_TRUE(n.peer->beginBatch());
    struct Case {
        std::string key;
        std::int64_t ctime;
        int want;
    };
    const Case cases[] = {
        {"k1", kT0, kAckStored},          {"k2", kT0, kAckStored},
        {"k3", kT0, kAckStored},          {"k4", kT0, kAckPutterQuota},  // 1 before + 3: the quota is full
        {"k1", kT0 + 500, kAckStored},    // a newer version of k1 replaces it: no new place taken
        {"k5", kT0, kAckPutterQuota},
    };
    std::vector<std::string> fps;
    for (const Case& c : cases) fps.push_back(n.send(alice, datum(alice, c.key, "v", 2, 600, c.ctime)));
    ASSERT_TRUE(n.commit());
    for (std::size_t i = 0; i < fps.size(); ++i)
        EXPECT_EQ(n.statusOf(fps[i]), cases[i].want) << "save " << i << " of '" << cases[i].key << "'";
    QopCounts counts;
    ASSERT_TRUE(stores[1]->counts(hitOf(alice), "k1", counts));
    EXPECT_EQ(counts.byPutter, 4) << "what was stored is what the quota allows";
    EXPECT_EQ(counts.byKey, 1);
    EXPECT_EQ(n.peer->stats().refused, 2u);
}

// A batch of queued saves meets a key another node's batch holds: the saves
// decided before it are committed and answered while the busy one still
// waits for that key (their acknowledgements do not wait behind it), and the
// busy one and those after it are decided in a new batch once the key is free.
TEST(MultiNodePg, QueuedSavesMeetingABusyKeyAreAnsweredBeforeTheWait) {
    std::string skip;
    const auto stores = mnkit::openPg("queuedbusy", 3, skip);
    if (stores.empty()) GTEST_SKIP() << skip;
    testsupport::JprLogCapture log(JLL_INFO);
    const auto& alice = *ids().alice;
    const auto& bob = *ids().bob;
    QopStoringPeer n1(stores[1], nodeId(1)->refHITPtr());
    n1.joinCluster(kDeadUs);
    std::string fp;
    ASSERT_EQ(n1.save(hostIdOf(bob), datum(bob, "warm", "w", 1, 600), kT0, fp), kAckStored);
    QueuedNode n0(stores[0], 0);
    ASSERT_TRUE(n0.peer->beginBatch());
    const std::string a = n0.send(alice, datum(alice, "a", "a", 3, 600));
    const std::string b = n0.send(alice, datum(alice, "b", "b", 4, 600));
    const std::string busy = n0.send(alice, datum(alice, "busy", "c", 5, 600));
    const std::string after = n0.send(alice, datum(alice, "after", "d", 6, 600));
    // Node 1's batch holds "busy" (and "warm") before node 0 commits.
    ASSERT_TRUE(n1.beginBatch());
    ASSERT_EQ(n1.save(hostIdOf(bob), datum(bob, "busy", "b", 2, 600), kT0, fp), kAckStored);
    std::atomic<int> early{-1};
    std::vector<std::pair<std::string, int>> firstAnswers;
    auto commit = std::async(std::launch::async, [&] {
        return n0.peer->commitBatch(kT0, [&](const std::vector<JipPacket::Ptr>& out) {
            n0.take(out);
            if (early.load() < 0) {
                firstAnswers = n0.answers;
                early = static_cast<int>(out.size());
            }
        });
    });
    testsupport::waitFor([&] { return early.load() >= 0; }, std::chrono::seconds(30));
    ASSERT_EQ(early.load(), 2) << "the two saves before the busy key were answered";
    EXPECT_EQ(firstAnswers, (std::vector<std::pair<std::string, int>>{{a, kAckStored}, {b, kAckStored}}));
    std::vector<QopRow> rows;
    ASSERT_TRUE(stores[2]->loadKey("a", rows));
    EXPECT_EQ(rows.size(), 1u) << "and committed before their answers left";
    EXPECT_EQ(commit.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the busy save waits for the other node's batch";
    ASSERT_TRUE(n1.commitBatch(kT0));
    ASSERT_EQ(commit.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(commit.get());
    EXPECT_EQ(n0.statusOf(busy), kAckStored);
    EXPECT_EQ(n0.statusOf(after), kAckStored);
    EXPECT_EQ(n0.answers.size(), 4u);
    rows.clear();
    ASSERT_TRUE(stores[2]->loadKey("busy", rows));
    EXPECT_EQ(rows.size(), 2u) << "both nodes' saves stand";
    EXPECT_FALSE(n0.peer->inBatch());
    EXPECT_EQ(n0.peer->stats().refused, 0u);
    EXPECT_FALSE(log.contains("store error")) << log.text();
}

// The connection is lost while a batch of queued saves is open (its first
// statement already sent): every queued save is answered with a store error,
// none as stored, and nothing of the batch is in the store; the next batch
// works on a new connection.
TEST(MultiNodePg, AConnectionLostMidBatchAcknowledgesNoQueuedSave) {
    std::string skip, err;
    const auto stores = mnkit::openPg("queuedlost", 2, skip);
    if (stores.empty()) GTEST_SKIP() << skip;
    testsupport::JprLogCapture log(JLL_INFO);
    qoptest::QopPgCluster& pg = qoptest::QopPgCluster::shared();
    const auto& alice = *ids().alice;
    auto* pgStore = dynamic_cast<QopPgStore*>(stores[0].get());
    ASSERT_NE(pgStore, nullptr);
    QueuedNode n(stores[0], 0);
    ASSERT_TRUE(n.peer->beginBatch());
    std::vector<QopRow> seen;
    ASSERT_TRUE(stores[0]->loadKey("x", seen)) << "the connection in use before it ends: " << stores[0]->lastError();
    std::vector<std::string> fps;
    for (int i = 0; i < 5; ++i)
        fps.push_back(n.send(alice, datum(alice, "lost-" + std::to_string(i % 3), "v", 20 + i, 600)));
    const std::string pid = std::to_string(pgStore->backendPid());
    ASSERT_TRUE(pg.exec("postgres", "SELECT pg_terminate_backend(" + pid + ")", nullptr, err)) << err;
    EXPECT_FALSE(n.commit());
    ASSERT_EQ(n.answers.size(), fps.size());
    for (const auto& a : n.answers) EXPECT_EQ(a.second, kAckStoreError);
    std::int64_t keys = -1, rows = -1;
    ASSERT_TRUE(stores[1]->countPrefix("lost-", keys, rows));
    EXPECT_EQ(rows, 0) << "nothing of the batch was stored";
    // The store reconnects for the next batch.
    const bool stored = testsupport::waitFor(
        [&] {
            stores[0]->poll();
            if (!n.peer->beginBatch()) return false;
            const std::string fp = n.send(alice, datum(alice, "lost-0", "w", 30, 600));
            return n.commit() && n.statusOf(fp) == kAckStored;
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(stored) << "a batch after the loss stores again";
}

// A commit sent and not waited for: its answers come only once it is over,
// with what it stored, and before those of the batch opened meanwhile,
// whose commit ends it first. Every row reaches the feed once.
TEST(MultiNodePg, ACommitInFlightIsAnsweredOnceOverAndBeforeTheNextBatch) {
    std::string skip;
    const auto stores = mnkit::openPg("inflight", 2, skip);
    if (stores.empty()) GTEST_SKIP() << skip;
    testsupport::JprLogCapture log(JLL_INFO);
    const auto& alice = *ids().alice;
    std::int64_t cursor = stores[1]->feedCursorNow();
    ASSERT_GE(cursor, 0);
    QueuedNode n(stores[0], 0);
    std::vector<std::string> order;  // "done" and "sink", as called
    ASSERT_TRUE(n.peer->beginBatch());
    std::vector<std::string> first;
    for (int i = 0; i < 3; ++i) first.push_back(n.send(alice, datum(alice, "f" + std::to_string(i), "v", 1, 600)));
    bool stored = false;
    const bool inFlight = n.peer->startCommit(
        kT0, [&](const std::vector<JipPacket::Ptr>& out) { n.take(out); },
        [&](bool ok, const std::vector<JipPacket::Ptr>& out) {
            order.push_back("done");
            stored = ok;
            n.take(out);
        });
    ASSERT_TRUE(inFlight) << "the shared store's commit is not waited for";
    EXPECT_TRUE(n.peer->commitInFlight());
    EXPECT_GE(n.peer->commitFd(), 0);
    EXPECT_TRUE(n.answers.empty()) << "nothing answered before the commit is over";
    // The next saves are checked and queued meanwhile, in a batch of their own.
    EXPECT_FALSE(n.peer->inBatch());
    ASSERT_TRUE(n.peer->beginBatch());
    const std::string next = n.send(alice, datum(alice, "f0", "v", 1, 900, kT0 + 1000));
    const std::string other = n.send(alice, datum(alice, "g", "v", 1, 600));
    EXPECT_TRUE(n.answers.empty());
    ASSERT_TRUE(n.peer->commitBatch(kT0, [&](const std::vector<JipPacket::Ptr>& out) {
        order.push_back("sink");
        n.take(out);
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"done", "sink"}));
    EXPECT_TRUE(stored);
    EXPECT_FALSE(n.peer->commitInFlight());
    EXPECT_EQ(n.peer->commitFd(), -1);
    ASSERT_EQ(n.answers.size(), 5u);
    for (const std::string& fp : first) EXPECT_EQ(n.statusOf(fp), kAckStored);
    EXPECT_EQ(n.statusOf(next), kAckStored) << "the newer version of f0, decided on the committed row";
    EXPECT_EQ(n.statusOf(other), kAckStored);
    std::vector<QopRow> rows;
    ASSERT_TRUE(stores[1]->loadKey("f0", rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fingerprint, next);
    // The node's rows, for it to work out (none in the feed), in their order.
    std::vector<QopRow> fed, mine;
    ASSERT_TRUE(stores[1]->rowsCommittedAfter(cursor, 100, fed));
    EXPECT_TRUE(fed.empty());
    ASSERT_TRUE(stores[1]->rowsOfNode(hitOf(*nodeId(0)), 0, 100, mine));
    std::vector<std::string> mineFps;
    for (const QopRow& r : mine) mineFps.push_back(r.fingerprint);
    EXPECT_EQ(mineFps, (std::vector<std::string>{first[1], first[2], next, other})) << "the replaced row is gone";
    EXPECT_EQ(n.peer->rowsPending(), 5u) << "every row committed, the replaced one too, waits for the feed's read";
    EXPECT_FALSE(log.contains("store error")) << log.text();
}
