#pragma once
// jcmp's own test kit: a fake of the packet interface (JcmNet) that records
// every send and answers with what the test sets, a registry whose look-ups
// the test decides (FakeRegistry), a clock the test steps, and one own
// identity for the program. JcmRelay and JcmDispatcher run for real on top.
// The pif tests run the same classes on a real router and real sockets.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "JcmDispatcher.h"
#include "JcmNet.h"
#include "JcmRelay.h"
#include "JioEndpoint.h"
#include "JipMyHostID.h"
#include "JipPacket.h"
#include "JprCrypto.h"
#include "JtvTypes.h"
#include "JtvVal_PING_REQUEST.h"

namespace jcmtest {

using namespace jelvan;
using Bytes = std::vector<std::uint8_t>;

// The program's own identity (generated once; the index holds it weakly).
class OwnIdentity : public ::testing::Environment {
public:
    void SetUp() override {
        JprCrypto::setupOpenSSL();
        sMe = JipMyHostID::createRandom(64, ALG_RSA, 1, "", "jcmp.test.example");
        ASSERT_TRUE(sMe);
    }
    void TearDown() override { sMe.reset(); }
    static JipHIT::ConstPtr hit() { return sMe->refHITPtr(); }

private:
    static inline JipMyHostID::ConstPtr sMe;
};
// Registered once for the program, whichever test files it holds.
inline ::testing::Environment* const kOwnIdentityEnv = ::testing::AddGlobalTestEnvironment(new OwnIdentity);

// A peer HIT that is no own identity (last byte varies it).
inline JipHIT::ConstPtr peer(std::uint8_t last, std::uint8_t hi = 0x10) {
    std::uint8_t b[16] = {0x40, 0xA1, hi};
    b[15] = last;
    return JipHIT::create(b);
}

inline JioAddr::Ptr udpFrom(const std::string& ip, std::uint16_t port) {
    return JioUdpEndpoint::create(port, boost::asio::ip::make_address_v4(ip));
}
inline JioAddr::Ptr tcpFrom(const std::string& ip, std::uint16_t port) {
    return JioTcpEndpoint::create(port, boost::asio::ip::make_address_v4(ip));
}

// The packet as a receiver parses it: from the wire (with the address it
// came from) or out of a sack (no address).
inline JipPacket::Ptr received(const JipPacket& p, const JioAddr::Ptr& from = JioAddr::Ptr()) {
    return JipPacket::parseIntBuf(std::make_shared<Bytes>(p.toBytes()), from, nullptr, 0);
}

inline std::string hitText(const JipHIT::ConstPtr& h) { return h ? to_string(*h) : std::string("NULL"); }

// A registry node: DC or IC, with the DC proxy its peer announced.
struct FakeNode : JdhPeerNode {
    FakeNode(const JipHIT::ConstPtr& h, bool isDc, const JipHIT::ConstPtr& p = JipHIT::ConstPtr())
        : hit(h), dc(isDc), proxy(p) {}
    const JipHIT::ConstPtr& refHITPtr() const override { return hit; }
    bool isDCNode() const override { return dc; }
    JipHIT::ConstPtr hit;
    bool dc;
    JipHIT::ConstPtr proxy;
};

inline JdhPeerNode::Ptr node(const JipHIT::ConstPtr& h, bool dc, const JipHIT::ConstPtr& proxy = JipHIT::ConstPtr()) {
    return std::make_shared<FakeNode>(h, dc, proxy);
}

// The registry's answers, whatever the HIT asked about.
struct FakeRegistry : JdhRelayImpl {
    const JdhPeerNode::Ptr& ref_XClosest_NodePtr(const JipHIT&, bool, JipHIT::ConstPtr& myHIT) const override {
        myHIT = next ? OwnIdentity::hit() : JipHIT::ConstPtr();
        return next ? next : JdhPeerNode::srefNullPtr();
    }
    const JdhPeerNode::Ptr& ref_XClosest_DCNodePtr(const JipHIT&, JipHIT::ConstPtr& myHIT,
                                                   bool& met) const override {
        myHIT = dcNode ? OwnIdentity::hit() : JipHIT::ConstPtr();
        met = ownMet;
        return dcNode ? dcNode : JdhPeerNode::srefNullPtr();
    }
    JdhHITQListPtr get_MyLeafSet(const JipHIT&) const override { return leafSet; }
    bool in_XLS_circle(const JipHIT&) const override { return inCircle; }

    JdhPeerNode::Ptr next;
    JdhPeerNode::Ptr dcNode;
    bool ownMet = false;
    JdhHITQListPtr leafSet;
    bool inCircle = false;
};

// The packet interface as relaying and JCMP see it, recording what they send.
struct FakeNet : JcmNet {
    struct Xmit {
        JdhPeerNode::Ptr node;
        JioSack::ConstPtr sack;
    };
    struct Routed {
        JipPacket::ConstPtr packet;
        JioAddr::Ptr addr;
    };

