// Nodes, links and the node manager around real association machines, on a
// router thread of their own, with association timers fired by the test.
#include <gtest/gtest.h>

#include "JevApp.h"
#include "JpiConstants.h"
#include "JprLogCapture.h"
#include "JtvVal_PEERS.h"
#include "PifTestKit.h"

using namespace piftest;
using jelvan::testsupport::JprLogCapture;

namespace {

::testing::Environment* const kNodeEnv = ::testing::AddGlobalTestEnvironment(new Env);

JioData::ConstPtr dataSack(const JipHIT::ConstPtr& from, const JipHIT::ConstPtr& to, std::uint8_t tag) {
    auto frame = std::make_shared<Bytes>(64, tag);
    return JioData::create(from, to, frame, JioLinkIf::ConstPtr(), JioAddr::Ptr());
}

JpiLink::Ptr linkOf(RouterRig& rig, const JipHIT::ConstPtr& peer) {
    const auto& node = rig.mgr().ref_NodePtr_Used4MGR(*peer);
    return node ? node->findLink(*rig.me()->refHITPtr()) : JpiLink::Ptr();
}

}  // namespace

TEST(NodeCreation, KnownHitRefreshesAddressesAndKeepsFlags) {
    RouterRig rig;
    const auto peer = peerHIT(1);
    rig.run([&] {
        auto first = rig.mgr().createNode(peer, rig.me(), kNodeFlagSeed, JipPacket::ConstPtr(), {});
        EXPECT_TRUE(first);
        EXPECT_FALSE(first->isDCNode());
        auto again = rig.mgr().createNode(peer, rig.me(), kNodeFlagPeers, JipPacket::ConstPtr(),
                                          {udpAddr("198.51.100.20", 4000)});
        EXPECT_EQ(first.get(), again.get());
        EXPECT_EQ(again->getUsageFlags(), kNodeFlagSeed);
        EXPECT_TRUE(again->isDCNode());
        EXPECT_EQ(rig.mgr().nodeCount(), 1u);
        return 0;
    });
}

TEST(NodeCreation, InboundPacketsFromUnknownPeers) {
    RouterRig rig;
    const auto myHIT = rig.me()->refHITPtr();
    // An I2 that answers a puzzle this host never issued to its sender: the
    // one issued to another HIT, or none at all.
    Bytes borrowed = rig.answeringI2Bytes(peerHIT(6));
    ASSERT_FALSE(borrowed.empty());
    const auto borrower = peerHIT(7);
    std::copy(borrower->data(), borrower->data() + 16, borrowed.begin() + 8);
    struct Case {
        const char* name;
        JipPacket::ConstPtr packet;
        int expected;
        std::size_t nodes;
    } cases[] = {
        {"I2 to an own HIT, answering its puzzle, makes a node", rig.answeringI2(peerHIT(2)), 0, 1},
        {"R2 from a stranger", JipPacket::createBlank(JipPacket::pktype_R2, peerHIT(3), myHIT), -1, 1},
        {"I2 to a foreign HIT", JipPacket::createBlank(JipPacket::pktype_I2, peerHIT(4), peerHIT(5)), -3, 1},
        {"I2 forged from our own HIT", JipPacket::createBlank(JipPacket::pktype_I2, myHIT, myHIT), -2, 1},
        {"I2 without a puzzle's answer", JipPacket::createBlank(JipPacket::pktype_I2, peerHIT(8), myHIT), -2, 1},
        {"I2 answering another HIT's puzzle",
         JipPacket::parseIntBuf(std::make_shared<Bytes>(borrowed), JioAddr::Ptr(), nullptr, 0), -2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.packet);
        EXPECT_EQ(rig.run([&] { return rig.mgr().routeInputHipPacket(c.packet); }), c.expected);
        EXPECT_EQ(rig.run([&] { return rig.mgr().nodeCount(); }), c.nodes);
    }
    EXPECT_EQ(rig.run([&] { return rig.host->i2Stats().refusedPuzzles; }), 2u);
    rig.run([&] {
        const auto& node = rig.mgr().ref_NodePtr_Used4MGR(*peerHIT(2));
        EXPECT_TRUE(node);
        if (node) { EXPECT_EQ(node->getUsageFlags(), kNodeFlagUnsolicited); }
        return 0;
    });
}

