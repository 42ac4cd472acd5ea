// Fragments on a router with its real nodes, links and reassembly: where
// they may come from (only the link's own META sacks), and what becomes of a
// message put together from them whose handling fails (a logged drop, never
// an exception out of the thread's job).
#include <gtest/gtest.h>

#include <atomic>

#include "JprLogCapture.h"
#include "JtvTypes.h"
#include "JtvVal_ECHO_REQUEST.h"
#include "JtvVal_FRAGGED_PKT.h"
#include "RelayTestKit.h"
#include "detail/JpiText.h"

using namespace piftest;
using jelvan::testsupport::JprLogCapture;

namespace {

::testing::Environment* const kReassemblyEnv = ::testing::AddGlobalTestEnvironment(new Env);

// The type-66 packets, sender to receiver, that carry payload in two
// fragments of one message with the tunnel type given.
std::vector<JipPacket::ConstPtr> cut(const Bytes& payload, std::uint8_t tunnel, std::uint64_t pktId,
                                     const JipHIT::ConstPtr& sender, const JipHIT::ConstPtr& receiver) {
    const JtvVal_FRAGGED_PKT::BufList bufs{boost::asio::buffer(payload)};
    const auto pieces = JtvVal_FRAGGED_PKT::createAll(pktId, tunnel, bufs, payload.size() / 2 + 8);
    std::vector<JipPacket::ConstPtr> out;
    for (const auto& piece : *pieces) {
        const auto carrier = JipPacket::createBlank(JipPacket::pktype_META, sender, receiver);
        carrier->appendParam(piece);
        out.push_back(reparsed(*carrier));
    }
    return out;
}

Bytes jdbEvent(const JipHIT::ConstPtr& sender, const JipHIT::ConstPtr& receiver) {
    const auto p = JipPacket::createBlank(JipPacket::pktype_JDB_EVENT, sender, receiver);
    const Bytes pad(200, 0x11);
    p->appendParam(JtvVal_ECHO_REQUEST::create(pad.data(), pad.size(), true));
    return p->toBytes();
}

struct HookedRig : RelayRig {
    std::shared_ptr<std::atomic<int>> hooked = std::make_shared<std::atomic<int>>(0);
    HookedRig() {
        const auto counter = hooked;
        run([&] {
            router->setJdbHook([counter](const JipPacket::ConstPtr&, const JipMyHostID::ConstPtr&) {
                ++*counter;
                return true;
            });
            return 0;
        });
    }
    std::size_t waiting(const JipHIT::ConstPtr& peer) {
        const JpiLink::Ptr link = linkOf(peer);
        return run([&] { return link->refDefragMgr()->size(); });
    }
};

}  // namespace

// A peer's node exists. Its fragments count when they come in its link's own
// META sacks; bare from an address, or in a layer that another peer's sack
// brought, they are dropped before reassembly and the JDB packet they would
// make never reaches the hook.
TEST(Reassembly, FragmentsCountOnlyInsideTheirOwnAssociation) {
    struct Case {
        const char* name;
        int way;  // 0 bare from an address, 1 a layer of another peer's sack, 2 the peer's own sack
        int hooked;
    } cases[] = {
        {"bare from the wire", 0, 0},
        {"in another peer's sack", 1, 0},
        {"in the peer's own sack", 2, 1},
    };
    std::uint64_t pktId = 0x7000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HookedRig rig;
        JprLogCapture log;
        const auto peer = farHIT(0x20, 1), other = farHIT(0x20, 2);
        rig.upNode(peer, true);
        rig.upNode(other, true);
        const auto pieces = cut(jdbEvent(peer, rig.myHIT()), MSG_TUNNEL_HIPPKT, ++pktId, peer, rig.myHIT());
        ASSERT_EQ(pieces.size(), 2u);
        for (const auto& piece : pieces) {
            if (c.way == 0) rig.fromWire(*piece, udpAddr("198.51.100.9", 4009));
            if (c.way == 1) rig.fromLink(other, piece, JioAddr::Ptr());
            if (c.way == 2) rig.fromLink(peer, piece, JioAddr::Ptr());
            if (c.way != 2) {
                EXPECT_EQ(rig.waiting(peer), 0u);
            }
        }
        drain(rig.thread);
        EXPECT_EQ(rig.hooked->load(), c.hooked);
        EXPECT_EQ(rig.waiting(peer), 0u);
        EXPECT_EQ(log.contains("drop FRAGGED_PKT"), c.hooked == 0) << log.text();
    }
}

