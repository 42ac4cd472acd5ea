// The TCP endpoint's acceptor and connection set-up over Boost.Asio.
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/socket_base.hpp>

#include <chrono>

#include "JioEoT.h"
#include "JioXportConstants.h"
#include "JprConfig.h"
#include "JprCrypto.h"
#include "JprLog.h"

namespace jelvan {

namespace asio = boost::asio;
using asio::ip::tcp;

// Runs the TCP side of the transport: it listens on one port from a range, keeps a connection
// waiting in accept, and opens outbound connections on request. Creation leads through do_listen()
// to do_sockAccept(), which puts a fresh socket into mqWaiting; pauseAccepting() does the same
// again after a delay. Outbound connections go into mConns, and the destructor closes whatever
// either still holds. Objects must be owned by a shared pointer, since the timer handler reaches
// the endpoint through a weak one.
JioEoT::Ptr JioEoT::create(const JpsThread::Ptr& thread, std::uint16_t minPort, std::uint16_t maxPort,
                           const std::weak_ptr<JioInbSink>& sink, const asio::ip::address_v4& bindAddr) {
    if (!thread) {
        JLOG_ERROR("NULL TCP worker thread");
        return {};
    }
    return create(thread->getIoServicePtr(), minPort, maxPort, sink, bindAddr);
}

JioEoT::Ptr JioEoT::create(const std::shared_ptr<IoService>& io, std::uint16_t minPort, std::uint16_t maxPort,
                           const std::weak_ptr<JioInbSink>& sink, const asio::ip::address_v4& bindAddr) {
    if (!io) {
        JLOG_ERROR("NULL TCP worker thread");
        return {};
    }
    Ptr eot = std::make_shared<JioEoT>(Key(), io, minPort, maxPort, sink, bindAddr);
    if (!eot) {
        JLOG_ERROR("error creating TCP transport object.");
        return {};
    }
    // A zero for either port means no listening: the endpoint is still returned and can connect
    // outwards. If listening was asked for and fails, the caller gets null.
    if (minPort != 0 && maxPort != 0) {
        const int r = eot->do_listen();
        if (r < 0) {
            JLOG_ERROR("error listening on TCP socket : %d", r);
            return {};
        }
    }
    return eot;
}

JioEoT::JioEoT(Key, const std::shared_ptr<IoService>& io, std::uint16_t minPort, std::uint16_t maxPort,
               const std::weak_ptr<JioInbSink>& sink, const asio::ip::address_v4& bindAddr)
    : mIo(io), mMinPort(minPort), mMaxPort(maxPort), mBindAddr(bindAddr), mwSink(sink), mAcceptPause(*io) {}

JioEoT::~JioEoT() {
    // Timer and acceptor go first, so no new accept is started while the connections are being
    // closed.
    mAcceptPause.cancel();
    if (mqAcceptor) {
        ErrorCode ignored;
        mqAcceptor->close(ignored);
    }
    if (mqWaiting) mqWaiting->do_syncClose();
    // Closed here rather than left to their destructors: each says goodbye once.
    const std::vector<JioTcpSock::Ptr> open(mConns.begin(), mConns.end());
    // The loop walks a copy that holds its own references, so a close callback that changes mConns
    // cannot upset the iteration or free a connection in the middle of its close.
    for (const auto& c : open) c->do_syncClose();
}

bool JioEoT::isListening() const { return mqAcceptor && mqAcceptor->is_open(); }

// Can be called again: an earlier acceptor is closed first. Returns 0 once an accept is waiting
// and a negative value on failure.
int JioEoT::do_listen() {
    if (mqAcceptor) {
        ErrorCode ignored;
        mqAcceptor->close(ignored);
        mqAcceptor.reset();
    }
    // Counts the ports with both ends included: 5000 to 5009 gives 10. It is done in int, so a
    // maximum below the minimum yields zero or less and is refused below.
    const int delta = static_cast<int>(mMaxPort) - static_cast<int>(mMinPort) + 1;
    if (delta < 1) {
        JLOG_WARNING("listen port mis-configuration: max=%d < min=%d.\n", mMaxPort, mMinPort);
        return -1;
    }
    // With 10 ports from 5000, a random 27 gives offset 7 and port 5007. The cast to unsigned
    // keeps the offset from being negative.
    const auto port = static_cast<std::uint16_t>(mMinPort + static_cast<unsigned>(getRandomNumber()) % static_cast<unsigned>(delta));
    try {
        // The acceptor stays local until all steps have succeeded, so a failure leaves mqAcceptor
        // null rather than half set up.
        auto acceptor = std::make_unique<tcp::acceptor>(*mIo);
        ErrorCode ec;
        acceptor->open(tcp::v4(), ec);
        // Each step runs only while ec is clear, so the first error is the one reported. Address
        // reuse has to be set before the bind to have an effect on it.
        if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor->bind(tcp::endpoint(mBindAddr, port), ec);
        if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            JLOG_WARNING("got system error when opening TCP acceptor: %s (%d, %d)", ec.message(), ec.value(), port);
            return -2;
        }
        mqAcceptor = std::move(acceptor);
    } catch (const std::exception& e) {
        JLOG_WARNING("got exception when opening TCP acceptor: %s", e.what());
        return -3;
    }
    mListenPort = port;
    JLOG_DEBUG("PIF TCP socket listens on port %d.\n", port);
    if (JprConfig::isInitialized()) {
        JprConfig::replaceMyListenPort(static_cast<int>(kJioTypeTcp), port);
        if (!JprConfig::getMyPhyAddrQs()) JLOG_ERROR("No local listen endpoint found\n");
    }
    if (!mqAcceptor) {
        JLOG_WARNING("No TCP port available between %d and %d", mMinPort, mMaxPort);
        return -4;
    }
    return do_sockAccept();
}

