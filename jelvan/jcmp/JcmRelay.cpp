/*
 * Carries packets and sacks towards receivers that are reached through other nodes, packing each
 * into a META sack addressed for one hop. Packets of this host enter at impl_routeLocalOutbHIPP,
 * sacks in transit at impl_routeInb2OutbMeta, and checkRelayed unpacks nested packets and feeds
 * them into the transit path. Both paths choose a node with nextHop or nearestDCNode, turn to the
 * peer's announced proxy where the node is no DC node, and end in JcmNet's xmitSack. Where no next
 * hop exists, a JCMP error is built and looped back or routed to the sender. Hop and relay counts
 * are kept on the packets and sacks themselves, so they hold across repeated passes.
 */
#include "JcmRelay.h"

#include "JcmConstants.h"
#include "JcmParams.h"
#include "JioXportConstants.h"
#include "JipMyHostID.h"
#include "JpcException.h"
#include "JprBytes.h"
#include "JprLog.h"
#include "JtvTypes.h"
#include "JtvVal_FIRSTHOP_SRCADDR.h"
#include "JtvVal_ORIG_HDR.h"
#include "JtvVal_ORIG_RELAYED.h"
#include "JtvVal_PEERS.h"
#include "JtvVal_PING_REQUEST.h"
#include "JtvVal_RECORD_ROUTE.h"
#include "JtvVal_RELAYED.h"
#include "JtvVal_REPLY_ROUTE.h"
#include "detail/JcmText.h"

