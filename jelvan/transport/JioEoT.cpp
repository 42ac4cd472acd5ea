// The TCP endpoint's decisions: which connections a message goes on, what
// each connection event means for the table, and the bound on accepted
// connections. The socket side is platform/JioEoT_linux.cpp.
#include "JioEoT.h"

#include <atomic>

#include "JioEndpoint.h"
#include "JioXportConstants.h"
#include "JprLog.h"
#include "detail/JioLogText.h"

namespace jelvan {

namespace {

// Shared by all endpoints of the process, and atomic so that they can be changed while connections
// are being served.
std::atomic<unsigned> sFirstMsgDeadlineMs{kJioTcpFirstMsgDeadlineMs};
std::atomic<std::size_t> sMaxInbound{kJioTcpMaxInbound};

bool isAborted(const boost::system::error_code& e) {
    return e == boost::asio::error::connection_aborted || e == boost::asio::error::not_connected;
}

bool isOutOfDescriptors(const boost::system::error_code& e) {
    return e == boost::system::errc::too_many_files_open ||
           e == boost::system::errc::too_many_files_open_in_system;
}

}  // namespace

// Zero puts the default back, here and in setMaxInbound; neither limit can be switched off with
// it.
void JioEoT::setFirstMsgDeadlineMs(unsigned ms) { sFirstMsgDeadlineMs = ms ? ms : kJioTcpFirstMsgDeadlineMs; }
void JioEoT::setMaxInbound(std::size_t n) { sMaxInbound = n ? n : kJioTcpMaxInbound; }
unsigned JioEoT::firstMsgDeadlineMs() { return sFirstMsgDeadlineMs.load(); }

// Counted afresh by walking the table, so there is no separate counter to keep in step with
// inserts and erases.
std::size_t JioEoT::inboundCount() const {
    std::size_t n = 0;
    for (const auto& c : mConns.get<ORDER>()) n += c->isInbound() ? 1 : 0;
    return n;
}

// Checks the address, then leaves a peer without a connection to sock_connectAndSend, or sends on
// each connection the table holds for that peer. One accepted send is enough for MRUA_SENT: of two
// connections, one may fail and the message still counts as sent.
MruaFuncRetType JioEoT::send2wire(const JioAddr::Ptr& addr, const JioMsg::ConstPtr& msg) {
    if (!addr) {
        JLOG_ERROR("Address type not supported (dynamic pointer cast error?)");
        return MRUA_TYPE_UNSUPPORTED;
    }
    if (addr->type() != kJioTypeTcp) {
        JLOG_ERROR("wrong Endpoint type: 0x%08x (%s)", addr->type(), addr->toString());
        return MRUA_TYPE_UNSUPPORTED;
    }
    const auto* ep = dynamic_cast<const JioTcpEndpoint*>(addr.get());
    if (ep == nullptr) {
        JLOG_ERROR("Endpoint type cast error: %s", addr->toString());
        return MRUA_NOT_ENDPOINT;
    }
    if (!ep->refAsioEndpoint()) {
        JLOG_ERROR("No peer TCP endpoint found: %s", addr->toString());
        return MRUA_NOT_ENDPOINT;
    }
    if (!msg) return MRUA_NOT_ENDPOINT;
    const TcpEndpoint& peer = *ep->refAsioEndpoint();
    const auto range = mConns.get<PEERADDR>().equal_range(peer);
    if (range.first == range.second) return sock_connectAndSend(peer, msg);
    // A send may close a connection (and so change the table): work on a copy.
    const std::vector<JioTcpSock::Ptr> conns(range.first, range.second);
    bool any = false;
    // The send stands left of the ||, so it runs for each connection; the other way round, the
    // first success would skip the rest.
    for (const auto& c : conns) any = do_sockSend(c, msg) == MRUA_SENT || any;
    return any ? MRUA_SENT : MRUA_TCP_NO_CONN;
}

// MRUA_SENT means only that the connection took the buffers. A later failure reaches
// done_sockSend, which cannot change the result already returned.
MruaFuncRetType JioEoT::do_sockSend(const JioTcpSock::Ptr& conn, const JioMsg::ConstPtr& msg) {
    const JioMsg::BufListPtr bufs = msg->getOutbAsBufsPtr();
    if (!bufs) {
        JLOG_ERROR("cannot create outbound buffer to: %s", conn->to_string());
        return MRUA_NO_OUTB_BUFS;
    }
    // The callback holds the endpoint weakly, so a pending send does not keep it alive, but holds
    // msg itself because the warning names its HITs.
    const std::weak_ptr<JioEoT> weak = weak_from_this();
    const int r = conn->asyncSend(
        bufs, [weak, msg](const JioTcpSock::Ptr& c, const ErrorCode& error, std::size_t bytes) {
            return weak.expired() ? 0 : done_sockSend(c, error, bytes, msg);
        });
    return r >= 0 ? MRUA_SENT : MRUA_TCP_NO_CONN;
}

int JioEoT::done_sockSend(const JioTcpSock::Ptr& conn, const ErrorCode& error, std::size_t, const JioMsg::ConstPtr& msg) {
    if (!error) return 0;
    if (error == boost::asio::error::eof) return -1;
    JLOG_WARNING("TCP Error: %s (%d): from HIT:%s to HIT:%s (%s)", error.message(), error.value(),
                 jio_detail::hitText(msg->refSndrHITPtr()), jio_detail::hitText(msg->refRcvrHITPtr()),
                 conn->to_string());
    return 0;
}

// As in the three makers below, the callback locks the endpoint for the length of the call and
// answers 0 once it is gone. The endpoint must already be owned by a shared_ptr here; in its
// constructor weak_from_this is still empty, and the callback would ignore each event.
JioTcpSock::OpenCb JioEoT::acceptCb() {
    const std::weak_ptr<JioEoT> weak = weak_from_this();
    return [weak](const JioTcpSock::Ptr& c, const ErrorCode& e) {
        const Ptr self = weak.lock();
        return self ? self->done_sockAccept(c, e) : 0;
    };
}

JioTcpSock::OpenCb JioEoT::connectCb() {
    const std::weak_ptr<JioEoT> weak = weak_from_this();
    return [weak](const JioTcpSock::Ptr& c, const ErrorCode& e) {
        const Ptr self = weak.lock();
        return self ? self->done_sockConnect(c, e) : 0;
    };
}

JioTcpSock::RecvCb JioEoT::recvCb() {
    const std::weak_ptr<JioEoT> weak = weak_from_this();
    return [weak](const JioTcpSock::Ptr& c, const JioBytesPtr& body) {
        const Ptr self = weak.lock();
        return self ? self->done_sockRecv(c, body) : 0;
    };
}

JioTcpSock::CloseCb JioEoT::closeCb() {
    const std::weak_ptr<JioEoT> weak = weak_from_this();
    return [weak](const JioTcpSock::Ptr& c, const ErrorCode& e) {
        const Ptr self = weak.lock();
        return self ? self->done_sockClose(c, e) : 0;
    };
}

// Judges one finished accept and decides whether the next one starts. Accepting goes on after an
// aborted, refused, duplicate or admitted connection; it is left to pauseAccepting when
// descriptors run out, and is not restarted here after other errors.
int JioEoT::done_sockAccept(const JioTcpSock::Ptr& conn, const ErrorCode& error) {
    if (!mqAcceptor) {
        JLOG_WARNING("null acceptor");
        return -1;
    }
    if (isAborted(error)) {
        JLOG_DROP(JLL_WARNING, std::string(), "connection aborted; start a new accept.\n");
        do_sockAccept();
        return 0;
    }
    // Another accept at once would most likely meet the same shortage, so none is started here.
    if (isOutOfDescriptors(error)) {
        JLOG_WARNING("out of descriptors accepting TCP connections: %s (%d); pausing %d ms", error.message(),
                     error.value(), kJioTcpAcceptPauseMs);
        pauseAccepting();
        return -1;
    }
    if (error) {
        JLOG_WARNING("error accepting connection: %s (%d). stop TCP operation.", error.message(), error.value());
        return -1;
    }
    // Only logged: the connection goes on to the limit and the insert below, and send2wire can
    // serve several connections to one peer.
    if (mConns.get<PEERADDR>().count(conn->refPeerAsioEndpt()) != 0) {
        JLOG_DROP(JLL_ERROR, to_string(conn->refPeerAsioEndpt()), "multiple Socket with same peer Addr: %s",
                  to_string(conn->refPeerAsioEndpt()));
    }
    // With a limit of 3 and 3 accepted connections, a fourth gets in only if one of them has
    // delivered nothing yet and is closed for it; otherwise the newcomer is refused.
    if (inboundCount() >= sMaxInbound.load() && !evictOldestSilent()) {
        JLOG_DROP(JLL_WARNING, to_string(conn->refPeerAsioEndpt()), "%d accepted TCP connections, all active; refusing %s",
                  inboundCount(), conn->to_string());
        do_sockAccept();
        return -1;
    }
    // Inserted before the next accept starts, so that the next connection is counted against a
    // table that already holds this one.
    const bool inserted = mConns.insert(conn).second;
    do_sockAccept();
    if (!inserted) {
        JLOG_DROP(JLL_ERROR, to_string(conn->refPeerAsioEndpt()),
                  "duplicated connection to same listen port; drop new connection: %s", conn->to_string());
        return -1;
    }
    return 0;
}

// Takes the first match in ORDER. Connections opened from this side, and accepted ones that have
// delivered, are passed over; false means there was nothing to close.
bool JioEoT::evictOldestSilent() {
    for (const auto& c : mConns.get<ORDER>()) {
        if (c->isInbound() && !c->hasDelivered()) {
            // A copy of the pointer, because closing may erase the table entry c refers to.
            // Returning right after the close also keeps the loop from stepping through a changed
            // table.
            const JioTcpSock::Ptr victim = c;
            JLOG_DROP(JLL_NOTICE, to_string(victim->refPeerAsioEndpt()),
                      "%d accepted TCP connections: closing the oldest silent one, %s", inboundCount(), victim->to_string());
            victim->do_syncClose();
            return true;
        }
    }
    return false;
}

int JioEoT::done_sockConnect(const JioTcpSock::Ptr& conn, const ErrorCode& error) {
    if (!error) return 0;
    JLOG_WARNING("cannot create TCP socket with %s", conn->to_string());
    return -1;
}

int JioEoT::done_sockRecv(const JioTcpSock::Ptr& conn, const JioBytesPtr& body) {
    // The sink is held weakly and may be gone before the endpoint; the lock keeps it alive until
    // handleInbMsg returns.
    const std::shared_ptr<JioInbSink> sink = mwSink.lock();
    if (!sink) {
        JLOG_ERROR("router object is not found");
        return -1;
    }
    sink->handleInbMsg(body, body->size(), conn->getPeerJioEndptPtr());
    return 0;
}

int JioEoT::done_sockClose(const JioTcpSock::Ptr& conn, const ErrorCode&) {
    // Erased by object id, since a peer address may belong to several connections. One entry is
    // the normal count; none is an error only for a connection opened from this side.
    const std::size_t n = mConns.get<OBJID>().erase(conn->getObjId());
    // An accepted connection that was never admitted (failed or refused) is not in the table.
    if (n > 1 || (n == 0 && !conn->isInbound())) JLOG_ERROR("mismatched Socket list: %d (%s)", n, conn->to_string());
    return 0;
}

}  // namespace jelvan
