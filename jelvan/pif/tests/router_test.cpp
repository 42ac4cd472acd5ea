// The router's one entry from the wire and its dispatch, with real bytes:
// hostile sizes and words, the stateless I1 answer, PEERS, META sacks, the
// local loop, the JDB hook and the store task manager's table.
#include <gtest/gtest.h>

#include <condition_variable>

#include "JabDhtMsgs.h"
#include "JdbTaskMgr.h"
#include "JioBufPool.h"
#include "JprLogCapture.h"
#include "JtvTypes.h"
#include "JtvVal_LASTHOP_DSTADDR.h"
#include "JtvVal_PEERS.h"
#include "PifTestKit.h"

using namespace piftest;
using jelvan::testsupport::JprLogCapture;

namespace {

::testing::Environment* const kRouterEnv = ::testing::AddGlobalTestEnvironment(new Env);

// A transport message: four zero bytes and the packet.
JioBytesPtr wire(const JipPacket& p) {
    // The first four bytes of a message choose its path: zero means a bare packet follows, while a
    // nonzero word is read as a sack's SPI, as the DATA and META cases below show. Without this
    // prefix the packet's own first bytes would be taken for an SPI.
    Bytes b(4, 0);
    const Bytes pkt = p.toBytes();
    b.insert(b.end(), pkt.begin(), pkt.end());
    return std::make_shared<Bytes>(b);
}

// Goes through bytes and back, so a test hands the router what a receiver would hold and not the
// object it built. Parameters read the packet's buffer, so the caller keeps the returned packet
// for as long as it uses one of them.
JipPacket::ConstPtr parsed(const JipPacket& p) {
    auto buf = std::make_shared<Bytes>(p.toBytes());
    return JipPacket::parseIntBuf(buf, JioAddr::Ptr(), nullptr, 0);
}

}  // namespace

