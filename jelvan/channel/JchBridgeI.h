#pragma once
// What system messages and the connector see of a bridge (one TCP peer of a
// channel). Every operation runs on the connector's thread.
#include <cstddef>
#include <memory>

#include "JprMgmtSocket.h"

namespace jich {

template <class IdT>
class JchMsgI;

template <class IdT>
class JchBridgeI {
public:
    using MsgPtr = std::shared_ptr<const JchMsgI<IdT>>;

    virtual ~JchBridgeI() = default;

    // Writes the message to the peer.
    virtual void sendOutbMsg(const MsgPtr& msg) = 0;
    // The peer wants (no longer wants) the messages of a topic.
    virtual void recvInbSysRSub(IdT topic) = 0;
    virtual void recvInbSysRUnsub(IdT topic) = 0;
    virtual JchTcpEndpoint getLocalEndpt() const = 0;
    virtual JchTcpEndpoint getRemoteEndpt() const = 0;

    // Bookkeeping of what this side told the peer: a withdrawal goes only to
    // a peer that was told of the topic, so no peer ever receives the
    // withdrawal of a topic it never received. markAnnounced returns whether
    // the topic is new for this peer; markWithdrawn whether it was announced.
    virtual bool markAnnounced(IdT topic) = 0;
    virtual bool markWithdrawn(IdT topic) = 0;

    // Closes the connection; the pending read then ends the bridge.
    virtual void closeConnection() = 0;

    // Lets the channel's publications through to the peer (a gated master's
    // peer that proved itself). Any thread.
    virtual void admit() = 0;
    virtual bool isAdmitted() const = 0;

    // Bytes written to the peer that have not left yet.
    virtual std::size_t queuedBytes() const = 0;
};

}  // namespace jich
