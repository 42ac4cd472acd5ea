#pragma once
// What relaying and the control messages need of the packet interface that
// holds them. The registry sits below the nodes and cannot send through
// them, so the packet interface supplies the sends (a node's association,
// the router's stateless send and its entry for relayed sacks) and the node
// facts the registry does not keep (a peer's announced DC proxy). Every call
// runs on the "PIF Facade" thread.
#include <memory>

#include "JdhDHT.h"
#include "JdhPeerNode.h"
#include "JioAddr.h"
#include "JioBufPool.h"
#include "JioSack.h"
#include "JipHIT.h"
#include "JipPacket.h"

namespace jelvan {

class JcmNet {
public:
    JcmNet() = default;
    JcmNet(const JcmNet&) = delete;
    JcmNet& operator=(const JcmNet&) = delete;
    virtual ~JcmNet();

    // The registry's look-ups; null once the registry is gone.
    virtual const JdhRelayImpl* lookups() const = 0;
    // Sends sack over node's association whose own HIT is the sack's sender
    // (JpiNode::xmitSack): the link's result, -1 without such a link.
    virtual int xmitSack(const JdhPeerNode::Ptr& node, const JioSack::ConstPtr& sack) = 0;
    // The DC proxy the peer announced in MY_DCPROXY; empty when none.
    virtual JipHIT::ConstPtr refPeerDCProxyHIT(const JdhPeerNode::Ptr& node) const = 0;
    // An own HIT with a link to node (the registry names none for a node it
    // answers from its client table); empty when there is none.
    virtual JipHIT::ConstPtr refLinkedMyHIT(const JdhPeerNode::Ptr& node) const = 0;
    // Queues the stateless send of a packet of this host behind the current
    // work (JfsPIF::post4statelessSend); 0 queued.
    virtual int post4statelessSend(const JipPacket::ConstPtr& packet) = 0;
    // Sends now: to addr when given, else through the overlay, or hands a
    // packet for an own HIT to this host (JpiRouter::routeStatelessLocalOutbHipPkt).
    virtual int routeStatelessLocalOutbHipPkt(const JipPacket::ConstPtr& packet, const JioAddr::Ptr& addr) = 0;
    // A relayed sack, handled as a message from the wire without a source address.
    virtual void handleRelayedMsg(const JioBytesPtr& message) = 0;
    // Hands a JCMP packet as an event to the association of (peer, own);
    // negative when there is none.
    virtual int recvJcmpQuery4JcmpQuery(const JipPacket::ConstPtr& packet) = 0;
    virtual int recvJcmpError4JcmpQuery(const JipPacket::ConstPtr& packet, const JipHIT::ConstPtr& peerHIT,
                                        const JipHIT::ConstPtr& myHIT) = 0;
};

}  // namespace jelvan