TEST(NodeLife, LastLinkDroppedLeavesRegistryHousekeepingTableThenMemory) {
    RouterRig rig;
    const auto peer = peerHIT(6);
    JprLogCapture log;
    rig.run([&] {
        auto node = rig.mgr().createNode(peer, rig.me(), kNodeFlagPeers, JipPacket::ConstPtr(), {});
        EXPECT_EQ(rig.mgr().refSysHskList().size(), 1u);
        EXPECT_EQ(linkOf(rig, peer)->getFsmState(), JscLinkFSM::FSM_STATE_JstI1Sent);
        node->close_all_Links(false);  // I1 sent -> JstDelete -> drop
        return 0;
    });
    drain(rig.thread);
    EXPECT_EQ(rig.run([&] { return rig.mgr().nodeCount(); }), 0u);
    EXPECT_EQ(rig.run([&] { return rig.mgr().refSysHskList().size(); }), 0u);
    const std::string text = log.text();
    const std::string id = to_string(*peer);
    const auto reg = text.find("node " + id + " leaves the registry");
    const auto hsk = text.find("node " + id + " leaves housekeeping");
    const auto tab = text.find("node " + id + " leaves the table");
    const auto freed = text.find("node " + id + " is freed");
    ASSERT_NE(reg, std::string::npos);
    ASSERT_NE(hsk, std::string::npos);
    ASSERT_NE(tab, std::string::npos);
    ASSERT_NE(freed, std::string::npos);
    EXPECT_LT(reg, hsk);
    EXPECT_LT(hsk, tab);
    EXPECT_LT(tab, freed);
}

TEST(NodeLife, BuddyNodeStaysUntilDemoted) {
    RouterRig rig;
    const auto peer = peerHIT(7);
    EXPECT_EQ(rig.run([&] { return rig.router->buddyNodeControl(BCTL_ENABLE, peer, rig.me()); }), 1);
    rig.run([&] {
        EXPECT_EQ(rig.mgr().refUserOpenList().size(), 1u);
        EXPECT_EQ(rig.mgr().refSysHskList().size(), 0u);
        const auto link = linkOf(rig, peer);
        EXPECT_TRUE(link && (link->getGenus() & JscLinkIf::LINK_STATIC));
        return 0;
    });
    drain(rig.thread);
    EXPECT_EQ(rig.run([&] { return rig.mgr().nodeCount(); }), 1u);
    EXPECT_EQ(rig.run([&] { return rig.router->buddyNodeControl(BCTL_DISABLE, peer, rig.me()); }), 0);
    drain(rig.thread);
    // No holder left but the links: they are closed, the node goes.
    EXPECT_EQ(rig.run([&] { return rig.mgr().nodeCount(); }), 0u);
    EXPECT_EQ(rig.run([&] { return rig.router->buddyNodeControl(BCTL_DISABLE, peer, rig.me()); }), -1);
    EXPECT_EQ(rig.run([&] { return rig.router->buddyNodeControl(BCTL_VIPUPDATE, peer, rig.me()); }), -1);
    EXPECT_EQ(rig.run([&] { return rig.router->buddyNodeControl(7, peer, rig.me()); }), -1);
}

TEST(SpiList, FirstSpiPostsLinkedOnce) {
    RouterRig rig;
    rig.run([&] {
        rig.mgr().createNode(peerHIT(8), rig.me(), kNodeFlagSeed, JipPacket::ConstPtr(), {});
        rig.mgr().createNode(peerHIT(9), rig.me(), kNodeFlagSeed, JipPacket::ConstPtr(), {});
        linkOf(rig, peerHIT(8))->updateSPIs(0x1001, 0x2001);
        linkOf(rig, peerHIT(9))->updateSPIs(0x1002, 0x2002);
        EXPECT_EQ(rig.mgr().refSPIList().size(), 2u);
        EXPECT_EQ(rig.mgr().findLinkBySpiIn(0x1002).get(), static_cast<JioLinkIf*>(linkOf(rig, peerHIT(9)).get()));
        // A new SPI for a link replaces its old one.
        linkOf(rig, peerHIT(8))->updateSPIs(0x1003, 0x2001);
        EXPECT_FALSE(rig.mgr().findLinkBySpiIn(0x1001));
        EXPECT_TRUE(rig.mgr().findLinkBySpiIn(0x1003));
        return 0;
    });
    std::lock_guard<std::mutex> g(rig.lock);
    EXPECT_EQ(rig.states, std::vector<int>{2});
}