    const JdhRelayImpl* lookups() const override { return withRegistry ? &registry : nullptr; }
    int xmitSack(const JdhPeerNode::Ptr& n, const JioSack::ConstPtr& sack) override {
        xmits.push_back({n, sack});
        return xmitResult;
    }
    JipHIT::ConstPtr refPeerDCProxyHIT(const JdhPeerNode::Ptr& n) const override {
        const auto f = std::dynamic_pointer_cast<FakeNode>(n);
        return f ? f->proxy : JipHIT::ConstPtr();
    }
    JipHIT::ConstPtr refLinkedMyHIT(const JdhPeerNode::Ptr&) const override { return OwnIdentity::hit(); }
    int post4statelessSend(const JipPacket::ConstPtr& packet) override {
        posted.push_back(packet);
        return 0;
    }
    int routeStatelessLocalOutbHipPkt(const JipPacket::ConstPtr& packet, const JioAddr::Ptr& addr) override {
        routed.push_back({packet, addr});
        return route ? route(packet, addr) : 1;
    }
    void handleRelayedMsg(const JioBytesPtr& message) override { relayedMsgs.push_back(message); }
    int recvJcmpQuery4JcmpQuery(const JipPacket::ConstPtr&) override {
        ++queryEvents;
        return fsmResult;
    }
    int recvJcmpError4JcmpQuery(const JipPacket::ConstPtr&, const JipHIT::ConstPtr&, const JipHIT::ConstPtr&) override {
        ++errorEvents;
        return fsmResult;
    }

    FakeRegistry registry;
    bool withRegistry = true;
    int xmitResult = 1;
    // The stateless send's result (1 sent) unless the test routes itself.
    std::function<int(const JipPacket::ConstPtr&, const JioAddr::Ptr&)> route;
    int fsmResult = -1;

    std::vector<Xmit> xmits;
    std::vector<JipPacket::ConstPtr> posted;
    std::vector<Routed> routed;
    std::vector<JioBytesPtr> relayedMsgs;
    int queryEvents = 0;
    int errorEvents = 0;
};

// Relaying and the dispatcher on the fake, with a clock the test steps.
struct Stack {
    static constexpr std::uint64_t kY2kMs = 780000000000ull;
    static constexpr std::int64_t kBootUs = 5000000;

    Stack() : relay(net), dispatcher(net, relay, clock()) {}

    JcmDispatcher::Clock clock() {
        return JcmDispatcher::Clock{[this] { return y2kMs; }, [this] { return bootUs; }};
    }
    // What the router does with the packets posted for this host: handles
    // them one turn later as received, by type. How many it handled.
    int pump() {
        int n = 0;
        while (!net.posted.empty()) {
            const JipPacket::ConstPtr p = net.posted.front();
            net.posted.erase(net.posted.begin());
            if (!JipMyHostID::find(p->refRcvrHITPtr()) || p->setOutbTLVs2InbParsed() != 0) continue;
            if (p->getPktType() == JipPacket::pktype_JCMP_ERROR) dispatcher.handleInbJcmpError(p);
            if (p->getPktType() == JipPacket::pktype_JCMP_QUERY) dispatcher.handleInbJcmpQuery(p);
            ++n;
        }
        return n;
    }
    std::size_t pings() const { return dispatcher.refPingOps().size(); }

    std::uint64_t y2kMs = kY2kMs;
    std::int64_t bootUs = kBootUs;
    FakeNet net;
    JcmRelay relay;
    JcmDispatcher dispatcher;
};

// The outcomes of own pings, in order.
struct Pings {
    std::vector<JcmPingResult> got;
    JcmPingOp::Callback callback() {
        return [this](const JcmPingResult& r) { got.push_back(r); };
    }
};

// A query from one HIT to another with a PING_REQUEST.
inline JipPacket::Ptr query(const JipHIT::ConstPtr& from, const JipHIT::ConstPtr& to, std::uint16_t id,
                            std::uint8_t flags = 0, std::uint8_t second = 0, std::uint64_t stampMs = 77) {
    const auto q = JipPacket::createBlank(JipPacket::pktype_JCMP_QUERY, from, to);
    q->appendParam(JtvVal_PING_REQUEST::create(id, flags, second, stampMs));
    return q;
}

// A HIP packet as raw bytes: the fixed header of a blank packet of type from
// sender to receiver, then the given parameters as written (type, length,
// value, zero padding to 8), the header's length byte set to the total.
struct RawParam {
    std::uint16_t type;
    Bytes value;
    // The length field; the value's size when negative.
    int length = -1;
};
inline Bytes rawPacket(std::uint8_t type, const JipHIT::ConstPtr& sender, const JipHIT::ConstPtr& receiver,
                       const std::vector<RawParam>& params) {
    const Bytes head = JipPacket::createBlank(static_cast<JipPacket::PacketType>(type), sender, receiver)->toBytes();
    Bytes p(head.begin(), head.begin() + 40);
    for (const RawParam& r : params) {
        const std::uint16_t len = static_cast<std::uint16_t>(r.length < 0 ? r.value.size() : r.length);
        Bytes tlv((4 + r.value.size() + 7) / 8 * 8, 0);
        tlv[0] = static_cast<std::uint8_t>(r.type >> 8);
        tlv[1] = static_cast<std::uint8_t>(r.type);
        tlv[2] = static_cast<std::uint8_t>(len >> 8);
        tlv[3] = static_cast<std::uint8_t>(len);
        std::copy(r.value.begin(), r.value.end(), tlv.begin() + 4);
        p.insert(p.end(), tlv.begin(), tlv.end());
    }
    p[1] = static_cast<std::uint8_t>(p.size() / 8 - 1);
    return p;
}

// The value bytes of a PING_REQUEST.
inline Bytes pingValue(std::uint16_t id, std::uint8_t flags, std::uint8_t second, std::uint64_t stampMs) {
    Bytes v = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), flags, second};
    for (int i = 7; i >= 0; --i) v.push_back(static_cast<std::uint8_t>(stampMs >> (8 * i)));
    return v;
}

// The value bytes of a route: the reserved word, then the HITs.
inline Bytes routeValue(const std::list<JipHIT::ConstPtr>& hits) {
    Bytes v(4, 0);
    for (const auto& h : hits) v.insert(v.end(), h->data(), h->data() + 16);
    return v;
}

}  // namespace jcmtest