// The reassembly itself refuses a packet that came with a source address,
// whoever hands it over.
TEST(Reassembly, APacketFromAnAddressIsNotFiled) {
    HookedRig rig;
    const auto peer = farHIT(0x21, 1);
    rig.upNode(peer, true);
    const auto piece = cut(jdbEvent(peer, rig.myHIT()), MSG_TUNNEL_HIPPKT, 0x7100, peer, rig.myHIT()).front();
    const auto bare = JipPacket::parseIntBuf(std::make_shared<Bytes>(piece->toBytes()),
                                             udpAddr("198.51.100.9", 4009), nullptr, 0);
    ASSERT_TRUE(bare);
    const JpiLink::Ptr link = rig.linkOf(peer);
    EXPECT_EQ(rig.run([&] { return link->refDefragMgr()->check_TLV_FRAGGED_PKT(bare, link, 1); }), -1);
    EXPECT_EQ(rig.waiting(peer), 0u);
}

// A message put together from a link's fragments whose handling throws (the
// transport refuses the forward of a packet in transit, with the exception a
// broken invariant raises): the job's boundary drops it with the reason, the
// router goes on and relays the next packet for the same target.
TEST(Reassembly, AReassembledMessageWhoseHandlingThrowsIsALoggedDrop) {
    RelayRig rig;
    JprLogCapture log;
    const auto peer = farHIT(0x22, 1), hop = farHIT(0x30, 1), target = farHIT(0x30, 2);
    rig.upNode(peer, true);
    rig.upNode(hop, true);
    rig.throwFor = rig.addrOf(hop);
    const Bytes transit = JipPacket::createBlank(JipPacket::pktype_UPDATE, peer, target)->toBytes();
    const std::size_t m = rig.mark();
    for (const auto& piece : cut(transit, MSG_TUNNEL_META, 0x7200, peer, rig.myHIT())) {
        EXPECT_NO_THROW(rig.fromLink(peer, piece, JioAddr::Ptr()));
    }
    drain(rig.thread);
    EXPECT_TRUE(log.contains("reassembled META msg from " + hitText(peer) + " dropped: ")) << log.text();
    EXPECT_TRUE(rig.metasSince(m).empty());
    rig.throwFor.clear();
    rig.fromLink(peer, reparsed(*JipPacket::createBlank(JipPacket::pktype_UPDATE, peer, target)), JioAddr::Ptr());
    const auto sent = rig.metasSince(m);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].addr->toString(), rig.addrOf(hop));
}

// A reassembled META sack names the link its fragments came on; one without
// is not believed.
TEST(Reassembly, AReassembledMetaWithoutItsLinkIsDropped) {
    HookedRig rig;
    JprLogCapture log;
    const auto peer = farHIT(0x23, 1);
    const auto inner = JipPacket::createBlank(JipPacket::pktype_JDB_EVENT, peer, rig.myHIT());
    const auto meta = JioMeta::create(peer, rig.myHIT(), reparsed(*inner), JioLinkIf::ConstPtr(), JioAddr::Ptr(), false);
    rig.run([&] { return rig.router->recvDefraggedMeta(meta); });
    EXPECT_EQ(rig.hooked->load(), 0);
    EXPECT_TRUE(log.contains("not inside an association")) << log.text();
}
