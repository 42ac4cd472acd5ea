#pragma once
// Relaying (JcmRelay) and the control messages (JcmDispatcher) plugged into
// a router: this adapter fills both seams of JpiSeams.h and gives the two
// what they need of the router, its registry and its nodes (JcmNet). The
// router installs one when it is made; the router owns it, and it holds the
// router weakly, so calls after the router's end send nothing.
//
// It also keeps one timer that completes own pings nobody answered.
// Everything runs on the "PIF Facade" thread.
#include <memory>

#include "JcmDispatcher.h"
#include "JcmNet.h"
#include "JcmRelay.h"
#include "JpiSeams.h"
#include "JasClock.h"

namespace jelvan {

class JpiRouter;

class JpiOverlayRelay : public JpiRelayIf, public JpiJcmpIf, public JcmNet,
                        public std::enable_shared_from_this<JpiOverlayRelay> {
    struct Key {
        explicit Key() = default;
    };

public:
    using Ptr = std::shared_ptr<JpiOverlayRelay>;

    // Makes one for router and sets it as the router's relay and JCMP seams.
    static Ptr install(const std::shared_ptr<JpiRouter>& router);
    // The one a router holds; empty when its seam is another.
    static Ptr of(const JpiRouter& router);
    JpiOverlayRelay(Key, const std::shared_ptr<JpiRouter>& router);
    ~JpiOverlayRelay() override;

    JcmRelay& relay() { return mRelay; }
    JcmDispatcher& dispatcher() { return mDispatcher; }
    // JcmDispatcher::sendPing, with the timer armed for its time-out.
    int sendPing(const JipHIT::ConstPtr& myHIT, const JipHIT::ConstPtr& peerHIT, std::uint8_t flags, bool recordRoute,
                 const JcmPingOp::Callback& callback);

    // ---- JpiRelayIf ----
    int routeLocalOutbHIPP(const JipPacket::ConstPtr& packet) override;
    int relayLocalOutbMsgViaPeerDCProxy(const JioSack::ConstPtr& sack, const JipHIT::ConstPtr& proxyHIT) override;
    int routeInb2OutbMeta(const JioMeta::ConstPtr& meta) override;
    int checkRelayed(const JipPacket::ConstPtr& packet) override;
    JipPacket::Ptr wrapR1ForReplyRoute(const JipPacket::Ptr& r1, const JipPacket& i1) override;

    // ---- JpiJcmpIf ----
    int handleInbJcmpQuery(const JipPacket::ConstPtr& packet) override;
    int handleInbJcmpError(const JipPacket::ConstPtr& packet) override;
    bool sendPerReplyRoute(const HITQListPtr& route, const JipPacket::ConstPtr& packet) override;

    // ---- JcmNet ----
    const JdhRelayImpl* lookups() const override;
    int xmitSack(const JdhPeerNode::Ptr& node, const JioSack::ConstPtr& sack) override;
    JipHIT::ConstPtr refPeerDCProxyHIT(const JdhPeerNode::Ptr& node) const override;
    JipHIT::ConstPtr refLinkedMyHIT(const JdhPeerNode::Ptr& node) const override;
    int post4statelessSend(const JipPacket::ConstPtr& packet) override;
    int routeStatelessLocalOutbHipPkt(const JipPacket::ConstPtr& packet, const JioAddr::Ptr& addr) override;
    void handleRelayedMsg(const JioBytesPtr& message) override;
    int recvJcmpQuery4JcmpQuery(const JipPacket::ConstPtr& packet) override;
    int recvJcmpError4JcmpQuery(const JipPacket::ConstPtr& packet, const JipHIT::ConstPtr& peerHIT,
                                const JipHIT::ConstPtr& myHIT) override;

private:
    // Arms the ping timer for the oldest outstanding ping's time-out.
    void armPingTimer();

    std::weak_ptr<JpiRouter> mwRouter;
    JcmRelay mRelay;
    JcmDispatcher mDispatcher;
    JasClockTimer::Ptr mqPingTimer;  // on the PIF thread: expires the due pings, waits again
};

}  // namespace jelvan
