/*
 * Joins the router to the relay and JCMP logic: one object is installed as the router's relay and
 * as its JCMP handler, and passes those calls to mRelay and mDispatcher. They in turn reach nodes,
 * the registry and the router's send and receive paths through the methods in the second half. The
 * router owns this object and is held weakly here, so those calls return -1, an empty pointer or
 * nothing once it is gone. A single timer serves the pending pings and is set again after each
 * step that may change the nearest deadline.
 */
#include "detail/JpiOverlayRelay.h"

#include "JprClock.h"
#include "JprLog.h"
#include "JpiLink.h"
#include "JpiNode.h"
#include "JpiRouter.h"
#include "JtvTypes.h"
#include "JtvVal_RELAYED.h"
#include "JtvVal_REPLY_ROUTE.h"
#include "detail/JpiText.h"

namespace jelvan {

namespace {

std::shared_ptr<JpiNode> nodeOf(const JdhPeerNode::Ptr& node) { return std::dynamic_pointer_cast<JpiNode>(node); }

}  // namespace

// The router must already have its node manager, because setRelay and setJcmp hand the object on
// to it and replace the JpiNoRelay and JpiNoJcmp set at construction. A null router gives an empty
// pointer. Without a host there is no timer, and armPingTimer then does nothing.
JpiOverlayRelay::Ptr JpiOverlayRelay::install(const std::shared_ptr<JpiRouter>& router) {
    if (!router) return Ptr();
    const Ptr made = std::make_shared<JpiOverlayRelay>(Key(), router);
    if (const auto host = router->refHost()) {
        // Its call expires the pings that are due and waits for the next.
        const std::weak_ptr<JpiOverlayRelay> weak = made;
        // The callback captures a weak pointer because the object owns the timer; a strong one
        // could keep both alive forever.
        made->mqPingTimer = host->makeTimer([weak] {
            const Ptr self = weak.lock();
            if (!self) return;
            self->mDispatcher.expirePings(static_cast<std::int64_t>(jprBootUs()));
            self->armPingTimer();
        });
    }
    router->setRelay(made);
    router->setJcmp(made);
    return made;
}

// Empty while the router's JCMP handler is of another type, such as JpiNoJcmp.
JpiOverlayRelay::Ptr JpiOverlayRelay::of(const JpiRouter& router) {
    return std::dynamic_pointer_cast<JpiOverlayRelay>(router.refJcmp());
}

JpiOverlayRelay::JpiOverlayRelay(Key, const std::shared_ptr<JpiRouter>& router)
    : mwRouter(router),
      mRelay(*this),
      mDispatcher(*this, mRelay) {}

JpiOverlayRelay::~JpiOverlayRelay() {
    if (mqPingTimer) mqPingTimer->clear();
}

// ---- own pings -----------------------------------------------------------------------------

int JpiOverlayRelay::sendPing(const JipHIT::ConstPtr& myHIT, const JipHIT::ConstPtr& peerHIT, std::uint8_t flags,
                              bool recordRoute, const JcmPingOp::Callback& callback) {
    const int id = mDispatcher.sendPing(myHIT, peerHIT, flags, recordRoute, callback);
    // The new ping may be due before the one the timer is waiting for.
    armPingTimer();
    return id;
}

void JpiOverlayRelay::armPingTimer() {
    if (!mqPingTimer) return;
    // Zero means that no ping is pending, so the timer is stopped.
    const std::int64_t deadline = mDispatcher.nextDeadlineUs();
    if (deadline == 0) {
        mqPingTimer->clear();
        return;
    }
    // Microseconds are rounded up to milliseconds: 1500 us left gives (1500 + 999) / 1000 = 2 ms.
    // Rounding down would wake the timer before the deadline, with nothing yet to expire.
    const std::int64_t now = static_cast<std::int64_t>(jprBootUs());
    // A deadline already passed waits the shortest the clock takes.
    const std::int64_t waitMs = deadline > now ? (deadline - now + 999) / 1000 : 1;
    mqPingTimer->set(static_cast<std::uint64_t>(waitMs));
}

// ---- JpiRelayIf ----------------------------------------------------------------------------

int JpiOverlayRelay::routeLocalOutbHIPP(const JipPacket::ConstPtr& packet) {
    // The router comes here for a receiver that is not its own, when it has no address to send to
    // or the direct send failed.
    return mRelay.impl_routeLocalOutbHIPP(packet);
}

int JpiOverlayRelay::relayLocalOutbMsgViaPeerDCProxy(const JioSack::ConstPtr& sack, const JipHIT::ConstPtr& proxyHIT) {
    return mRelay.impl_relayLocalOutbMsgViaPeerDCProxy(sack, proxyHIT);
}

int JpiOverlayRelay::routeInb2OutbMeta(const JioMeta::ConstPtr& meta) { return mRelay.impl_routeInb2OutbMeta(meta); }

int JpiOverlayRelay::checkRelayed(const JipPacket::ConstPtr& packet) { return mRelay.checkRelayed(packet); }

JipPacket::Ptr JpiOverlayRelay::wrapR1ForReplyRoute(const JipPacket::Ptr& r1, const JipPacket& i1) {
    const auto replyRoute = i1.getParam(JtvTypes::REPLY_ROUTE);
    const auto route = replyRoute ? replyRoute->getRpRHitQsPtr() : JtvVal_REPLY_ROUTE::HITQListPtr();
    // Without a route the R1 is returned unwrapped; a failed wrap below returns empty instead, on
    // which the router drops the answer.
    if (!r1 || !route || route->empty()) return r1;
    const JipPacket::ConstPtr nested = JtvVal_RELAYED::createRelayRoutedHipPkt(r1, *route);
    if (nested) {
        JLOG_DEBUG("R1 for %s goes back along REPLY_ROUTE [%s...] (%d hops)", hitText(r1->refRcvrHITPtr()),
                   hitText(route->front()), static_cast<int>(route->size()));
    }
    // The router sends what it gets back; a nested packet is never changed again.
    return std::const_pointer_cast<JipPacket>(nested);
}

// ---- JpiJcmpIf -----------------------------------------------------------------------------

int JpiOverlayRelay::handleInbJcmpQuery(const JipPacket::ConstPtr& packet) {
    const int r = mDispatcher.handleInbJcmpQuery(packet);
    armPingTimer();
    return r;
}

int JpiOverlayRelay::handleInbJcmpError(const JipPacket::ConstPtr& packet) {
    const int r = mDispatcher.handleInbJcmpError(packet);
    armPingTimer();
    return r;
}

bool JpiOverlayRelay::sendPerReplyRoute(const HITQListPtr& route, const JipPacket::ConstPtr& packet) {
    return mDispatcher.sendPerReplyRoute(route, packet);
}

// ---- JcmNet --------------------------------------------------------------------------------

const JdhRelayImpl* JpiOverlayRelay::lookups() const {
    // The result is a bare pointer into the router's registry, valid only while that registry
    // lives, so callers must not store it. It is null when the registry is not a JdhRelayImpl.
    const std::shared_ptr<JpiRouter> router = mwRouter.lock();
    return router ? dynamic_cast<const JdhRelayImpl*>(router->refDHT().get()) : nullptr;
}

int JpiOverlayRelay::xmitSack(const JdhPeerNode::Ptr& node, const JioSack::ConstPtr& sack) {
    const std::shared_ptr<JpiNode> n = nodeOf(node);
    return n && sack ? n->xmitSack(sack) : -1;
}

JipHIT::ConstPtr JpiOverlayRelay::refPeerDCProxyHIT(const JdhPeerNode::Ptr& node) const {
    const std::shared_ptr<JpiNode> n = nodeOf(node);
    return n ? n->refPeerDCProxyHITPtr() : JipHIT::ConstPtr();
}

JipHIT::ConstPtr JpiOverlayRelay::refLinkedMyHIT(const JdhPeerNode::Ptr& node) const {
    const std::shared_ptr<JpiNode> n = nodeOf(node);
    if (!n || n->refLinks().empty()) return JipHIT::ConstPtr();
    // With several links, the own HIT of the first in the container's order is taken.
    return n->refLinks().begin()->first;
}

int JpiOverlayRelay::post4statelessSend(const JipPacket::ConstPtr& packet) {
    const std::shared_ptr<JpiRouter> router = mwRouter.lock();
    if (!router || !packet) return -1;
    const std::weak_ptr<JpiRouter> weak = router;
    // The job holds the packet but not the router, so a queued send is dropped if the router ends
    // first. The return value is that of post and tells nothing about the sending itself.
    return router->refThread()->post([weak, packet] {
        if (const std::shared_ptr<JpiRouter> r = weak.lock()) r->sendPostedStateless(packet);
    });
}

int JpiOverlayRelay::routeStatelessLocalOutbHipPkt(const JipPacket::ConstPtr& packet, const JioAddr::Ptr& addr) {
    const std::shared_ptr<JpiRouter> router = mwRouter.lock();
    return router ? router->routeStatelessLocalOutbHipPkt(packet, addr) : -1;
}

void JpiOverlayRelay::handleRelayedMsg(const JioBytesPtr& message) {
    const std::shared_ptr<JpiRouter> router = mwRouter.lock();
    // The message takes the same path as one from the wire, size check included, but without a
    // source address. An I1 that arrives this way is therefore answered along its REPLY_ROUTE, if
    // it has one, and not straight to an address.
    if (router && message) router->handleInbMsg(message, message->size(), JioAddr::Ptr());
}

int JpiOverlayRelay::recvJcmpQuery4JcmpQuery(const JipPacket::ConstPtr& packet) {
    const std::shared_ptr<JpiRouter> router = mwRouter.lock();
    return router ? router->recvJcmpQuery4JcmpQuery(packet) : -1;
}

// The query variant reads both HITs from the packet; here the caller names the association,
// whoever sent the error.
int JpiOverlayRelay::recvJcmpError4JcmpQuery(const JipPacket::ConstPtr& packet, const JipHIT::ConstPtr& peerHIT,
                                             const JipHIT::ConstPtr& myHIT) {
    const std::shared_ptr<JpiRouter> router = mwRouter.lock();
    return router ? router->recvJcmpError4JcmpQuery(packet, peerHIT, myHIT) : -1;
}

}  // namespace jelvan
