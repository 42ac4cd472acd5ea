#pragma once
// A named publish/subscribe channel: a router plus, for a master or a slave,
// one connector that joins it to other processes over TCP.
//
//   auto bus = JchChannel<std::uint64_t>::createMaster("SCMsg Bus", thread, port, "127.0.0.1");
//   auto sub = JchChannel<std::uint64_t>::createSubber(bus, handlerThread);
//   sub->subTopic<JcsF2Battach>(SCOPE_GLOBAL, [](const MsgPtr& m) { ... getPayloadPtr(m) ... });
//   auto pub = JchChannel<std::uint64_t>::createPubber(bus);
//   pub->sendMsg<JcsB2FupdateStatus>(status, SCOPE_GLOBAL);
//
// Subscribers hold their channel: owners call unsubAll before they let go.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "JchConnector.h"
#include "JchConnectorI.h"
#include "JchMasterOptions.h"
#include "JchPubber.h"
#include "JchRouter.h"
#include "JchSubFunctor.h"
#include "JchTypes.h"
#include "JprAsFunc.h"
#include "JprLog.h"
#include "JpsThread.h"

namespace jich {

template <class IdT>
class JchChannel : public JchRouter<JchChannel<IdT>, IdT>, public std::enable_shared_from_this<JchChannel<IdT>> {
public:
    using IdType = IdT;
    using Ptr = std::shared_ptr<JchChannel>;
    using MsgPtr = std::shared_ptr<const JchMsgI<IdT>>;
    using Pubber = JchPubber<JchChannel, 0>;
    using Subber = JchSubFunctor<JchChannel>;
    using ConnectorI = JchConnectorI<JchChannel>;
    using Monitor = typename ConnectorI::Monitor;
    using MonitorPtr = typename ConnectorI::MonitorPtr;
    using ThreadPtr = std::shared_ptr<jelvan::JpsThread>;

    // A channel of this process only.
    static Ptr createSolo(const char* name) { return Ptr(new JchChannel(name)); }

    // A channel whose connector listens on address:port. Throws the broken
    // invariant "cannot create CONNECTOR for Master CHANNEL '%s'.\n" when it
    // cannot listen there (port 0, a bad address, the port taken, ...).
    // options: the peer check, the gate and the limits (JchMasterOptions.h).
    static Ptr createMaster(const char* name, const ThreadPtr& thread, std::uint16_t port, const std::string& address,
                            const JchMasterOptions& options = JchMasterOptions()) {
        Ptr channel(new JchChannel(name));
        channel->initMaster(thread, port, address, options);
        return channel;
    }

    // A channel connected to host:port; empty when the connection failed.
    static Ptr createSlave(const char* name, const ThreadPtr& thread, const std::string& host, std::uint16_t port) {
        Ptr channel(new JchChannel(name));
        if (!channel->initSlave(thread, host, port)) {
            JLOG_DEBUG("unable to create Channel: no connector");
            return Ptr();
        }
        return channel;
    }

    static std::shared_ptr<Pubber> createPubber(const Ptr& rqChan) {
        JPR_FA(rqChan != 0, "NULL Channel Pointer.\n");
        return Pubber::create(rqChan);
    }
    static std::shared_ptr<Subber> createSubber(const Ptr& rqChan, const ThreadPtr& thread) {
        JPR_FA(rqChan != 0, "NULL Channel Pointer.\n");
        return Subber::create(rqChan, thread);
    }

    ~JchChannel() override = default;

    // Hands the monitor to the connector (on its thread): 0 queued, -1 no
    // connector or the post was refused. When the registration runs, the
    // monitor first hears of every connection open then (as opened).
    int regConnMonitor(const MonitorPtr& monitor) {
        if (!mqConnector) {
            JLOG_RETURN_ERROR("No connector found");
            return -1;
        }
        jelvan::JpcPost2WMF<std::function<void(ConnectorI*)>, ConnectorI> post(
            mqConnector->refThreadPtr(), [monitor](ConnectorI* c) { c->regConnMonitor(monitor); }, mqConnector);
        return post() == 0 ? 0 : -1;
    }

