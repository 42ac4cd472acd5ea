#pragma once
// Relaying through the overlay and through direct-connect (DC) proxies: the
// relaying members of the registry's relay base (JdhRelayImpl), kept beside
// it because the registry sits below the nodes and cannot send through them.
// The registry answers the look-ups; the packet interface (JcmNet) sends.
//
//   routeLocalOutbHIPP      a packet of this host without a direct address:
//                           META sack to the XOR-next hop (REPLY_ROUTE added
//                           for I1, I2, JCMP query and CLOSE relayed inside
//                           the leaf-set circle), else the target's DC proxy,
//                           else a detour through the nearest DC node
//   relayLocalOutbMsgViaPeerDCProxy   a packet or sack of this host through
//                           the DC proxy its peer announced, at most once; a
//                           sack of an association stays sealed end to end
//   routeInb2OutbMeta       a META sack in transit: hops to live, RECORD_ROUTE,
//                           FIRSTHOP_SRCADDR of an R1's first hop, next hop,
//                           DC detour, the destination's DC proxy
//   JCMP errors             built about an undeliverable packet and sent back
//                           to its sender, or looped back to this host
//   relayed content         a received RELAYED parameter: a sack goes to the
//                           router's wire entry, a HIP packet on in a META sack
//
// Where RFC 5201 has nothing to say (it has no relays), the overlay's own
// rules hold. Input from peers never raises an invariant here: what cannot be
// built or names an impossible proxy is logged and dropped with a negative
// result. A sack in transit is judged by the link it arrived on (its sender
// is that link's peer), never by the HITs its inner packet claims. Runs on
// the "PIF Facade" thread; no locks.
#include <memory>

#include "JcmNet.h"
#include "JioData.h"
#include "JioMeta.h"
#include "JipPacket.h"

namespace jelvan {

class JcmRelay {
public:
    explicit JcmRelay(JcmNet& net) : mNet(net) {}
    JcmRelay(const JcmRelay&) = delete;
    JcmRelay& operator=(const JcmRelay&) = delete;

    // The META sack of one relay hop from s to r: a DATA sack, and a META
    // sack of an association with keys, go inside a type-66 packet (RELAYED
    // with their sealed wire form, which only the far end opens); another
    // META sack as a copy under the new HITs. Empty (logged) when it cannot
    // be made, or when a copy's inner packet is for r itself (a proxy is
    // never the destination).
    JioMeta::Ptr create_META_sack(const JipHIT::ConstPtr& s, const JipHIT::ConstPtr& r, const JioSack::ConstPtr& sack);
    // The same around a HIP packet.
    JioMeta::Ptr create_META_sack(const JipHIT::ConstPtr& s, const JipHIT::ConstPtr& r,
                                  const JipPacket::ConstPtr& packet);

    // The send result; -1 unreachable (an error looped back), -2 no META
    // sack, -3 no DC node, -4 an IC target without DC proxy.
    int impl_routeLocalOutbHIPP(const JipPacket::ConstPtr& packet);
    // The send result; -1 relayed once already or an illegal proxy, -2 no
    // META sack, -3 no DC node toward the proxy.
    int impl_relayLocalOutbMsgViaPeerDCProxy(const JipPacket::ConstPtr& packet, const JipHIT::ConstPtr& proxyHIT);
    int impl_relayLocalOutbMsgViaPeerDCProxy(const JioSack::ConstPtr& sack, const JipHIT::ConstPtr& proxyHIT);
    // The send result; -1 dropped (malformed, hops exhausted, loop,
    // unreachable), -3 no DC node, -5 an IC destination without DC proxy.
    int impl_routeInb2OutbMeta(const JioMeta::ConstPtr& meta);

    // An error (type 68) from reporter to the lost packet's sender with its
    // header, its relayed content, its ping quoted (for a query) and (for a
    // ping that asked) the reporter's leaf set; none about an R1, R2,
    // CLOSE_ACK or JCMP error.
    JipPacket::Ptr create_JcmpError_pkt(const JipPacket& lost, const JipHIT::ConstPtr& reporterHIT) const;
    // 1 when an error to this host is queued, -1 when none was made.
    int loopback_JcmpError_Unreachable(const JipPacket::ConstPtr& lost);
    // To an own sender: the loop-back; else the error routed back; -1 none made.
    int reply_JcmpError_Unreachable(const JipPacket::ConstPtr& lost, const JipHIT::ConstPtr& myHIT);

    // The leaf set of an own HIT; empty without a registry or a trie for it.
    JdhHITQListPtr myLeafSet(const JipHIT::ConstPtr& myHIT) const;

    // A received packet's RELAYED parameter: 1 handled or dropped (logged),
    // else the forwarding result of the HIP packet it held.
    int checkRelayed(const JipPacket::ConstPtr& packet);
    // A HIP packet out of a RELAYED parameter, forwarded in a META sack.
    int route_inbRelayedTLV2outbMeta(const JioBytesPtr& message, const JipPacket::ConstPtr& outer);

private:
    // A type-66 packet from the sack's sender to its receiver carrying its
    // sealed wire form; empty when it cannot be made (logged when asked).
    static JipPacket::Ptr sealedCarrier(const JioSack& sack, bool logFailure);
    // A packet or sack relayed for the count-th time toward proxyHIT, which
    // must be neither this host nor destHIT: the send result or the codes of
    // impl_relayLocalOutbMsgViaPeerDCProxy.
    template <class M>
    int relayViaProxy(const std::shared_ptr<const M>& msg, int count, const JipHIT::ConstPtr& destHIT,
                      const JipHIT::ConstPtr& proxyHIT);
    // The registry's next hop toward h; myHIT the own HIT to send from.
    JdhPeerNode::Ptr nextHop(const JipHIT& h, bool skipOwn, JipHIT::ConstPtr& myHIT) const;
    JdhPeerNode::Ptr nearestDCNode(const JipHIT& h, JipHIT::ConstPtr& myHIT, bool& ownMet) const;
    // Sends a META copy of meta from myHIT to node.
    int forwardCopy(const JioMeta& meta, const JipHIT::ConstPtr& myHIT, const JdhPeerNode::Ptr& node, bool lastHop);
    // Step 6 of forwarding: an R1 straight from its sender takes the address
    // it came from; false when it is a loop (or the packet cannot take it).
    bool markFirstHop(const JioMeta& meta, const JipPacket& packet) const;

    JcmNet& mNet;
};

}  // namespace jelvan
