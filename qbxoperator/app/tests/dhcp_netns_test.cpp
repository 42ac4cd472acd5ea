// The node as its network's DHCP server, with real processes in network
// namespaces: dht_stack daemons linked to a serving `qubrix-operator run`
// send DHCP client frames as DATA sacks (their HIT in chaddr, as a daemon's
// switch sends them) and read the node's answers, DATA sacks back to their
// HIT. A daemon gets its address through DISCOVER/OFFER/REQUEST/ACK, a
// second one a different address, a daemon that asks for another's HIT
// gets nothing, and after the node was killed with -9 and started again the
// first daemon gets its address again. Needs root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DhcpClientKit.h"
#include "OpLabKit.h"

using namespace oplab;
using namespace dhcpkit;

namespace {

class DhcpNetns : public NodeLabTest {
protected:
    std::string labTag() const override { return "dhc"; }

    // The frames the node sent the daemon so far, in order.
    std::vector<Bytes> framesFromNode(const DhtStack& d) const {
        std::vector<Bytes> frames;
        std::istringstream is(d.output());
        const std::string prefix = "FRAMEIN " + mNode->hit() + " ";
        for (std::string l; std::getline(is, l);) {
            if (l.rfind(prefix, 0) == 0) frames.push_back(fromHex(l.substr(prefix.size())));
        }
        return frames;
    }
    // Sends the message as the daemon's frame to the node and waits for the
    // node's next frame to it; an empty answer when none came.
    Answer exchange(DhtStack& d, Msg m) {
        m.chaddr = hitBytes(d.hit());
        const std::size_t before = framesFromNode(d).size();
        EXPECT_TRUE(d.send("frame " + mNode->hit() + " " + toHex(clientFrame(m))));
        if (!NetLab::waitFor([&] { return framesFromNode(d).size() > before; }, kAnswerMs)) return Answer();
        return readAnswer(framesFromNode(d)[before]);
    }
    // DISCOVER, OFFER, REQUEST, ACK: the address bound, 0 when any step failed.
    std::uint32_t lease(DhtStack& d, std::uint32_t xid) {
        Msg discover;
        discover.xid = xid;
        const Answer offer = exchange(d, discover);
        EXPECT_EQ(offer.type(), 2) << d.output() << mNode->log();
        if (offer.type() != 2) return 0;
        checkAnswer(d, offer, xid);
        Msg request;
        request.type = 3;
        request.xid = xid + 1;
        request.requested = offer.yiaddr;
        request.serverId = offer.opt32(54);
        const Answer ack = exchange(d, request);
        EXPECT_EQ(ack.type(), 5) << d.output() << mNode->log();
        if (ack.type() != 5) return 0;
        checkAnswer(d, ack, xid + 1);
        EXPECT_EQ(ack.yiaddr, offer.yiaddr);
        return ack.yiaddr;
    }
    // What 12.111's client side relies on, and the pool's numbers.
    void checkAnswer(const DhtStack& d, const Answer& a, std::uint32_t xid) {
        EXPECT_TRUE(a.checksumsValid);
        EXPECT_EQ(a.dstMac, Bytes({0xff, 0xff, 0xff, 0xff, 0xad, 0x2c}));
        EXPECT_EQ(a.srcIp, ip(203, 0, 113, 1)) << "the node's own VIP";
        EXPECT_EQ(a.dstIp, 0xffffffffu);
        EXPECT_EQ(a.srcPort, 67u);
        EXPECT_EQ(a.dstPort, 68u);
        EXPECT_EQ(a.op, 2);
        EXPECT_EQ(a.xid, xid);
        EXPECT_EQ(a.chaddr, hitBytes(d.hit())) << "chaddr as received";
        EXPECT_EQ(a.opt32(54), ip(203, 0, 113, 1));
        EXPECT_EQ(a.opt32(1), ip(255, 255, 255, 0));
        // An hour, or what is left of one written in the last minute.
        EXPECT_LE(a.opt32(51), 3600u);
        EXPECT_GE(a.opt32(51), 3540u);
        EXPECT_GT(a.yiaddr, ip(203, 0, 113, 1)) << "never the node's own VIP";
        EXPECT_LT(a.yiaddr, ip(203, 0, 113, 255));
    }
};

TEST_F(DhcpNetns, DaemonsLeaseAddressesThroughTheOverlayAndKeepThemAcrossARestart) {
    ASSERT_TRUE(mNode->start()) << mNode->output() << mNode->log();
    EXPECT_TRUE(mNode->logHas("DHCP server of the VIPs in 203.0.113.0/24, as 203.0.113.1")) << mNode->log();
    // a links the node through its join facade, which links it again after
    // the node restarts, as a daemon does.
    DhtStack& a = daemon(2, false, {"--join", "on"});
    ASSERT_TRUE(NetLab::waitFor([&] { return a.established(mNode->hit()); }, kLinkMs)) << a.log();
    DhtStack& b = daemon(3);

    const std::uint32_t aVip = lease(a, 0x100);
    ASSERT_NE(aVip, 0u);
    const std::uint32_t bVip = lease(b, 0x200);
    ASSERT_NE(bVip, 0u);
    EXPECT_NE(aVip, bVip) << "one address, one machine";
    EXPECT_TRUE(mNode->logHas("DHCP: " + std::to_string(aVip >> 24) + "." + std::to_string(aVip >> 16 & 255) + "." +
                              std::to_string(aVip >> 8 & 255) + "." + std::to_string(aVip & 255) + " leased to " +
                              a.hit()))
        << mNode->log();

    // b asks in a's name: the node answers nothing and says why.
    Msg forged;
    forged.chaddr = hitBytes(a.hit());
    forged.xid = 0x300;
    const std::size_t before = framesFromNode(b).size();
    ASSERT_TRUE(b.send("frame " + mNode->hit() + " " + toHex(clientFrame(forged))));
    ASSERT_TRUE(NetLab::waitFor([&] { return mNode->logHas("is not the sender's HIT"); }, kAnswerMs))
        << mNode->log();
    EXPECT_EQ(framesFromNode(b).size(), before) << b.output();

    // The acknowledged lease survives kill -9 of the node: a gets the same
    // address again once it is linked to the restarted node.
    mNode->kill9();
    ASSERT_TRUE(mNode->start()) << mNode->log();
    ASSERT_TRUE(NetLab::waitFor([&] { return a.establishedCount(mNode->hit()) >= 2; }, 2 * kAnswerMs))
        << a.log() << mNode->log();
    EXPECT_EQ(lease(a, 0x400), aVip) << mNode->log();
}

}  // namespace
