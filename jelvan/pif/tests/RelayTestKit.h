#pragma once
// A router (PifTestKit's RouterRig) with its relaying and JCMP, and member
// nodes put up in its registry at HITs the test chooses, so XOR closeness is
// known: "far" HITs share byte 0 with no own HIT, "near" ones differ from the
// own HIT only in their last bytes. A node is DC with an address, IC without.
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "JioMeta.h"
#include "JtvTypes.h"
#include "JtvVal_RELAYED.h"
#include "detail/JpiOverlayRelay.h"
#include "detail/JpiText.h"
#include "PifTestKit.h"

namespace piftest {

// A member HIT far from the own HIT: XOR order among them follows hi, then lo.
inline JipHIT::ConstPtr farHIT(std::uint8_t hi, std::uint8_t lo) {
    std::uint8_t b[16] = {0x40, 0xA1};
    b[2] = hi;
    b[15] = lo;
    return JipHIT::create(b);
}

// A member HIT next to the own HIT (the last byte flipped by x).
inline JipHIT::ConstPtr nearHIT(const JipHIT& own, std::uint8_t x) {
    std::uint8_t b[16];
    std::memcpy(b, own.data(), 16);
    b[15] = static_cast<std::uint8_t>(b[15] ^ x);
    return JipHIT::create(b);
}

// A transport message: four zero bytes and the packet.
inline JioBytesPtr wireOf(const JipPacket& p) {
    Bytes b(4, 0);
    const Bytes pkt = p.toBytes();
    b.insert(b.end(), pkt.begin(), pkt.end());
    return std::make_shared<Bytes>(b);
}

// The packet as a receiver parses it (parameters read from its own buffer).
inline JipPacket::Ptr reparsed(const JipPacket& p) {
    return JipPacket::parseIntBuf(std::make_shared<Bytes>(p.toBytes()), JioAddr::Ptr(), nullptr, 0);
}

// Peels the META layers of a packet sent along a reply route, one per hop
// (sender, receiver), and gives what the innermost carries; empty, with the
// failure recorded, when a layer is missing or is not the expected one.
inline JipPacket::ConstPtr unnested(JipPacket::ConstPtr layer,
                                    std::initializer_list<std::pair<JipHIT::ConstPtr, JipHIT::ConstPtr>> hops) {
    for (const auto& hop : hops) {
        if (!layer || layer->getPktType() != JipPacket::pktype_META) {
            ADD_FAILURE() << "no META layer from " << hitText(hop.first) << " to " << hitText(hop.second);
            return {};
        }
        EXPECT_EQ(hitText(layer->refSndrHITPtr()), hitText(hop.first));
        EXPECT_EQ(hitText(layer->refRcvrHITPtr()), hitText(hop.second));
        const auto relayed = layer->getParam(JtvTypes::RELAYED);
        const auto message = relayed ? relayed->refRelayedBuf() : JioBytesPtr();
        if (!message || message->size() <= 4) {
            ADD_FAILURE() << "the layer from " << hitText(hop.first) << " relays no packet";
            return {};
        }
        layer = JipPacket::parseIntBuf(message, JioAddr::Ptr(), message->data() + 4, message->size() - 4);
    }
    return layer;
}

struct RelayRig : RouterRig {
    struct SentMeta {
        JioAddr::Ptr addr;
        JioMeta::ConstPtr meta;
    };

    // A member node up in the registry (its link marked up): DC when it has
    // an address (198.51.100.<host>:<port>), IC otherwise; proxy: the DC
    // proxy it announced.
    JpiNode::Ptr upNode(const JipHIT::ConstPtr& hit, bool dc, const JipHIT::ConstPtr& proxy = JipHIT::ConstPtr()) {
        return run([&] {
            JpiNode::AddrList addrs;
            if (dc) {
                addrs.push_back(udpAddr("198.51.100.40", static_cast<std::uint16_t>(6000 + mNextPort++)));
                mAddrs[to_string(*hit)] = addrs.back()->toString();
            }
            const JpiNode::Ptr node = mgr().createNode(hit, me(), kNodeFlagSeed, JipPacket::ConstPtr(), addrs);
            node->setPeerDCProxyHIT(proxy);
            node->findLink(*me()->refHITPtr())->goUP();
            return node;
        });
    }
    JpiLink::Ptr linkOf(const JipHIT::ConstPtr& peer) {
        return run([&] {
            const auto& node = mgr().ref_NodePtr_Used4MGR(*peer);
            return node ? node->findLink(*me()->refHITPtr()) : JpiLink::Ptr();
        });
    }
    // The address a DC node's sacks go to.
    std::string addrOf(const JipHIT::ConstPtr& peer) const {
        const auto it = mAddrs.find(to_string(*peer));
        return it == mAddrs.end() ? std::string() : it->second;
    }
    JpiOverlayRelay& relay() { return *JpiOverlayRelay::of(*router); }
    JipHIT::ConstPtr myHIT() const { return me()->refHITPtr(); }

    std::size_t mark() { return sentCount(); }
    // META sacks sent since mark m, after the thread's queue ran dry.
    std::vector<SentMeta> metasSince(std::size_t m) {
        drain(thread);
        std::vector<SentMeta> out;
        const auto all = sentCopy();
        for (std::size_t i = m; i < all.size(); ++i) {
            if (auto meta = std::dynamic_pointer_cast<const JioMeta>(all[i].msg)) out.push_back({all[i].addr, meta});
        }
        return out;
    }
    // Bare HIP packets sent since mark m.
    std::vector<std::pair<JioAddr::Ptr, JipPacket::ConstPtr>> packetsSince(std::size_t m) {
        drain(thread);
        std::vector<std::pair<JioAddr::Ptr, JipPacket::ConstPtr>> out;
        const auto all = sentCopy();
        for (std::size_t i = m; i < all.size(); ++i) {
            if (auto p = std::dynamic_pointer_cast<const JipPacket>(all[i].msg)) out.emplace_back(all[i].addr, p);
        }
        return out;
    }
    // A message from the wire at addr, handled on the thread.
    void fromWire(const JipPacket& p, const JioAddr::Ptr& addr) {
        auto buf = wireOf(p);
        run([&] {
            router->handleInbMsg(buf, buf->size(), addr);
            return 0;
        });
    }
    // A META sack that verified on the link of peer, from addr, carrying packet.
    int fromLink(const JipHIT::ConstPtr& peer, const JipPacket::ConstPtr& packet, const JioAddr::Ptr& addr,
                 const JipHIT::ConstPtr& claimedSender = JipHIT::ConstPtr()) {
        const JpiLink::Ptr link = linkOf(peer);
        const auto meta = JioMeta::create(claimedSender ? claimedSender : peer, myHIT(), packet, link, addr, false);
        return run([&] { return router->handle_inb_Meta(meta); });
    }

    int mNextPort = 1;
    std::map<std::string, std::string> mAddrs;
};

}  // namespace piftest