TEST(LinkQueue, FlushedInOrderOnUpAndSentDirectlyAfterwards) {
    RouterRig rig;
    const auto peer = peerHIT(10);
    const auto myHIT = rig.me()->refHITPtr();
    rig.run([&] {
        rig.mgr().createNode(peer, rig.me(), kNodeFlagSeed, JipPacket::ConstPtr(), {udpAddr("198.51.100.21", 4001)});
        return 0;
    });
    const std::size_t before = rig.sentCount();
    rig.run([&] {
        const auto link = linkOf(rig, peer);
        for (std::uint8_t i = 1; i <= 3; ++i) EXPECT_EQ(rig.mgr().routeOutbSack(dataSack(myHIT, peer, i)), 0);
        EXPECT_EQ(link->queuedSacks(), 3u);
        link->goUP();
        EXPECT_FALSE(link->hasQueue());
        EXPECT_EQ(rig.mgr().routeOutbSack(dataSack(myHIT, peer, 4)), 1);
        return 0;
    });
    const auto sent = rig.sentCopy();
    ASSERT_EQ(sent.size(), before + 4);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto d = std::dynamic_pointer_cast<const JioData>(sent[before + i].msg);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->frameData()[0], i + 1);
        EXPECT_EQ(d->refLinkPtr().get(), static_cast<const JioLinkIf*>(linkOf(rig, peer).get()));
    }
}

TEST(LinkQueue, ClearedOnI1RetriesSevenFifteenTwentyThree) {
    RouterRig rig;
    const auto peer = peerHIT(11);
    const auto myHIT = rig.me()->refHITPtr();
    rig.run([&] { return rig.router->buddyNodeControl(BCTL_ENABLE, peer, rig.me()); });
    std::vector<int> clearedAt;
    for (int timeout = 1; timeout <= 24; ++timeout) {
        rig.run([&] {
            const auto link = linkOf(rig, peer);
            if (link->queuedSacks() == 0) rig.mgr().routeOutbSack(dataSack(myHIT, peer, 1));
            EXPECT_EQ(link->getFsmState(), JscLinkFSM::FSM_STATE_JstI1Sent);
            rig.host->fireAll();
            if (link->queuedSacks() == 0) clearedAt.push_back(timeout);
            return 0;
        });
    }
    EXPECT_EQ(clearedAt, (std::vector<int>{7, 15, 23}));
}

TEST(LinkTimer, StaleAndFutureEventsAreDropped) {
    RouterRig rig;
    const auto peer = peerHIT(12);
    rig.run([&] {
        rig.mgr().createNode(peer, rig.me(), kNodeFlagSeed, JipPacket::ConstPtr(), {udpAddr("198.51.100.22", 4002)});
        return 0;
    });
    JprLogCapture log;
    const std::size_t i1s = rig.sentPackets(JipPacket::pktype_I1).size();
    ASSERT_EQ(i1s, 1u);
    rig.run([&] {
        const auto link = linkOf(rig, peer);
        const std::uint32_t id = link->currentTimerEventId();
        link->on_FSM_timeout(JEvTimeout::create(500, 1, id - 1));  // re-armed since: silent
        link->on_FSM_timeout(JEvTimeout::create(500, 1, id + 1));  // ahead: logged
        EXPECT_EQ(link->getFsmState(), JscLinkFSM::FSM_STATE_JstI1Sent);
        return 0;
    });
    EXPECT_EQ(rig.sentPackets(JipPacket::pktype_I1).size(), i1s);
    EXPECT_TRUE(log.contains("Next EventID should not have gone backward"));
    rig.run([&] {
        const auto link = linkOf(rig, peer);
        link->on_FSM_timeout(JEvTimeout::create(500, 1, link->currentTimerEventId()));
        return 0;
    });
    // The current one re-sends the I1, byte for byte.
    const auto now = rig.sentPackets(JipPacket::pktype_I1);
    ASSERT_EQ(now.size(), i1s + 1);
    EXPECT_EQ(now[0]->toBytes(), now[1]->toBytes());
}

TEST(LinkFailure, ExceptionInAReactionDropsOnlyThatLink) {
    RouterRig rig;
    rig.throwFor = "198.51.100.66";
    const auto bad = peerHIT(13), good = peerHIT(14);
    JprLogCapture log;
    rig.run([&] {
        rig.mgr().createNode(good, rig.me(), kNodeFlagSeed, JipPacket::ConstPtr(), {udpAddr("198.51.100.23", 4003)});
        rig.mgr().createNode(bad, rig.me(), kNodeFlagSeed, JipPacket::ConstPtr(), {udpAddr("198.51.100.66", 4004)});
        return 0;
    });
    drain(rig.thread);
    EXPECT_TRUE(log.contains("JpcException thrown [L:" + to_string(*rig.me()->refHITPtr()) + ",R:" + to_string(*bad)));
    rig.run([&] {
        EXPECT_FALSE(rig.mgr().hasNode(*bad));
        EXPECT_TRUE(rig.mgr().hasNode(*good));
        const auto link = linkOf(rig, good);
        EXPECT_TRUE(link && link->getFsmState() == JscLinkFSM::FSM_STATE_JstI1Sent);
        return 0;
    });
}