// One rig serves all the cases, so the zero counts after each case also cover the cases before it.
// The log capture is made anew in each round, so a reason logged earlier cannot satisfy a later
// case.
TEST(RouterInbound, HostileMessagesAreDroppedWithTheirReason) {
    RouterRig rig;
    const auto myHIT = rig.me()->refHITPtr();
    const Bytes validI1 = *wire(*JipPacket::createBlank(JipPacket::pktype_I1, peerHIT(1), myHIT));
    Bytes garbageAfter = validI1;
    // Seven bytes are added and the header is left alone, so the buffer is longer than the length
    // the header states. The parser must compare the two and not merely check that enough bytes
    // came.
    garbageAfter.insert(garbageAfter.end(), {0xde, 0xad, 0xbe, 0xef, 1, 2, 3});
    Bytes badLength = validI1;
    // Index 4 + 1 skips the zero word and lands on the second header byte. HIP counts that length
    // in units of eight bytes beyond the first eight, so 0x7f claims (127 + 1) * 8 = 1024 bytes,
    // far more than this I1 has.
    badLength[4 + 1] = 0x7f;  // header length far past the end
    struct Case {
        const char* name;
        Bytes bytes;
        const char* logged;
    } cases[] = {
        {"7 bytes", Bytes(7, 0), "bad packet size: 7"},
        {"3001 bytes", Bytes(3001, 0), "bad packet size: 3001"},
        {"8 zero bytes", Bytes(8, 0), "malformed inbound packet from ipv4:udp:198.51.100.9:5000"},
        {"header length past the end", badLength, "malformed inbound packet"},
        {"garbage after a valid header", garbageAfter, "malformed inbound packet"},
        {"DATA sack of an unknown SPI", Bytes{0, 0, 0, 1, 0, 0, 0, 9, 1, 2, 3, 4},
         "unable to create DATA msg for inbound stream. (Link w/ SPI 0x00000001 does not exist"},
        {"META sack of an unknown SPI", Bytes{0x80, 0, 0, 1, 0, 0, 0, 9, 1, 2, 3, 4},
         "drop inbound META msg (SPI:0x80000001)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JprLogCapture log;
        auto buf = std::make_shared<Bytes>(c.bytes);
        rig.run([&] {
            rig.router->handleInbMsg(buf, buf->size(), udpAddr("198.51.100.9", 5000));
            return 0;
        });
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        EXPECT_EQ(rig.sentCount(), 0u);
        // Dropped input must leave no state behind: a node made before the checks were finished
        // would show up here.
        EXPECT_EQ(rig.run([&] { return rig.mgr().nodeCount(); }), 0u);
    }
    JprLogCapture log;
    rig.run([&] {
        // Null buffer and null address together. The length passed is 0 but the logged size is -1,
        // so the missing buffer is told apart from an empty one, and the log line must be built
        // without using the address.
        rig.router->handleInbMsg(JioBytesPtr(), 0, JioAddr::Ptr());
        return 0;
    });
    EXPECT_TRUE(log.contains("bad packet size: -1 (src=NULL Addr)"));
}

// The answer is checked from both sides: where it was sent, and what it says inside about the
// address the I1 came from. The node count then shows that answering kept nothing about the
// sender.
TEST(RouterInbound, I1GetsOneStatelessR1WithTheSourceAddress) {
    RouterRig rig;
    const auto myHIT = rig.me()->refHITPtr();
    const auto src = udpAddr("198.51.100.9", 5001);
    auto buf = wire(*JipPacket::createBlank(JipPacket::pktype_I1, peerHIT(2), myHIT));
    rig.run([&] {
        rig.router->handleInbMsg(buf, buf->size(), src);
        return 0;
    });
    const auto r1s = rig.sentPackets(JipPacket::pktype_R1);
    ASSERT_EQ(r1s.size(), 1u);
    // The text form includes the port, so an R1 sent to the right host on another port fails here.
    EXPECT_EQ(rig.sentCopy()[0].addr->toString(), src->toString());
    EXPECT_EQ(*r1s[0]->refRcvrHITPtr(), *peerHIT(2));
    // The parameter reads the packet's buffer: keep the packet.
    const auto r1 = parsed(*r1s[0]);
    const auto lasthop = r1->getParam(JtvTypes::LASTHOP_DSTADDR);
    ASSERT_TRUE(lasthop);
    EXPECT_EQ(lasthop->getJioAddr()->toString(), src->toString());
    // This is what makes the answer stateless: an I1 costs an R1 and no entry in the node
    // registry.
    EXPECT_EQ(rig.run([&] { return rig.mgr().nodeCount(); }), 0u);

    // Over TCP, or without a sender, no R1.
    rig.run([&] {
        // The same bytes as before, now with a TCP endpoint as their source, so the transport is
        // the one thing that can make the router hold back the R1.
        auto tcp = JioTcpEndpoint::create(5002, boost::asio::ip::make_address_v4("198.51.100.9"));
        rig.router->handleInbMsg(buf, buf->size(), tcp);
        // The change is made in a copy, because buf holds the valid I1 used by the calls above.
        auto anon = std::make_shared<Bytes>(*buf);
        // The sender HIT starts after the 4 zero bytes and 8 header bytes and is 16 long, so bytes
        // 12 to 27 of the message are cleared.
        std::fill(anon->begin() + 4 + 8, anon->begin() + 4 + 24, 0);  // the sender HIT
        rig.router->handleInbMsg(anon, anon->size(), src);
        return 0;
    });
    // The list of sent packets keeps growing over the test, so a count that is still 1 is the R1
    // from the first part.
    EXPECT_EQ(rig.sentPackets(JipPacket::pktype_R1).size(), 1u);
}

// R1s to the sources of I1s over UDP come out of the budget of answers to
// unverified addresses, on the stepped clock: per address (any port) a burst
// then one per interval, the edge stepped exactly; all addresses together a
// common bucket whose lower half only addresses seen before may use. Each
// R1 leaves through the transport's way for answers.
TEST(RouterInbound, R1sToUnverifiedAddressesStayWithinTheirBudget) {
    RouterRig rig;
    constexpr std::int64_t kT0 = 50000000;
    // The clock is set before the first I1, so the budget starts from a known time and moves only
    // when the test steps it.
    rig.steppedUs = kT0;
    const auto myHIT = rig.me()->refHITPtr();
    const auto i1 = wire(*JipPacket::createBlank(JipPacket::pktype_I1, peerHIT(3), myHIT));
    // Returns how many R1s this call added, not the running total. Each I1 is a new copy of the
    // same bytes, so the packets differ in nothing but the address they come from.
    const auto ask = [&](const JioAddr::Ptr& from, int n) {
        const std::size_t before = rig.sentPackets(JipPacket::pktype_R1).size();
        rig.run([&] {
            for (int i = 0; i < n; ++i) rig.router->handleInbMsg(std::make_shared<Bytes>(*i1), i1->size(), from);
            return 0;
        });
        return rig.sentPackets(JipPacket::pktype_R1).size() - before;
    };
    const auto flooded = udpAddr("198.51.100.9", 5001);
    {
        SCOPED_TRACE("one address");
        JprLogCapture log(JLL_DEBUG);
        // The clock stands still during the 50 I1s, so nothing is refilled and the R1s that go out
        // are exactly the burst.
        EXPECT_EQ(ask(flooded, 50), kR1AnswerBurst);
        EXPECT_TRUE(log.contains("withheld: more I1s than the rate of an unverified address")) << log.text();
        EXPECT_EQ(ask(udpAddr("198.51.100.9", 5002), 5), 0u);  // another port of the same host
        // One microsecond before the interval ends there is still no R1. These five refused I1s
        // must not push the refill back either, or the step to the exact edge below would yield
        // nothing.
        rig.steppedUs = kT0 + kR1AnswerEveryUs - 1;
        EXPECT_EQ(ask(flooded, 5), 0u);
        rig.steppedUs = kT0 + kR1AnswerEveryUs;
        // Five I1s at the edge get one R1: a full interval earns a single answer, not a new burst.
        EXPECT_EQ(ask(flooded, 5), 1u);
    }
    {
        SCOPED_TRACE("many addresses");
        rig.steppedUs = kT0 + 100 * kR1AnswerAllEveryUs * kR1AnswerAllBurst;  // every bucket full again
        std::size_t r1s = 0;
        for (int k = 0; k < 4 * static_cast<int>(kR1AnswerAllBurst); ++k) {
            r1s += ask(udpAddr("198.18." + std::to_string(k / 250) + "." + std::to_string(1 + k % 250), 5000), 1);
        }
        EXPECT_EQ(r1s, kR1AnswerAllBurst / 2);  // first-time addresses: the upper half
        // An address that asks again (an initiator re-sending its I1) has the lower half.
        EXPECT_EQ(ask(udpAddr("198.18.3.1", 5000), 1), 1u);
    }
    // Covers all that was sent in both parts, so an R1 that took the ordinary sending path in
    // either would be found.
    for (const auto& s : rig.sentCopy()) EXPECT_TRUE(s.answer);
}

// Neither HIT in the packet belongs to this host, so the router drops it with a log line and makes
// no node for its sender.
TEST(RouterInbound, PacketsForOtherHostsAreOrphans) {
    RouterRig rig;
    JprLogCapture log;
    auto buf = wire(*JipPacket::createBlank(JipPacket::pktype_I2, peerHIT(3), peerHIT(4)));
    rig.run([&] {
        rig.router->handleInbMsg(buf, buf->size(), udpAddr("198.51.100.9", 5003));
        return 0;
    });
    // The 3 after the bracket is the packet type of an I2; that the sender is also peerHIT(3) is a
    // coincidence.
    EXPECT_TRUE(log.contains("drop orphaned inbound packet (3, S:" + to_string(*peerHIT(3))));
    EXPECT_EQ(rig.run([&] { return rig.mgr().nodeCount(); }), 0u);
}

TEST(RouterPeers, OnlyNewNominatedHitsBecomeNodes) {
    RouterRig rig;
    const auto myHIT = rig.me()->refHITPtr();
    const auto known = peerHIT(5), fresh = peerHIT(6), sender = peerHIT(7);
    // The known node is made with the seed flag, which differs from the flag expected on the new
    // node, so the two origins can be told apart.
    rig.run([&] { return rig.mgr().createNode(known, rig.me(), kNodeFlagSeed, JipPacket::ConstPtr(), {}) != nullptr; });
    const auto pkt = JipPacket::createBlank(JipPacket::pktype_R2, sender, myHIT);
    // The list mixes the three cases: our own HIT, a HIT that already has a node, and a new one.
    // The last alone may lead to a node.
    pkt->appendParam(JtvVal_PEERS::create({myHIT, known, fresh}, JtvVal_PEERS::PEERS_LEAFSET));
    const auto in = parsed(*pkt);
    EXPECT_EQ(rig.run([&] { return rig.router->check_TLV_PEERS(in); }), 1);
    rig.run([&] {
        // The two are known and fresh. A third would mean that our own HIT or the packet's sender,
        // which is not in the list, had also been made a node.
        EXPECT_EQ(rig.mgr().nodeCount(), 2u);
        const auto& node = rig.mgr().ref_NodePtr_Used4MGR(*fresh);
        EXPECT_TRUE(node);
        if (node) { EXPECT_EQ(node->getUsageFlags(), kNodeFlagPeers); }
        return 0;
    });
}

TEST(RouterLocal, StatelessPacketToAnOwnHitIsHandledHereThroughTheJdbHook) {
    RouterRig rig;
    const auto myHIT = rig.me()->refHITPtr();
    std::vector<int> hooked;
    rig.run([&] {
        // Returning true tells the router that the packet has been taken. The hook runs inside the
        // routing call, so hooked is already filled, in order, when rig.run returns.
        rig.router->setJdbHook([&](const JipPacket::ConstPtr& p, const JipMyHostID::ConstPtr& me) {
            EXPECT_EQ(*me->refHITPtr(), *myHIT);
            hooked.push_back(p->getPktType());
            return true;
        });
        for (auto type : {JipPacket::pktype_JDB_SAVE, JipPacket::pktype_JDB_LOAD, JipPacket::pktype_JDB_EVENT,
                          JipPacket::pktype_JDB_WRITETHRU}) {
            // Sender and receiver are both our own HIT and there is no address, so the packet has
            // to be handled in place and not sent.
            EXPECT_EQ(rig.router->routeStatelessLocalOutbHipPkt(JipPacket::createBlank(type, myHIT, myHIT),
                                                                JioAddr::Ptr()),
                      0);
        }
        return 0;
    });
    // The order is that of the loop: SAVE is 70, LOAD 71, EVENT 73 and WRITETHRU 74. Each came to
    // the hook once.
    EXPECT_EQ(hooked, (std::vector<int>{70, 71, 73, 74}));
    EXPECT_EQ(rig.sentCount(), 0u);
    // To another host without an address: relaying, which knows no next hop
    // yet; nothing goes out (the unreachable error comes back to this host).
    EXPECT_EQ(rig.run([&] {
                  return rig.router->routeStatelessLocalOutbHipPkt(
                      JipPacket::createBlank(JipPacket::pktype_JDB_SAVE, myHIT, peerHIT(8)), JioAddr::Ptr());
              }),
              -1);
    // The error comes back as later work on the rig's thread. Waiting for that first means a
    // packet sent late would still be counted below.
    drain(rig.thread);
    EXPECT_EQ(rig.sentCount(), 0u);
}

TEST(RouterMeta, InnerPacketForAnotherHostGoesToRelaying) {
    RouterRig rig;
    const auto inner = JipPacket::createBlank(JipPacket::pktype_UPDATE, peerHIT(9), peerHIT(10));
    // The outer addresses name this host as the receiver while the inner packet names peerHIT(10),
    // so accepting the sack and delivering its content are two separate decisions.
    const auto meta = JioMeta::create(peerHIT(9), rig.me()->refHITPtr(), inner, JioLinkIf::ConstPtr(), JioAddr::Ptr(), false);
    EXPECT_EQ(rig.run([&] { return rig.router->handle_inb_Meta(meta); }), 0);
    // No next hop in an empty registry: not forwarded (hops to live
    // untouched), and nothing goes out; relay_test.cpp has the rest.
    EXPECT_EQ(inner->getHopsToLive(), 35);
    drain(rig.thread);
    EXPECT_EQ(rig.sentCount(), 0u);
}

// The table varies packet type and hook answer separately: the type decides whether the hook is
// asked, and its answer then decides whether relaying gets the packet. An EVENT goes to relaying
// although this hook would have taken it.
TEST(RouterMeta, SavesAndLoadsInTransitGoToTheJdbHookFirst) {
    RouterRig rig;
    const auto myHIT = rig.me()->refHITPtr();
    const auto keyHIT = peerHIT(40);  // the HIT of some key: no identity's
    struct Case {
        JipPacket::PacketType type;
        bool hookTakes;
        int result;      // handle_inb_Meta: 1 taken here, 0 handed to relaying (relay_test.cpp covers what it does)
        bool offered;
    } cases[] = {
        {JipPacket::pktype_JDB_SAVE, true, 1, true},
        {JipPacket::pktype_JDB_LOAD, true, 1, true},
        {JipPacket::pktype_JDB_SAVE, false, 0, true},  // declined (an answer for someone else)
        {JipPacket::pktype_JDB_EVENT, true, 0, false},  // pushes go to hosts, never toward keys
        {JipPacket::pktype_UPDATE, true, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> offered;
        const int r = rig.run([&] {
            rig.router->setJdbHook([&](const JipPacket::ConstPtr& p, const JipMyHostID::ConstPtr& me) {
                // Both HITs are recorded, to show that the hook gets the key as the packet's
                // receiver and our identity as a separate argument.
                offered.push_back(to_string(*p->refRcvrHITPtr()) + "/" + to_string(*me->refHITPtr()));
                return c.hookTakes;
            });
            const auto inner = JipPacket::createBlank(c.type, peerHIT(9), keyHIT);
            const auto meta = JioMeta::create(peerHIT(9), myHIT, inner, JioLinkIf::ConstPtr(), JioAddr::Ptr(), false);
            const int res = rig.router->handle_inb_Meta(meta);
            // The hook refers to variables of this round, which end with it. It is removed before
            // they go, so the router never holds a hook into a finished round.
            rig.router->setJdbHook(JpiRouter::JdbHook());
            return res;
        });
        EXPECT_EQ(r, c.result) << c.type;
        EXPECT_EQ(offered.size(), c.offered ? 1u : 0u) << c.type;
        if (c.offered && !offered.empty()) {
            EXPECT_EQ(offered[0], to_string(*keyHIT) + "/" + to_string(*myHIT));
        }
    }
}

// ---- the store task manager ------------------------------------------------------------

namespace {

// Stands in for a real store task and writes down which answers it was given, in order. The result
// of recvDatumAck is chosen by the test, because it decides the task's fate: after 1 the manager
// drops the task, after 0 it stays in the table.
struct RecordingTask : JdbTask {
    RecordingTask(const std::string& id, JdbTaskMgr& mgr, int ackResult)
        : JdbTask(std::make_shared<const std::string>(id), mgr, std::shared_ptr<const JabDhtReq>()),
          mAckResult(ackResult) {}
    int recvDatumAck(const JtvVal_DHT_DATUM_ACK& ack) override {
        calls.push_back("ack " + std::to_string(ack.getStatus()));
        return mAckResult;
    }
    int recvGetResponse(const JtvVal_DHT_GET_RESPONSE&) override {
        calls.push_back("response");
        return 0;
    }
    int recvGetManifest(const JipHIT::ConstPtr&, const JtvVal_DHT_GET_MANIFEST&) override {
        calls.push_back("manifest");
        return 0;
    }
    // The timer calls record nothing, so calls holds inbound answers alone.
    bool timedAction(int) override { return true; }
    int expiredAction() override { return 0; }
    std::vector<std::string> calls;
    int mAckResult;
};

}  // namespace

TEST(TaskMgr, InboundAnswersReachTheirTaskByIdInOrder) {
    RouterRig rig;
    const auto myHIT = rig.me()->refHITPtr();
    // The ids are matched as plain strings: the acknowledgement names fp, while the response and
    // the manifest name tag. One packet can therefore serve two tasks.
    const std::string fp(20, 'F'), tag("TAG1");
    auto& tm = *rig.router->refTaskMgr();
    auto save = std::make_shared<RecordingTask>(fp, tm, 1);
    auto load = std::make_shared<RecordingTask>(tag, tm, 0);
    JprLogCapture log;
    rig.run([&] {
        EXPECT_TRUE(tm.insertTask(save, 1, 2));
        EXPECT_TRUE(tm.insertTask(load, 3, 3));
        // Refused because the id is already in the table, although the second number is 4 and not
        // 3. The log line checked at the end names the refused task's numbers.
        EXPECT_FALSE(tm.insertTask(std::make_shared<RecordingTask>(tag, tm, 0), 3, 4));
        // Type 71 with an acknowledgement, a response and a manifest.
        auto p = JipPacket::createBlank(JipPacket::pktype_JDB_LOAD, peerHIT(11), myHIT);
        p->appendParam(JtvVal_DHT_DATUM_ACK::create(40, fp));
        p->appendParam(JtvVal_DHT_GET_RESPONSE::create(tag, {}));
        p->appendParam(JtvVal_DHT_GET_MANIFEST::create(tag, {}, {}));
        // Answers come inside an association: a META sack from the storing peer.
        auto inMeta = [&](const JipPacket& pkt) {
            return rig.router->handle_inb_Meta(
                JioMeta::create(peerHIT(11), myHIT, parsed(pkt), JioLinkIf::ConstPtr(), JioAddr::Ptr(), false));
        };
        EXPECT_EQ(inMeta(*p), 1);
        // Ids of no task change nothing and log nothing.
        auto q = JipPacket::createBlank(JipPacket::pktype_JDB_SAVE, peerHIT(11), myHIT);
        q->appendParam(JtvVal_DHT_DATUM_ACK::create(1, std::string(20, 'X')));
        q->appendParam(JtvVal_DHT_GET_RESPONSE::create("NONE", {}));
        // Still 1: a packet for this host counts as taken here even when no task waits for the ids
        // it names.
        EXPECT_EQ(inMeta(*q), 1);
        return 0;
    });
    EXPECT_EQ(save->calls, (std::vector<std::string>{"ack 40"}));
    // The manager follows the order of the parameters in the packet, and the acknowledgement for
    // the other id does not show up here.
    EXPECT_EQ(load->calls, (std::vector<std::string>{"response", "manifest"}));
    EXPECT_EQ(rig.run([&] { return tm.refTasks().size(); }), 1u);  // the save task finished
    EXPECT_TRUE(log.contains("received duplicated jdb task (3,4)"));
}

TEST(TaskMgr, JdbPacketsBareFromTheWireReachNeitherTheHookNorATask) {
    // Anyone can send a datagram: a JDB packet that is not inside an
    // association is dropped before the storing peer's hook or a task sees
    // it, with a bounded number of lines.
    RouterRig rig;
    const auto myHIT = rig.me()->refHITPtr();
    const std::string fp(20, 'F');
    auto& tm = *rig.router->refTaskMgr();
    // With a result of 1, an acknowledgement that got through would both be recorded and remove
    // the task, so the two checks below would each notice it.
    auto save = std::make_shared<RecordingTask>(fp, tm, 1);
    std::vector<int> hooked;
    JprLogCapture log;
    const std::size_t sent = rig.run([&] {
        EXPECT_TRUE(tm.insertTask(save, 1, 2));
        rig.router->setJdbHook([&](const JipPacket::ConstPtr& p, const JipMyHostID::ConstPtr&) {
            hooked.push_back(p->getPktType());
            // False means declined, which lets the last packet of this test go on from the hook to
            // the task. With true the hook would keep it and the task would see nothing.
            return false;
        });
        std::size_t n = 0;
        for (int round = 0; round < 5; ++round) {
            for (auto type : {JipPacket::pktype_JDB_SAVE, JipPacket::pktype_JDB_LOAD, JipPacket::pktype_JDB_EVENT,
                              JipPacket::pktype_JDB_WRITETHRU}) {
                auto p = JipPacket::createBlank(type, peerHIT(11), myHIT);
                // The id is that of the waiting task, so the packet would be delivered if its way
                // in were not checked.
                p->appendParam(JtvVal_DHT_DATUM_ACK::create(1, fp));
                auto buf = wire(*p);
                rig.router->handleInbMsg(buf, buf->size(), udpAddr("198.51.100.9", 5004));
                ++n;
            }
        }
        return n;
    });
    EXPECT_TRUE(hooked.empty());
    EXPECT_TRUE(save->calls.empty());
    EXPECT_EQ(rig.run([&] { return tm.refTasks().size(); }), 1u);
    EXPECT_TRUE(log.contains("drop JDB packet (70, S:" + to_string(*peerHIT(11))));
    EXPECT_TRUE(log.contains("from " + udpAddr("198.51.100.9", 5004)->toString() + ": not inside an association"))
        << log.text();
    EXPECT_EQ(log.count("not inside an association"), kBareJdbLogLines);
    // Five rounds of four types make 20 packets. The exact line count above proves a bound only
    // while more packets than lines are sent, so raise the rounds if kBareJdbLogLines ever reaches
    // 20.
    ASSERT_GT(sent, kBareJdbLogLines);
    EXPECT_EQ(rig.sentCount(), 0u);
    // The same acknowledgement inside an association reaches its task.
    rig.run([&] {
        auto p = JipPacket::createBlank(JipPacket::pktype_JDB_SAVE, peerHIT(11), myHIT);
        p->appendParam(JtvVal_DHT_DATUM_ACK::create(1, fp));
        return rig.router->handle_inb_Meta(
            JioMeta::create(peerHIT(11), myHIT, parsed(*p), JioLinkIf::ConstPtr(), JioAddr::Ptr(), false));
    });
    // One entry after 21 packets: the hook saw the packet from the association and none of the
    // bare ones.
    EXPECT_EQ(hooked, (std::vector<int>{70}));
    EXPECT_EQ(save->calls, (std::vector<std::string>{"ack 1"}));
}

TEST(TaskMgr, AddIdentityIsAnsweredAtOnce) {
    RouterRig rig;
    auto answers = JpsThread::create("answers");
    // Answers arrive on their own thread, so got is changed and waited for under this mutex.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<int, int>> got;
    auto sub = jich::JchChannel<std::uint8_t>::createSubber(rig.channel, answers);
    // The subscription comes before the first request is published, so no answer can pass unseen.
    sub->subTopic<JabAddMyHIResp>(jich::SCOPE_GLOBAL, [&](const jich::JchChannel<std::uint8_t>::MsgPtr& msg) {
        auto r = jich::JchMsgUsr<std::uint8_t, JabAddMyHIResp>::getPayloadPtr(msg);
        std::lock_guard<std::mutex> g(m);
        got.emplace_back(r->getJOID(), r->getStatus());
        cv.notify_all();
    });
    auto pub = jich::JchChannel<std::uint8_t>::createPubber(rig.channel);
    // The key text is made with the passphrase that request 7 carries, and the two must stay the
    // same for the key to be read back.
    const auto keyText = rig.me()->getPrivKeyStrPtr("pass-7");
    ASSERT_TRUE(keyText);
    pub->sendMsg<JabAddMyHIReq>(JabAddMyHIReq::create(7, rig.me()->domainIdStr(), *keyText, "pass-7"),
                                jich::SCOPE_GLOBAL);
    pub->sendMsg<JabAddMyHIReq>(JabAddMyHIReq::create(8, "x.example", "not a key", "pass"), jich::SCOPE_GLOBAL);
    // In-process the identity object itself comes, with no key text at all.
    const JipMyHostID::ConstPtr other = JipMyHostID::createRandom(64, ALG_RSA, 1, "", "other.example");
    ASSERT_TRUE(other);
    pub->sendMsg<JabAddMyHIReq>(JabAddMyHIReq::create(9, other), jich::SCOPE_GLOBAL);
    {
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return got.size() == 3; }));
    }
    // Pairs of request number and status, in the order the requests were sent: 1 for the two
    // usable identities and 14 for the text that is not a key.
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{7, 1}, {8, 14}, {9, 1}}));
    // The table is keyed by the raw bytes of the HIT, not its printed form. The length is given
    // because the bytes may include zeros.
    const std::string otherKey(reinterpret_cast<const char*>(other->refHITPtr()->data()), JipHIT::kBytes);
    // The rig's own identity and the other one. Sending the rig's own again as request 7 made no
    // second entry, and the failed request 8 left none.
    EXPECT_EQ(rig.run([&] { return rig.router->refTaskMgr()->refMyHIs().size(); }), 2u);
    EXPECT_EQ(rig.run([&] { return rig.router->refTaskMgr()->refMyHIs().at(otherKey); }), other)
        << "the very object is kept";
    // The callback refers to variables of this test, so the subscription ends and its thread is
    // joined before they go out of scope.
    sub->unsubAll();
    answers->join();
}
