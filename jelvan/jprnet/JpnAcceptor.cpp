/*
 * Listens on one TCP endpoint and turns each connection into a JpnSocket reported through the
 * caller's callbacks. create builds the object and starts listening; do_Accept then keeps one
 * accept pending, and its completion stores the socket, reports it and calls do_Accept again. A
 * socket that closes comes back through closedSocket, which drops it from the table and passes the
 * news on. Handlers hold weak references to the acceptor, so its owner must keep the returned
 * pointer, and work advances while the io_context runs.
 */
#include "JpnAcceptor.h"

#include <chrono>
#include <exception>

#include <boost/asio/error.hpp>

namespace jelvan {

JpnAcceptor::Ptr JpnAcceptor::create(const Tcp::endpoint& endpoint, AcceptCB onAccept, JpnSocket::CloseCB onClose,
                                     JpnSocket::ReadCB onRead, const std::shared_ptr<boost::asio::io_context>& io,
                                     std::size_t readBufBytes) {
    if (!io) {
        JLOG_WARNING("cannot create I/O Service.");
        return Ptr();
    }
    Ptr p(new JpnAcceptor(io, std::move(onAccept), std::move(onClose), std::move(onRead), readBufBytes));
    // Set before do_listen, because do_Accept locks mSelf to build its handlers. It is a weak
    // reference: a strong one would keep the object alive for good.
    p->mSelf = p;
    // A listener that never accepts is no listener: the creator learns it.
    if (p->do_listen(endpoint)) return Ptr();
    return p;
}

JpnAcceptor::JpnAcceptor(const std::shared_ptr<boost::asio::io_context>& io, AcceptCB onAccept,
                         JpnSocket::CloseCB onClose, JpnSocket::ReadCB onRead, std::size_t readBufBytes)
    : mIo(io),
      mListener(*io),
      mAcceptCB(std::move(onAccept)),
      mCloseCB(std::move(onClose)),
      mReadCB(std::move(onRead)),
      mReadBufBytes(readBufBytes),
      mRetryTimer(*io) {}

// The error-code forms keep these calls from throwing in the destructor. A pending accept then
// completes as aborted and finds no acceptor to lock.
JpnAcceptor::~JpnAcceptor() {
    ErrorCode e;
    mRetryTimer.cancel(e);
    mListener.close(e);
    if (e) JLOG_WARNING("!!! %s (%d) !!!", e.message(), e.value());
}

JpnAcceptor::Tcp::endpoint JpnAcceptor::localEndpoint() const {
    ErrorCode e;
    return mListener.local_endpoint(e);
}

JpnAcceptor::ErrorCode JpnAcceptor::do_listen(const Tcp::endpoint& endpoint) {
    ErrorCode e;
    mListener.open(endpoint.protocol(), e);
    if (e) {
        JLOG_WARNING("TCP socket open(%d) error: %s (%d)", endpoint.port(), e.message(), e.value());
        return e;
    }
    // A restarted back end binds its port again at once.
    mListener.set_option(Tcp::acceptor::reuse_address(true), e);
    mListener.bind(endpoint, e);
    if (e) {
        JLOG_WARNING("TCP socket bind(%s:%d) error: %s (%d)", endpoint.address().to_string(), endpoint.port(),
                     e.message(), e.value());
        mListener.close();
        return e;
    }
    mListener.listen(kJpnListenBacklog, e);
    if (e) {
        JLOG_WARNING("TCP socket listen() error: %s(%d).", e.message(), e.value());
        mListener.close();
        return e;
    }
    JLOG_DEBUG("Plugin TCP socket listens on %s:%d.", endpoint.address().to_string(), endpoint.port());
    do_Accept();
    return e;
}

int JpnAcceptor::do_Accept() {
    Ptr self = mSelf.lock();
    JPR_FA(self, "internal error");
    if (!mListener.is_open()) return -1;
    // A strong reference would form a ring: acceptor, table, socket, close callback, acceptor.
    std::weak_ptr<JpnAcceptor> weakSelf = self;
    JpnSocket::CloseCB onClose = [weakSelf](const JpnSocket::ConstPtr& s) {
        Ptr a = weakSelf.lock();
        return a ? a->closedSocket(s) : -1;
    };
    JpnSocket::Ptr socket = JpnSocket::create(*mIo, mReadCB, onClose, mReadBufBytes);
    JPR_FA(socket, "out of memory");
    // The table does not hold the new socket yet, so the handler keeps it alive.
    socket->startAsyncAccept(mListener, [weakSelf, socket](const ErrorCode& e) {
        if (Ptr a = weakSelf.lock()) a->done_AsyncAccept(e, socket);
    });
    return 0;
}

int JpnAcceptor::done_AsyncAccept(const ErrorCode& error, const JpnSocket::Ptr& socket) {
    // An accept ended by cancelling or closing must not start another.
    if (error == boost::asio::error::operation_aborted || !mListener.is_open()) return -1;
    if (error == boost::asio::error::connection_aborted) {
        JLOG_WARNING("connection aborted; start a new accept.\n");
        do_Accept();
        return -1;
    }
    if (error) {
        JLOG_WARNING("Error accepting connection: %s (%d)\n", error.message(), error.value());
        // Out of descriptors or buffers: try again shortly rather than spin
        // or stop serving for good.
        std::weak_ptr<JpnAcceptor> weakSelf = mSelf;
        mRetryTimer.expires_after(std::chrono::milliseconds(kJpnAcceptRetryMs));
        // Cancelling the timer also calls this, with e set.
        mRetryTimer.async_wait([weakSelf](const ErrorCode& e) {
            if (e) return;
            if (Ptr a = weakSelf.lock()) a->do_Accept();
        });
        return -2;
    }
    // Stored before the accept callback, so that a close reported from inside it finds the entry.
    if (socket->do_AsyncRead() >= 0) mSockets[socket->getConnId()] = socket;
    int result = 0;
    try {
        if (mAcceptCB) mAcceptCB(socket);
    } catch (const std::exception& x) {
        JLOG_DEBUG("object not found; no open notification (%s)", x.what());
        result = -3;
    }
    // One connection's trouble never stops the listener.
    do_Accept();
    return result;
}

int JpnAcceptor::closedSocket(const JpnSocket::ConstPtr& socket) {
    if (!socket) return -1;
    try {
        const auto it = mSockets.find(socket->getConnId());
        // An unknown or already closed socket ends here, so a repeated report does not call
        // mCloseCB twice.
        if (it == mSockets.end()) return -1;
        // Keep it alive through the callback; the table lets go after.
        JpnSocket::Ptr keep = it->second;
        // Erased before the callback, so the entry is gone even if the callback throws.
        mSockets.erase(it);
        if (mCloseCB) mCloseCB(socket);
        return 0;
    } catch (const std::exception& x) {
        JLOG_DEBUG("object not found; no close notification (%s)", x.what());
        return -1;
    }
}

}  // namespace jelvan
