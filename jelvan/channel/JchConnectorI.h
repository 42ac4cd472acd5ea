#pragma once
// What a channel and its bridges see of the channel's connector. Every
// operation runs on the connector's thread; the channel reaches it by
// posting there through a weak reference.
#include <cstdint>
#include <memory>
#include <vector>

#include "JchBridgeI.h"
#include "JchTypes.h"
#include "JprAsFunc.h"

namespace jich {

// The two ends of one connection of a channel.
struct JchPeerEnds {
    JchTcpEndpoint local;
    JchTcpEndpoint remote;
};

template <class ChanT>
class JchConnectorI {
public:
    using IdType = typename ChanT::IdType;
    using BridgeIPtr = std::shared_ptr<JchBridgeI<IdType>>;
    using Monitor = jelvan::JprAsFunc3<ConnMonitorOpType, JchTcpEndpoint, JchTcpEndpoint>;
    using MonitorPtr = std::shared_ptr<Monitor>;

    JchConnectorI() = default;
    JchConnectorI(const JchConnectorI&) = delete;
    JchConnectorI& operator=(const JchConnectorI&) = delete;

    // Tell every peer that a topic is wanted, or no longer wanted, here.
    virtual void broadcastSubTopic(IdType topic) = 0;
    virtual void broadcastUnsubTopic(IdType topic) = 0;
    // Called by a bridge whose connection ended; drops the owning reference.
    virtual void deleteBridge(const BridgeIPtr& bridge) = 0;
    // Also reports the connections open already to the new monitor.
    virtual void regConnMonitor(const MonitorPtr& monitor) = 0;
    // Closes every connection whose peer is at that endpoint.
    virtual void closePeer(const JchTcpEndpoint& remote) = 0;
    // The connections open now.
    virtual std::vector<JchPeerEnds> listPeers() const = 0;
    // Bytes written to the peers that have not left yet.
    virtual std::size_t queuedBytes() const = 0;
    // The channel, while it lives (bridges route into it and subscribe in it).
    virtual std::shared_ptr<ChanT> lockChannel() const = 0;
    virtual const std::shared_ptr<jelvan::JpsThread>& refThreadPtr() const = 0;
    virtual ~JchConnectorI() = default;
};

}  // namespace jich