    // Writes the message to the one peer a received message came from (on
    // the connector's thread), not to every subscriber of its topic:
    // JERR_OK queued, JERR_NOT_FOUND when that peer is gone or not remote.
    JchStatus sendToOrigin(const JchOrigin<IdT>& to, const MsgPtr& msg) {
        if (!mqConnector || !to.isRemote()) return JERR_NOT_FOUND;
        std::weak_ptr<JchBridgeI<IdT>> bridge = to.bridge;
        if (bridge.expired()) return JERR_NOT_FOUND;
        const int r = mqConnector->refThreadPtr()->post([bridge, msg] {
            if (auto b = bridge.lock()) b->sendOutbMsg(msg);
        });
        return r == 0 ? JERR_OK : JERR_NOT_FOUND;
    }

    // Closes the connection of the peer at that endpoint (on the connector's
    // thread; the monitors then see it close): 0 queued, -1 no connector or
    // the post was refused. The front-end agent drops peers it does not serve.
    int closePeer(const JchTcpEndpoint& remote) {
        if (!mqConnector) {
            JLOG_RETURN_ERROR("No connector found");
            return -1;
        }
        jelvan::JpcPost2WMF<std::function<void(ConnectorI*)>, ConnectorI> post(
            mqConnector->refThreadPtr(), [remote](ConnectorI* c) { c->closePeer(remote); }, mqConnector);
        return post() == 0 ? 0 : -1;
    }

    // Lets this channel's publications through to the peer a received
    // message came from (a gated master's peer that proved itself). Any
    // thread; nothing for a local message or a peer that has gone.
    static void admitPeer(const JchOrigin<IdT>& who) {
        if (auto bridge = who.bridge.lock()) bridge->admit();
    }

    // The connections open now, on the connector's thread only (a slave
    // made on its own thread: the thread that made it).
    std::vector<JchPeerEnds> listPeers() const {
        return mqConnector ? mqConnector->listPeers() : std::vector<JchPeerEnds>();
    }

    // Bytes written to the peers that have not left yet (on the connector's
    // thread): an owner that ends its process waits until they have.
    std::size_t queuedBytes() const { return mqConnector ? mqConnector->queuedBytes() : 0; }

    // Called by the router under its lock: they only post to the connector.
    JchStatus propagateSubTopic(IdT topic) override {
        if (!mqConnector) return JERR_NOT_FOUND;
        jelvan::JpcPost2WMF<std::function<void(ConnectorI*)>, ConnectorI> post(
            mqConnector->refThreadPtr(), [topic](ConnectorI* c) { c->broadcastSubTopic(topic); }, mqConnector);
        post();
        return JERR_OK;
    }
    JchStatus propagateUnsubTopic(IdT topic) override {
        if (!mqConnector) return JERR_NOT_FOUND;
        jelvan::JpcPost2WMF<std::function<void(ConnectorI*)>, ConnectorI> post(
            mqConnector->refThreadPtr(), [topic](ConnectorI* c) { c->broadcastUnsubTopic(topic); }, mqConnector);
        post();
        return JERR_OK;
    }

    const std::string& getName() const { return mName; }
    bool hasConnector() const { return mqConnector != nullptr; }
    // The connector's status (ConnStatusType), 0 for a solo channel.
    int getConnectorStatus() const {
        auto connector = std::dynamic_pointer_cast<JchConnector<JchChannel>>(mqConnector);
        return connector ? connector->getStatus() : 0;
    }

private:
    explicit JchChannel(const char* name) : mName(name ? name : "") {}

    void initMaster(const ThreadPtr& thread, std::uint16_t port, const std::string& address,
                    const JchMasterOptions& options) {
        mqConnector = JchConnector<JchChannel>::createServer(this->weak_from_this(), thread, port, address, options);
        JPR_FA(mqConnector != 0, "cannot create CONNECTOR for Master CHANNEL '%s'.\n", mName);
    }
    bool initSlave(const ThreadPtr& thread, const std::string& host, std::uint16_t port) {
        mqConnector = JchConnector<JchChannel>::createClient(this->weak_from_this(), thread, host, port);
        if (!mqConnector) JLOG_WARNING("cannot create CONNECTOR for Slave CHANNEL '%s'.\n", mName);
        return mqConnector != nullptr;
    }

    // Destroyed first: the connector, then the name, then the router.
    std::string mName;
    std::shared_ptr<ConnectorI> mqConnector;
};

}  // namespace jich