namespace jelvan {

using jcm_detail::hitText;
using jcm_detail::typeOf;

namespace {

bool isOwn(const JipHIT::ConstPtr& hit) { return hit && JipMyHostID::find(hit); }

// A missing HIT matches nothing, not even another missing one, so callers may compare without
// testing for null first.
bool sameHIT(const JipHIT::ConstPtr& a, const JipHIT::ConstPtr& b) { return a && b && *a == *b; }

// The packets whose answer must find its way back along the relays they took.
bool wantsReplyRoute(int type) {
    return type == JipPacket::pktype_I1 || type == JipPacket::pktype_I2 || type == JipPacket::pktype_JCMP_QUERY ||
           type == JipPacket::pktype_CLOSE;
}

// The HIP packet a sack ends at: a META sack's inner packet's receiver, a DATA
// sack's own receiver.
JipHIT::ConstPtr finalReceiver(const JioSack& sack) {
    // The subtype is what makes the cast valid. A META sack's own receiver is merely the next hop,
    // so the end has to be read from the inner packet; without one the result is null, which
    // sameHIT treats as no match.
    if (sack.getSubType() == kJioSubTypeMeta) {
        const auto& inner = static_cast<const JioMeta&>(sack).refHipPktPtr();
        return inner ? inner->refRcvrHITPtr() : JipHIT::ConstPtr();
    }
    return sack.refRcvrHITPtr();
}

void logIllegalProxy(const JipHIT::ConstPtr& s, const JipHIT::ConstPtr& r, int subType, const JipHIT::ConstPtr& d) {
    JLOG_ERROR("illegal case: PeerDCPRoxyHIT must not be ME: outbound Msg: [S:%s,R:%s,%d], Peer DC Proxy: %s.\n",
               hitText(s), hitText(r), subType, hitText(d));
}

}  // namespace

// ---- look-ups ----------------------------------------------------------------------

JdhPeerNode::Ptr JcmRelay::nextHop(const JipHIT& h, bool skipOwn, JipHIT::ConstPtr& myHIT) const {
    // Callers get a null node once the registry is gone, just as when no node is known, and handle
    // both as unreachable.
    const JdhRelayImpl* reg = mNet.lookups();
    if (!reg) return JdhPeerNode::Ptr();
    const JdhPeerNode::Ptr n = reg->ref_XClosest_NodePtr(h, skipOwn, myHIT);
    // The own HIT matters because xmitSack picks the association by the sack's sender. It can stay
    // empty even after this second look-up, so each caller tests it before building a sack.
    if (n && !myHIT) myHIT = mNet.refLinkedMyHIT(n);
    return n;
}

JdhPeerNode::Ptr JcmRelay::nearestDCNode(const JipHIT& h, JipHIT::ConstPtr& myHIT, bool& ownMet) const {
    const JdhRelayImpl* reg = mNet.lookups();
    // Reset before the early return, so the caller's flag has a defined value also without a
    // registry.
    ownMet = false;
    if (!reg) return JdhPeerNode::Ptr();
    const JdhPeerNode::Ptr n = reg->ref_XClosest_DCNodePtr(h, myHIT, ownMet);
    if (n && !myHIT) myHIT = mNet.refLinkedMyHIT(n);
    return n;
}

// ---- META sacks of one hop -------------------------------------------------------------

JipPacket::Ptr JcmRelay::sealedCarrier(const JioSack& sack, bool logFailure) {
    // Puts the whole sealed sack into a blank META packet that bears the sack's own HITs. The HITs
    // of the next hop are not known here; create_META_sack lays them around the carrier.
    // logFailure is false where the caller has another way to go on, so that an expected miss
    // leaves no error in the log.
    const JtvVal_RELAYED::Ptr relayed = JcmParams::createRelayed(sack);
    if (!relayed) {
        if (logFailure) JLOG_RETURN_ERROR("uable to create data buffer for RELAY Packet.\n");
        return JipPacket::Ptr();
    }
    const JipPacket::Ptr carrier = sack.refSndrHITPtr() ? JipPacket::createBlank(JipPacket::pktype_META,
                                                                                 sack.refSndrHITPtr(), sack.refRcvrHITPtr())
                                                        : JipPacket::Ptr();
    if (!carrier || !carrier->appendParam(relayed)) {
        if (logFailure) JLOG_RETURN_ERROR("uable to create RELAY packet header.\n");
        return JipPacket::Ptr();
    }
    return carrier;
}

JioMeta::Ptr JcmRelay::create_META_sack(const JipHIT::ConstPtr& s, const JipHIT::ConstPtr& r,
                                        const JioSack::ConstPtr& sack) {
    // Decides how a sack travels inside another: DATA sealed, META sealed if its link has keys and
    // otherwise copied. Any other subtype yields null, which the callers report as -2.
    if (!sack) return JioMeta::Ptr();
    if (sack->getSubType() == kJioSubTypeData) {
        // A DATA sack has no second form to fall back on, so a failure here is final and gets
        // logged.
        const JipPacket::Ptr carrier = sealedCarrier(*sack, true);
        return carrier ? create_META_sack(s, r, carrier) : JioMeta::Ptr();
    }
    if (sack->getSubType() == kJioSubTypeMeta) {
        const auto& meta = static_cast<const JioMeta&>(*sack);
        // A META sack of one of our associations goes sealed, as a DATA sack
        // does: its packet then arrives protected by that association (an
        // UPDATE is believed only so). Without keys, or when the sealed form
        // does not fit a carrier, it goes as a copy under the new HITs.
        const JioLinkIf::ConstPtr& link = meta.refLinkPtr();
        if (link && link->refFsmKeyVaultPtr()) {
            if (const JipPacket::Ptr carrier = sealedCarrier(*sack, false)) return create_META_sack(s, r, carrier);
        }
        // From here on the sack is copied, not sealed. The receiver given is then a relay, so an
        // inner packet addressed to that same HIT is refused.
        const JipPacket::ConstPtr& inner = meta.refHipPktPtr();
        if (inner && sameHIT(inner->refRcvrHITPtr(), r)) {
            JLOG_ERROR("DCProxy should never be the final destination:  rqSndr/RcvrHIT=(%s/%s), "
                       "rqOrigSack->refSndr/RcvrHITPtr=(%s/%s), qOrigMeta->refHipPktPtr()->refSndr/RcvrHITPtr=(%s/%s).",
                       hitText(s), hitText(r), hitText(sack->refSndrHITPtr()), hitText(sack->refRcvrHITPtr()),
                       hitText(inner->refSndrHITPtr()), hitText(inner->refRcvrHITPtr()));
            return JioMeta::Ptr();
        }
        // The final false is the lastHop flag that forwardCopy also passes: the receiver here is a
        // relay, not the end of the way.
        return JioMeta::create(meta, s, r, false);
    }
    return JioMeta::Ptr();
}

JioMeta::Ptr JcmRelay::create_META_sack(const JipHIT::ConstPtr& s, const JipHIT::ConstPtr& r,
                                        const JipPacket::ConstPtr& packet) {
    // The sack starts at this host, so it has neither a link nor a source address. xmitSack finds
    // the link later from the sender HIT.
    return JioMeta::create(s, r, packet, JioLinkIf::ConstPtr(), JioAddr::Ptr(), false);
}

// ---- packets of this host ------------------------------------------------------------------

int JcmRelay::impl_routeLocalOutbHIPP(const JipPacket::ConstPtr& packet) {
    // Results: -1 without a next hop, after trying to queue an error to this host; -2 when
    // something could not be built; -3 without a usable DC node; -4 when the target announced no
    // proxy. Otherwise the result of xmitSack or of the relay through the proxy is passed on.
    if (!packet || !packet->refRcvrHITPtr()) return -2;
    const JipHIT::ConstPtr& target = packet->refRcvrHITPtr();
    JipHIT::ConstPtr myHIT;
    const JdhPeerNode::Ptr next = nextHop(*target, true, myHIT);
    if (!next) {
        loopback_JcmpError_Unreachable(packet);
        return -1;
    }
    const JipHIT::ConstPtr& nextHIT = next->refHITPtr();
    const bool toTarget = sameHIT(nextHIT, target);
    // The caller's packet stays as it is. These two change together only if a REPLY_ROUTE has to
    // be added.
    JipPacket::ConstPtr carried = packet;
    JipHIT::ConstPtr from = myHIT;
    const JdhRelayImpl* reg = mNet.lookups();
    // A route is added only when the next hop is a relay, the type expects an answer, the registry
    // reports the target in its circle, and the packet has none yet. The last test keeps a packet
    // from getting two routes.
    if (!toTarget && wantsReplyRoute(typeOf(*packet)) && reg && reg->in_XLS_circle(*target) &&
        !packet->getParam(JtvTypes::REPLY_ROUTE)) {
        // The answer comes back through the same relay.
        const JipPacket::Ptr copy = packet->copyGather();
        // The route names one HIT, the relay. If this host sends an I2 to C by way of B, the route
        // holds B, and C can nest its R2 for B.
        const JtvVal_REPLY_ROUTE::Ptr route = JtvVal_REPLY_ROUTE::create(*nextHIT);
        if (!copy) {
            JLOG_RETURN_ERROR("unable to duplicate JipPacket for REPLY_ROUTE.\n");
            return -2;
        }
        if (!route) {
            JLOG_RETURN_ERROR("unable to create REPLY_ROUTE.\n");
            return -2;
        }
        if (!copy->appendParam(route)) {
            JLOG_RETURN_ERROR("unable to append REPLY_ROUTE TLV.\n");
            return -2;
        }
        // From here the sack's sender is the packet's own sender instead of the HIT the look-up
        // chose, so xmitSack takes that HIT's association with the relay.
        carried = copy;
        from = copy->refSndrHITPtr();
    }
    const JioMeta::Ptr meta = from ? create_META_sack(from, nextHIT, carried) : JioMeta::Ptr();
    if (!meta) {
        JLOG_ERROR("relay error (%d,S:%s,R:%s,N:%s).", typeOf(*packet), hitText(packet->refSndrHITPtr()),
                   hitText(target), hitText(nextHIT));
        return -2;
    }
    JLOG_DEBUG("route local packet (%d,S:%s,R:%s) via %s%s", typeOf(*packet), hitText(packet->refSndrHITPtr()),
               hitText(target), hitText(nextHIT), carried != packet ? " with REPLY_ROUTE" : "");
    // A DC node is sent to directly, whether it is the target or a relay. The steps below deal
    // with a next hop that is none.
    if (next->isDCNode()) return mNet.xmitSack(next, meta);
    // The target is known but is no DC node, so it is reached through the proxy it announced. No
    // REPLY_ROUTE can have been added in this case, so passing the original packet loses nothing.
    if (toTarget) {
        const JipHIT::ConstPtr proxy = mNet.refPeerDCProxyHIT(next);
        if (proxy) return impl_relayLocalOutbMsgViaPeerDCProxy(packet, proxy);
        JLOG_ERROR("IC Node %s MUST publish its NON-NULL DC Proxy HIT.", hitText(nextHIT));
        return -4;
    }
    // The nearest node is neither the target nor a DC node. A second look-up finds the DC node
    // closest to the target, and its own HIT is kept apart because the sack needs a sender linked
    // to that node.
    JipHIT::ConstPtr dcMyHIT;
    bool ownMet = false;
    const JdhPeerNode::Ptr dc = nearestDCNode(*target, dcMyHIT, ownMet);
    if (dc && sameHIT(dc->refHITPtr(), target)) {
        // The registry's own answers disagree (an address expired between
        // the two look-ups): nothing sensible to send this time.
        JLOG_ERROR("DC Node rqDCNextHop==rqTarget==rqNextHop should have been caught in prior XClosest search "
                   "(%s,%s,%s).\n",
                   hitText(dc->refHITPtr()), hitText(target), hitText(nextHIT));
        return -3;
    }
    if (dc) {
        const JioMeta::Ptr detour = dcMyHIT ? create_META_sack(dcMyHIT, dc->refHITPtr(), carried) : JioMeta::Ptr();
        if (!detour) return -2;
        return mNet.xmitSack(dc, detour);
    }
    // Here a next hop existed but no DC node did; the packet is dropped with a log line, and no
    // JCMP error is made.
    JLOG_DROP(JLL_INFO, hitText(target), "Packet dropped.  No Qubrix Connection (%d)", typeOf(*packet));
    return -3;
}

template <class M>
int JcmRelay::relayViaProxy(const std::shared_ptr<const M>& msg, int count, const JipHIT::ConstPtr& destHIT,
                            const JipHIT::ConstPtr& proxyHIT) {
    // The count already includes this relay, so a message at the limit still goes and one above it
    // is dropped. This is what ends a circle in which the same message keeps coming back to be
    // relayed through a proxy.
    if (count > kJcmMaxRelaysViaProxy) {
        JLOG_DROP(JLL_NOTICE, hitText(msg->refSndrHITPtr()), "TTL exhausted; message dropped (%d,%s,%s,%d,%s)", count,
                  hitText(msg->refSndrHITPtr()), hitText(msg->refRcvrHITPtr()), msg->getSubType(), hitText(proxyHIT));
        return -1;
    }
    // A peer's announcement decides the proxy: it must be neither this host
    // nor the message's own destination.
    if (isOwn(proxyHIT) || sameHIT(proxyHIT, destHIT)) {
        logIllegalProxy(msg->refSndrHITPtr(), msg->refRcvrHITPtr(), msg->getSubType(), proxyHIT);
        return -1;
    }
    JipHIT::ConstPtr myHIT;
    bool ownMet = false;
    // The search runs for the proxy's HIT, not for the destination: the node found is the DC node
    // closest to the proxy.
    const JdhPeerNode::Ptr dc = nearestDCNode(*proxyHIT, myHIT, ownMet);
    if (!dc) return -3;
    // The META is addressed to the proxy even if another node takes it over its association, so
    // that node can still tell where it has to go.
    const JioMeta::Ptr meta = myHIT ? create_META_sack(myHIT, proxyHIT, msg) : JioMeta::Ptr();
    if (!meta) return -2;
    return mNet.xmitSack(dc, meta);
}

int JcmRelay::impl_relayLocalOutbMsgViaPeerDCProxy(const JipPacket::ConstPtr& packet,
                                                   const JipHIT::ConstPtr& proxyHIT) {
    if (!packet || !proxyHIT) return -1;
    // The count is raised on the packet itself while the arguments are formed. An early refusal
    // above leaves it untouched.
    return relayViaProxy(packet, packet->incRelayCount(), packet->refRcvrHITPtr(), proxyHIT);
}

int JcmRelay::impl_relayLocalOutbMsgViaPeerDCProxy(const JioSack::ConstPtr& sack, const JipHIT::ConstPtr& proxyHIT) {
    if (!sack || !proxyHIT) return -1;
    // A sack keeps its count in its loop counter, raised before it is read so that relayViaProxy
    // sees the current pass included. The destination comes from finalReceiver, since for a META
    // sack the outer receiver is just a hop.
    sack->incLoopCnt();
    return relayViaProxy(sack, sack->getLoopCnt(), finalReceiver(*sack), proxyHIT);
}

// ---- META sacks in transit -------------------------------------------------------------------

int JcmRelay::forwardCopy(const JioMeta& meta, const JipHIT::ConstPtr& myHIT, const JdhPeerNode::Ptr& node,
                          bool lastHop) {
    // The copy gets this hop's HITs, and the sack in hand is not readdressed. Without an own HIT
    // linked to the node there is no sender to write, and the result is -2.
    const JioMeta::Ptr copy = myHIT ? JioMeta::create(meta, myHIT, node->refHITPtr(), lastHop) : JioMeta::Ptr();
    if (!copy) return -2;
    return mNet.xmitSack(node, copy);
}

bool JcmRelay::markFirstHop(const JioMeta& meta, const JipPacket& packet) const {
    // The sack's sender is the peer of the link it verified on, whatever the
    // inner packet claims.
    const JioLinkIf::ConstPtr& link = meta.refLinkPtr();
    // Only an R1 coming directly from its sender is marked. If B's R1 arrives over B's own link,
    // the HITs match and B's address is added; if C passes on B's R1, they differ and the packet
    // goes on unchanged. A sack without a source address, such as one rebuilt from RELAYED
    // content, is left unmarked too.
    const JipHIT::ConstPtr& sackSender = link ? link->refPeerHITPtr() : meta.refSndrHITPtr();
    if (packet.getPktType() != JipPacket::pktype_R1 || !meta.refPeerAddrPtr() ||
        !sameHIT(sackSender, packet.refSndrHITPtr())) {
        return true;
    }
    // An R1 straight from its sender has not met a first hop yet. If it already carries the
    // address, it has been here or at another host before, and false makes the caller drop it as a
    // loop.
    if (packet.getParam(JtvTypes::FIRSTHOP_SRCADDR)) return false;
    const auto firstHop = JtvVal_FIRSTHOP_SRCADDR::create(meta.refPeerAddrPtr());
    // The parameter is appended to the packet in place, hence the cast, and only while its status
    // is READY. If it cannot be added, the R1 still goes on without it, with a log line.
    if (!firstHop || packet.getPktStatus() != JipPacket::PKTSTATUS_READY ||
        !const_cast<JipPacket&>(packet).appendParam(firstHop)) {
        JLOG_DROP(JLL_NOTICE, meta.refPeerAddrPtr()->toString(), "no FIRSTHOP_SRCADDR for R1 (S:%s,R:%s) from %s",
                  hitText(packet.refSndrHITPtr()), hitText(packet.refRcvrHITPtr()), meta.refPeerAddrPtr()->toString());
    }
    return true;
}

// Takes a sack that arrived for one hop and sends its inner packet on the next. The checks run in
// this order: a well-formed packet, a next hop, hops left, parameters fit to go out, and no loop.
// Only then is the way chosen.
int JcmRelay::impl_routeInb2OutbMeta(const JioMeta::ConstPtr& meta) {
    const JipPacket::ConstPtr p = meta ? meta->refHipPktPtr() : JipPacket::ConstPtr();
    if (!p) {
        JLOG_DROP(JLL_ERROR, hitText(meta ? meta->refSndrHITPtr() : JipHIT::ConstPtr()),
                  "malformed Hip Packet inside META msg.\n");
        return -1;
    }
    const JipHIT::ConstPtr t = p->refRcvrHITPtr();
    if (!t) {
        JLOG_DROP(JLL_ERROR, hitText(meta->refSndrHITPtr()), "malformed Hip Receiver HIT: NULL.\n");
        return -1;
    }
    JipHIT::ConstPtr myHIT;
    // Unlike for local packets, skipOwn is false here. The own HIT found also serves as the
    // reporter of the error if there is no next hop.
    const JdhPeerNode::Ptr n = nextHop(*t, false, myHIT);
    if (!n) {
        reply_JcmpError_Unreachable(p, myHIT);
        return -1;
    }
    // The lowered count is written into the packet, so the copies made below carry it. Exhaustion
    // is only logged, while a missing next hop is also reported to the sender.
    if (JcmParams::stepHopsToLive(*p) == JcmParams::HOPS_EXHAUSTED) {
        JLOG_DROP(JLL_DEBUG, hitText(meta->refSndrHITPtr()),
                  "\n!!!!!!!######@@@@@@@#######!!!!!!\nHops-To-Live exhausted for JipPacket [%d,S:%s,R:%s] "
                  "pkt-len=%d;  DROP IT !!!\n!!!!!!!######@@@@@@@#######!!!!!!\n",
                  typeOf(*p), hitText(p->refSndrHITPtr()), hitText(t), static_cast<int>(p->getPktLen()));
        return -1;
    }
    // A parameter its class refused on the way in does not go on (logged there).
    if (p->getDirection() == JipPacket::PKTDIR_INBOUND && p->setInbTLVs2OutbExtReady() != 0) return -1;
    // This alters the packet in place and so has to follow the step above that readies an inbound
    // packet for going out. The HIT recorded is the one the sack was addressed to.
    if (meta->refRcvrHITPtr()) JtvVal_RECORD_ROUTE::checkAndUpdate(const_cast<JipPacket&>(*p), *meta->refRcvrHITPtr());

    const bool final = sameHIT(n->refHITPtr(), t);
    // The flag marks the hop that ends at the receiver itself, and only for R1 and UPDATE; other
    // types go as ordinary copies even there.
    const bool lastHop =
        final && (p->getPktType() == JipPacket::pktype_R1 || p->getPktType() == JipPacket::pktype_UPDATE);
    if (!markFirstHop(*meta, *p)) {
        const JioLinkIf::ConstPtr& link = meta->refLinkPtr();
        JLOG_DROP(JLL_NOTICE, hitText(meta->refSndrHITPtr()), "Loop packet dropped. (%s,%s,%d,%s,%s,%s,%d)",
                    hitText(link ? link->refPeerHITPtr() : meta->refSndrHITPtr()), hitText(meta->refRcvrHITPtr()),
                    typeOf(*p), hitText(p->refSndrHITPtr()), hitText(t), hitText(n->refHITPtr()), n->isDCNode() ? 1 : 0);
        return -1;
    }
    if (n->isDCNode()) return forwardCopy(*meta, myHIT, n, lastHop);
    // The next hop is neither a DC node nor the target, so a DC node closer to the target is
    // sought. A final hop skips this and goes to its proxy.
    if (!final) {
        JipHIT::ConstPtr dcMyHIT;
        bool ownMet = false;
        const JdhPeerNode::Ptr c = nearestDCNode(*t, dcMyHIT, ownMet);
        if (!c) {
            JLOG_ERROR("No DC Node in DHT: just lost connection to OvlNet: inbound Packet in META: (%d,S:%s,R:%s).\n",
                       typeOf(*p), hitText(p->refSndrHITPtr()), hitText(t));
            return -3;
        }
        // Cannot happen with consistent answers: n was just found to be no DC node, so the DC
        // search should not return it.
        if (c == n || sameHIT(c->refHITPtr(), n->refHITPtr())) {
            // An address of n expired between the two look-ups.
            JLOG_ERROR("internal error with JpiNode::isDCNode() (%d,%d) [%s,%s].\n", n->isDCNode() ? 1 : 0,
                       c->isDCNode() ? 1 : 0, hitText(n->refHITPtr()), hitText(c->refHITPtr()));
            return -1;
        }
        // The sack goes to that DC node unless the search set ownMet; then control falls through
        // to the proxy of the next hop, as it does for a final hop.
        if (!ownMet) return forwardCopy(*meta, dcMyHIT, c, false);
    }
    // The inner packet is relayed, not the sack it came in, so a new META is built around it and
    // the relay count of the packet applies.
    const JipHIT::ConstPtr proxy = mNet.refPeerDCProxyHIT(n);
    if (proxy) return impl_relayLocalOutbMsgViaPeerDCProxy(p, proxy);
    JLOG_ERROR("IC Node %s MUST publish its NON-NULL DC Proxy Node.\n", hitText(n->refHITPtr()));
    return -5;
}

// ---- JCMP errors ---------------------------------------------------------------------------

JipPacket::Ptr JcmRelay::create_JcmpError_pkt(const JipPacket& lost, const JipHIT::ConstPtr& reporterHIT) const {
    // Answers and errors get no error of their own. For JCMP_ERROR this also ends the chain: an
    // error that cannot be delivered does not produce another.
    switch (lost.getPktType()) {
        case JipPacket::pktype_R1:
        case JipPacket::pktype_R2:
        case JipPacket::pktype_CLOSE_ACK:
        case JipPacket::pktype_JCMP_ERROR:
            return JipPacket::Ptr();
        default:
            break;
    }
    const JipPacket::Ptr error =
        reporterHIT && lost.refSndrHITPtr()
            ? JipPacket::createBlank(JipPacket::pktype_JCMP_ERROR, reporterHIT, lost.refSndrHITPtr())
            : JipPacket::Ptr();
    if (!error) {
        JLOG_RETURN_ERROR("uable to create JCMP_ERROR packet header.\n");
        return JipPacket::Ptr();
    }
    // Not optional: handleInbJcmpError drops an error without ORIG_HDR, because it could not tell
    // which packet was lost.
    const JtvVal_ORIG_HDR::Ptr header = JtvVal_ORIG_HDR::create(lost);
    if (!header || !error->appendParam(header)) {
        JLOG_RETURN_ERROR("unable to create ORIG_HDR TLV for JCMP_ERROR.\n");
        return JipPacket::Ptr();
    }
    // Lets the sender see the start of the relayed content that was lost. The error is still worth
    // sending if this cannot be added.
    if (const auto relayed = lost.getParam(JtvTypes::RELAYED)) {
        if (const auto orig = JtvVal_ORIG_RELAYED::create(*relayed)) error->appendParam(orig);
    }
    const auto ping = lost.getParam(JtvTypes::PING_REQUEST);
    if (ping) {
        // The lost query's ping goes back with the error: its sender believes
        // only an error that quotes what the hosts on the query's way saw.
        const auto quoted =
            JtvVal_PING_REQUEST::create(ping->getPingId(), ping->getFlags(), ping->getSecondByte(), ping->getTimeMs());
        if (!quoted || !error->appendParam(quoted)) JLOG_ERROR("unable to quote PING_REQUEST in JCMP_ERROR.\n");
    }
    // The leaf set is an extra here. If it is missing, empty or does not fit, the error goes out
    // all the same.
    if (ping && ping->wantsLeafSet()) {
        const JdhHITQListPtr leafSet = myLeafSet(reporterHIT);
        if (leafSet && !leafSet->empty()) {
            const auto peers = JtvVal_PEERS::create(*leafSet, kJcmPeersLeafSet);
            if (!peers || !error->appendParam(peers)) JLOG_ERROR("unable to create PEER TLV.\n");
        }
    }
    return error;
}

// Returns 1 when an error was queued and -1 when none was made, which is also the normal outcome
// for the types that get no error.
int JcmRelay::loopback_JcmpError_Unreachable(const JipPacket::ConstPtr& lost) {
    if (!lost) return -1;
    // The error will bear the lost packet's sender as reporter and receiver at once, which is
    // right only if that HIT belongs to this host.
    if (!isOwn(lost->refSndrHITPtr())) {
        JLOG_ERROR("use reply_JcmpError_Unreachable (orig. JipPacket type: %d).\n", typeOf(*lost));
        return -1;
    }
    const JipPacket::Ptr error = create_JcmpError_pkt(*lost, lost->refSndrHITPtr());
    if (!error) return -1;
    // Queued, not handled on the spot, so the caller that is still sending finishes its work
    // before the error reaches it.
    mNet.post4statelessSend(error);
    return 1;
}

int JcmRelay::reply_JcmpError_Unreachable(const JipPacket::ConstPtr& lost, const JipHIT::ConstPtr& myHIT) {
    if (!lost) return -1;
    if (isOwn(lost->refSndrHITPtr())) return loopback_JcmpError_Unreachable(lost);
    const JipPacket::Ptr error = create_JcmpError_pkt(*lost, myHIT);
    if (!error) return -1;
    // The error is routed like any local packet. If it finds no next hop either, that call tries
    // the loopback, which refuses to report a lost JCMP_ERROR, so the two methods do not call each
    // other endlessly.
    return impl_routeLocalOutbHIPP(error);
}

JdhHITQListPtr JcmRelay::myLeafSet(const JipHIT::ConstPtr& myHIT) const {
    const JdhRelayImpl* reg = mNet.lookups();
    // The own-HIT test also rules out null, so the dereference below is valid. Callers treat a
    // null list and an empty one alike.
    if (!reg || !isOwn(myHIT)) return JdhHITQListPtr();
    try {
        return reg->get_MyLeafSet(*myHIT);
    } catch (const JpcException& e) {
        // An own identity the registry keeps no trie for.
        JLOG_NOTICE("no leaf set for %s: %s", hitText(myHIT), e.what());
        return JdhHITQListPtr();
    }
}

// ---- relayed content -------------------------------------------------------------------------

int JcmRelay::checkRelayed(const JipPacket::ConstPtr& packet) {
    // 0 means the packet holds nothing relayed and is still the caller's to handle. Any content
    // found is consumed here, with 1 or the result of routing it on.
    const JtvVal_RELAYED::Ptr relayed = packet ? packet->getParam(JtvTypes::RELAYED) : JtvVal_RELAYED::Ptr();
    if (!relayed) return 0;
    const JtvValueBase::BytesPtr& message = relayed->refRelayedBuf();
    // A missing buffer becomes a reader of length zero, so it fails the same test as content
    // shorter than four bytes.
    JprByteReader r(message ? message->data() : nullptr, message ? message->size() : 0);
    const std::uint32_t firstWord = r.u32();
    if (!r.ok()) {
        JLOG_DROP(JLL_NOTICE, hitText(packet->refSndrHITPtr()), "error: relayed data without inner payload");
        return 1;
    }
    // The first word tells the two kinds of content apart. Bytes 00 00 10 01 start a sack, handled
    // like a message from the wire; 00 00 00 00 precede a plain HIP packet, which is routed on.
    if (firstWord != 0) {
        mNet.handleRelayedMsg(message);
        return 1;
    }
    return route_inbRelayedTLV2outbMeta(message, packet);
}

// The packet begins after the four zero bytes, so a message of exactly 4 bytes holds none and is
// dropped with -1; with 104 bytes, the 100 from offset 4 are parsed.
int JcmRelay::route_inbRelayedTLV2outbMeta(const JioBytesPtr& message, const JipPacket::ConstPtr& outer) {
    const JipPacket::Ptr inner =
        message && message->size() > 4
            ? JipPacket::parseIntBuf(message, JioAddr::Ptr(), message->data() + 4, message->size() - 4)
            : JipPacket::Ptr();
    if (!inner) {
        JLOG_DROP(JLL_ERROR, hitText(outer ? outer->refSndrHITPtr() : JipHIT::ConstPtr()),
                  "unable to restored JipPacket from RELAYED TLV.");
        return -1;
    }
    // Relayed content goes on to another host; a packet nested for this host
    // would be handled here without its own sender's association.
    if (isOwn(inner->refRcvrHITPtr())) {
        JLOG_DROP(JLL_NOTICE, hitText(outer ? outer->refSndrHITPtr() : JipHIT::ConstPtr()),
                  "relayed packet (%d,S:%s,R:%s) is for this host: dropped", typeOf(*inner),
                  hitText(inner->refSndrHITPtr()), hitText(inner->refRcvrHITPtr()));
        return -1;
    }
    // The nested packet gets a sack with the HITs of the outer one, so that the transit path can
    // handle it like a sack that arrived: the outer receiver is the HIT it records on a route.
    // With no link and no address, markFirstHop adds nothing to it.
    const JioMeta::Ptr meta = JioMeta::create(outer->refSndrHITPtr(), outer->refRcvrHITPtr(), inner,
                                              JioLinkIf::ConstPtr(), JioAddr::Ptr(), false);
    if (!meta) {
        JLOG_DROP(JLL_ERROR, hitText(outer ? outer->refSndrHITPtr() : JipHIT::ConstPtr()),
                  "unable to restore META from REPLY_ROUTE'd JipPacket.");
        return -1;
    }
    // Hop count, loop check and unreachable errors thus apply to nested packets as well.
    return impl_routeInb2OutbMeta(meta);
}

}  // namespace jelvan
