#pragma once
// A bridge makes the peer at the other end of one connection a member of the
// local channel. Inbound, it reads the peer's messages one after the other:
// user messages are routed in as coming from a remote member, remote
// subscribe and unsubscribe make the bridge (un)subscribe topics in the
// router. Outbound, the router hands it every local message of those topics
// and it writes them to the peer. When the connection ends, or the peer
// breaks the protocol, the bridge withdraws its subscriptions and asks the
// connector to remove it.
//
// A bridge of a gated master (JchMasterOptions::gatePublications) passes the
// router's messages to its peer only once the peer is admitted; what is sent
// to it as an answer (sendOutbMsg) always goes.
//
// Everything but postMsg and admit runs on the connector's thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>

#include <boost/asio/error.hpp>

#include "JchBridgeI.h"
#include "JchConnectorI.h"
#include "JchConstants.h"
#include "JchLog.h"
#include "JchMsg.h"
#include "JchSubber.h"
#include "JchTypes.h"
#include "JprLog.h"
#include "JprMgmtConn.h"

namespace jich {

template <class ChanT>
class JchBridge : public JchBridgeI<typename ChanT::IdType>,
                  public JchSubber<ChanT, 0>,
                  public std::enable_shared_from_this<JchBridge<ChanT>> {
public:
    using IdType = typename ChanT::IdType;
    using Ptr = std::shared_ptr<JchBridge>;
    using MsgPtr = std::shared_ptr<const JchMsgI<IdType>>;
    using Conn = JprMgmtConn<IdType>;
    using ConnPtr = std::shared_ptr<Conn>;
    using ConnectorIPtr = std::shared_ptr<JchConnectorI<ChanT>>;

    // Starts reading at once when there is a connection. admitted false:
    // publications wait for admit().
    static Ptr create(const ConnectorIPtr& connector, const ConnPtr& conn, bool admitted = true) {
        Ptr bridge(new JchBridge(connector, conn));
        bridge->mAdmitted.store(admitted);
        if (conn) {
            // Kept for the monitors: a closed socket can no longer tell.
            bridge->mLocal = conn->getLocalEndpt();
            bridge->mRemote = conn->getRemoteEndpt();
            bridge->mSelf = bridge;
            bridge->do_recv_Msg();
        }
        return bridge;
    }

    ~JchBridge() override {
        if (mConn) mConn->close();
    }

    // On the routing thread, under the router's lock: no I/O here.
    JchStatus postMsg(const MsgPtr& msg) const override {
        // A peer that is not admitted yet hears no publications.
        if (!mAdmitted.load()) return JERR_OK;
        std::weak_ptr<JchBridge> weak = mSelf;
        mThread->post([weak, msg] { send_OutbMsg(weak, msg); });
        return JERR_OK;
    }
    MemberType getMemberTypeAsSubber() const override { return MEMBER_REMOTE; }

    static void send_OutbMsg(const std::weak_ptr<JchBridge>& weak, const MsgPtr& msg) {
        if (Ptr bridge = weak.lock()) {
            bridge->sendOutbMsg(msg);
        } else {
            JLOG_DEBUG("Bridge is already removed");
        }
    }

    void sendOutbMsg(const MsgPtr& msg) override {
        if (mConn) mConn->startAsyncWrite(msg);
    }

    void recvInbSysRSub(IdType topic) override {
        if (mClosing) return;
        if (mRemoteTopics.count(topic) != 0) {
            report(jelvan::JLL_DEBUG, jelvan::JprFmt("Topic (%d) is already subscribed remotely.\n", topic).str());
            return;
        }
        if (mRemoteTopics.size() >= kJchMaxRemoteTopics) {
            report(jelvan::JLL_WARNING, jelvan::JprFmt("peer %s subscribes more than %d topics; closing connection",
                                                        endpointText(), kJchMaxRemoteTopics)
                                             .str());
            mClosing = true;
            return;
        }
        std::shared_ptr<ChanT> channel = lockChannel();
        if (!channel) return;
        mRemoteTopics.insert(topic);
        channel->subscribeMsg(topic, SCOPE_LOCAL, asSubber());
    }

    void recvInbSysRUnsub(IdType topic) override {
        if (mClosing) return;
        if (mRemoteTopics.erase(topic) == 0) {
            // Only a misbehaving peer withdraws what it never subscribed.
            reportBroken(
                jelvan::JprFmt("error unsubscribe remotely: Topic (%d) is not subscribed remotely.\n", topic).str());
            mClosing = true;
            return;
        }
        if (std::shared_ptr<ChanT> channel = lockChannel()) channel->unsubscribeMsg(topic, asSubber());
    }

    // The connection's endpoints as they were when the bridge was made.
    JchTcpEndpoint getLocalEndpt() const override { return mLocal; }
    JchTcpEndpoint getRemoteEndpt() const override { return mRemote; }

    void admit() override { mAdmitted.store(true); }
    std::size_t queuedBytes() const override { return mConn ? mConn->queuedBytes() : 0; }
    bool isAdmitted() const override { return mAdmitted.load(); }

    bool markAnnounced(IdType topic) override { return mAnnounced.insert(topic).second; }
    bool markWithdrawn(IdType topic) override { return mAnnounced.erase(topic) != 0; }
    void closeConnection() override {
        if (mConn) mConn->close();
    }

    const std::set<IdType>& refRemoteTopics() const { return mRemoteTopics; }

private:
    JchBridge(const ConnectorIPtr& connector, const ConnPtr& conn)
        : mConnector(connector), mThread(connector ? connector->refThreadPtr() : nullptr), mConn(conn) {}

    std::shared_ptr<ChanT> lockChannel() const {
        ConnectorIPtr connector = mConnector.lock();
        return connector ? connector->lockChannel() : std::shared_ptr<ChanT>();
    }
    std::shared_ptr<JchSubber<ChanT, 0>> asSubber() { return this->shared_from_this(); }
    // Lines about the peer's input go through the master's limit.
    void report(jelvan::JpcLogLevel level, const std::string& text) {
        if (mConn) {
            mConn->reportInput(level, text);
        } else {
            JPR_LOG(level, "%s", text);
        }
    }
    void reportBroken(const std::string& text) {
        if (mConn) {
            mConn->reportBroken(text, __FILE__, __LINE__);
        } else {
            JCH_LOG_BROKEN("%s", text);
        }
    }
    std::string endpointText() const {
        const JchTcpEndpoint ep = getRemoteEndpt();
        return ep.address().to_string() + ":" + std::to_string(ep.port());
    }

    void do_recv_Msg() {
        std::weak_ptr<JchBridge> weak = mSelf;
        mConn->startAsyncRead([weak](const JchErrorCode& ec, std::size_t bytes, const MsgPtr& msg) {
            done_recv_Msg(ec, bytes, msg, weak);
        });
    }

    static void done_recv_Msg(const JchErrorCode& ec, std::size_t, const MsgPtr& msg,
                              const std::weak_ptr<JchBridge>& weak) {
        Ptr self = weak.lock();
        if (!self || self->mDead) return;
        if (!ec) {
            self->process_inbMsg(msg);
            if (self->mClosing) {
                self->suicide();
            } else {
                self->do_recv_Msg();
            }
            return;
        }
        // The end of the stream, our own close and a reset (ECONNRESET, the
        // peer process went away) end the connection quietly; the errors the
        // connection raises itself were logged with their reason there.
        if (ec != boost::asio::error::eof && ec != boost::asio::error::operation_aborted &&
            ec != boost::asio::error::connection_reset && !jchIsOwnCloseReason(ec)) {
            self->report(jelvan::JLL_ERROR,
                         jelvan::JprFmt("TODO: error handling for '%s' (%d).\n", ec.message(), ec.value()).str());
        }
        self->suicide();
    }

    void process_inbMsg(const MsgPtr& msg) {
        const IdType topic = msg->refTopic();
        if (topic == 0) {
            // The default topic is reserved for system messages.
            auto sys = std::dynamic_pointer_cast<const JchMsgSys<IdType>>(msg);
            if (!sys) {
                reportBroken("Internal error: default MsgTopic value does NOT represent system msg type.\n");
                mClosing = true;
                return;
            }
            sys->inboundDispatch(*this);
            return;
        }
        // From a remote member, scope local: it reaches local subscribers only.
        // They learn which peer sent it, so they can answer that peer alone.
        msg->setOrigin(JchOrigin<IdType>{std::weak_ptr<JchBridgeI<IdType>>(this->shared_from_this()), getRemoteEndpt()});
        if (std::shared_ptr<ChanT> channel = lockChannel()) channel->routeMsg(msg, MEMBER_REMOTE, SCOPE_LOCAL);
    }

    void suicide() {
        if (mDead) return;
        mDead = true;
        Ptr keep = mSelf.lock();
        if (std::shared_ptr<ChanT> channel = lockChannel()) {
            for (const IdType topic : mRemoteTopics) channel->unsubscribeMsg(topic, asSubber());
        }
        mRemoteTopics.clear();
        if (ConnectorIPtr connector = mConnector.lock()) connector->deleteBridge(keep);
    }

    std::weak_ptr<JchConnectorI<ChanT>> mConnector;
    std::shared_ptr<jelvan::JpsThread> mThread;  // the connector's thread
    ConnPtr mConn;
    std::set<IdType> mRemoteTopics;  // topics the peer subscribed through us
    std::set<IdType> mAnnounced;     // topics we announced to the peer
    JchTcpEndpoint mLocal;
    JchTcpEndpoint mRemote;
    std::weak_ptr<JchBridge> mSelf;
    std::atomic<bool> mAdmitted{true};  // publications pass to the peer
    bool mClosing = false;  // the peer broke the protocol: close after this message
    bool mDead = false;     // suicide has run
};

}  // namespace jich