TEST(LinkDump, NewLinkPrintsDownUnassocAndEmptyQueue) {
    RouterRig rig;
    const auto peer = peerHIT(15);
    const std::string text = rig.run([&] {
        auto node = rig.mgr().createNode(peer, rig.me(), kNodeFlagSeed, JipPacket::ConstPtr(), {});
        const auto link = JpiLink::create(rig.me(), node, 0, rig.host);
        link->startFSM();
        return JpiLink::to_string(*link);
    });
    EXPECT_EQ(text, "\tLink:Me " + to_string(*rig.me()->refHITPtr()) + " SPI(i/o):0/0,g/M/S/Q:0/2/2/0\n");
}

TEST(NodeTable, PeerMadeNodesStopAtTheBound) {
    RouterRig rig;
    JprLogCapture log;
    const std::size_t made = rig.run([&] {
        std::size_t n = 0;
        for (std::size_t i = 0; i < kMaxPeerMadeNodes + 10; ++i) {
            std::uint8_t b[16] = {0x40, 0x01};
            b[2] = static_cast<std::uint8_t>(i >> 8);
            b[3] = static_cast<std::uint8_t>(i);
            b[15] = 0x5a;
            if (rig.mgr().routeInputHipPacket(rig.answeringI2(JipHIT::create(b))) == 0) ++n;
        }
        return n;
    });
    EXPECT_EQ(made, kMaxPeerMadeNodes);
    EXPECT_EQ(log.count("node table is full"), 1u);
    // Seeds, which this host chooses, are still made.
    EXPECT_TRUE(rig.run([&] {
        return static_cast<bool>(
            rig.mgr().createNode(peerHIT(16), rig.me(), kNodeFlagSeed, JipPacket::ConstPtr(), {}));
    }));
}

// A seed whose association failed is linked again by the join while its old
// node is still on its way out. Whatever the order of the old node's last
// release and the new link, the seed ends with exactly one live node whose
// link has sent an I1, and the old node is freed once: a late removal of
// the old node from a table keyed by HIT must not take the new one.
TEST(NodeLife, ASeedLinkedAgainWhileItsOldNodeDiesGetsOneLiveLink) {
    struct Case {
        const char* name;
        bool releaseFirst;  // the old node's last holder goes before linkSeed runs
        std::uint8_t seed;
    } cases[] = {
        {"last holder gone, then linked again", true, 30},
        {"linked again, then the last holder goes", false, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RouterRig rig;
        JprLogCapture log;
        const auto seed = peerHIT(c.seed);
        const auto myHIT = rig.me()->refHITPtr();
        const JpiRouter::AddrList addrs{udpAddr("198.51.100.30", 4430)};
        JpiNode::Ptr held;  // the old node's last ACTIVE holder besides the lists
        rig.run([&] {
            EXPECT_EQ(rig.router->linkSeed(seed, myHIT, addrs), 0);
            held = rig.mgr().ref_NodePtr_Used4MGR(*seed)->usagePtr(JpiNode::ACTIVE);
            return 0;
        });
        // Time passes: the I1s go unanswered, the exchange is given up,
        // the link waits unassociated and is dropped.
        for (int i = 0; i < 40 && rig.run([&] { return static_cast<bool>(linkOf(rig, seed)); }); ++i) {
            rig.run([&] { return rig.host->fireAll(); });
            drain(rig.thread);
        }
        ASSERT_FALSE(rig.run([&] { return static_cast<bool>(linkOf(rig, seed)); }));
        ASSERT_TRUE(rig.run([&] { return rig.mgr().hasNode(*seed); }));  // held: still in the table
        const std::size_t i1sBefore = rig.sentPackets(JipPacket::pktype_I1).size();
        rig.run([&] {
            if (c.releaseFirst) held.reset();
            EXPECT_EQ(rig.router->linkSeed(seed, myHIT, addrs), 0);
            held.reset();
            return 0;
        });
        drain(rig.thread, 30);
        rig.run([&] {
            const auto link = linkOf(rig, seed);
            EXPECT_TRUE(link);
            if (link) { EXPECT_EQ(link->getFsmState(), JscLinkFSM::FSM_STATE_JstI1Sent); }
            EXPECT_EQ(rig.mgr().refSysHskList().size(), 1u);
            EXPECT_EQ(rig.mgr().deferredSeedCount(), 0u);
            return 0;
        });
        EXPECT_EQ(rig.sentPackets(JipPacket::pktype_I1).size(), i1sBefore + 1);
        EXPECT_EQ(log.count("node " + to_string(*seed) + " is freed"), 1u) << log.text();
    }
}