int JioEoT::do_sockAccept() {
    if (!mqAcceptor) {
        JLOG_WARNING("null acceptor");
        return -1;
    }
    // This replaces the reference in mqWaiting, so a connection that was just accepted needs
    // another owner before the next accept starts.
    mqWaiting = JioTcpSock::createAndAccept(*mqAcceptor, acceptCb(), recvCb(), closeCb(), firstMsgDeadlineMs());
    if (!mqWaiting) {
        JLOG_WARNING("accept error: null socket");
        return -2;
    }
    return 0;
}

void JioEoT::pauseAccepting() {
    // Setting a new expiry cancels a wait still pending, whose handler then returns on its error;
    // repeated calls therefore lead to one accept, not several.
    mAcceptPause.expires_after(std::chrono::milliseconds(kJioTcpAcceptPauseMs));
    // A weak reference, so a running pause does not keep the endpoint alive.
    const std::weak_ptr<JioEoT> weak = weak_from_this();
    mAcceptPause.async_wait([weak](const ErrorCode& error) {
        if (error) return;
        if (const Ptr self = weak.lock()) self->do_sockAccept();
    });
}

MruaFuncRetType JioEoT::sock_connectAndSend(const TcpEndpoint& peer, const JioMsg::ConstPtr& msg) {
    const JioTcpSock::Ptr conn = JioTcpSock::createAndConnect(*mIo, peer, connectCb(), recvCb(), closeCb());
    if (!conn) {
        JLOG_WARNING("cannot create socket to %s:%d", peer.address().to_string(), peer.port());
        return MRUA_TCP_CONN_FAILED;
    }
    // A second connection to the same peer is logged here, not refused.
    if (mConns.get<PEERADDR>().count(peer) != 0) JLOG_ERROR("multiple Socket w/ same peer Addr: %s", to_string(peer));
    if (!mConns.insert(conn).second) JLOG_ERROR("race condition for TCP Socket search");
    // The connect has only been started at this point; JioTcpSock holds messages sent meanwhile
    // and writes them once it is connected.
    return do_sockSend(conn, msg);
}

}  // namespace jelvan
