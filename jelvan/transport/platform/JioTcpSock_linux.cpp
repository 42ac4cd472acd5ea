// One overlay TCP connection over a Boost.Asio stream socket.
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <vector>

#include "JioEndpoint.h"
#include "JioTcpSock.h"
#include "JioXportConstants.h"
#include "JprLog.h"

namespace jelvan {

namespace asio = boost::asio;
using asio::ip::tcp;

// Carries length-prefixed messages over one TCP stream, accepted or connected, with mState
// deciding what each step may do. Once open, the connection asks its owner through mOnOpen and
// then keeps one read going, whose bytes pass through the framer to mOnRecv. Sends queue in
// mWrites, or in mHeld while connecting, and leave in one gathered write at a time. Failures and
// refusals end in do_syncClose(), which reports to the owner. No lock guards the state or queues,
// so calls and completions must not overlap.
std::string to_string(const tcp::endpoint& ep) {
    std::ostringstream os;
    os << "tcp:" << ep.address().to_string() << ":" << ep.port();
    return os.str();
}

std::string to_string(const JioTcpSock& sock) { return sock.to_string(); }

JioTcpSock::JioTcpSock(Key, IoService& io, const TcpEndpoint& peer, const OpenCb& onOpen, const RecvCb& onRecv,
                       const CloseCb& onClose, bool inbound, unsigned firstMsgDeadlineMs)
    : mSocket(io),
      mDeadline(io),
      mOnOpen(onOpen),
      mOnRecv(onRecv),
      mOnClose(onClose),
      mInbound(inbound),
      mFirstMsgDeadlineMs(firstMsgDeadlineMs) {
    setPeer(peer);
}

JioTcpSock::~JioTcpSock() {
    // The owner has to close first: shared_from_this() no longer works in a destructor, so
    // do_syncClose() and its callback cannot run from here.
    if (mState != ST_CLOSED) JLOG_ERROR("User must close socket before deleting it. (%s)", to_string());
    // Closed before the buffers go, so no operation can still use them.
    ErrorCode ignored;
    mSocket.close(ignored);
    mDeadline.cancel();
}

// Keeps the endpoint and the shared address object built from it in step; change the peer only
// through here.
void JioTcpSock::setPeer(const TcpEndpoint& peer) {
    mPeer = peer;
    mqPeerAddr = JioTcpEndpoint::create(std::make_shared<TcpEndpoint>(peer));
}

void JioTcpSock::setState(State s) {
    // Closed is final for the failure states. An open callback may close the connection and also
    // return a negative value; without this line the state would leave ST_CLOSED and the close
    // callback would run twice.
    if (mState == ST_CLOSED && (s == ST_ACCEPT_FAILED || s == ST_CONNECT_FAILED || s == ST_REFUSED)) return;
    mState = s;
}

JioTcpSock::Ptr JioTcpSock::createAndAccept(tcp::acceptor& acceptor, const OpenCb& onAccept, const RecvCb& onRecv,
                                            const CloseCb& onClose, unsigned firstMsgDeadlineMs) {
    // The cast is unchecked, so the acceptor must run on an IoService.
    auto& io = static_cast<IoService&>(acceptor.get_executor().context());
    Ptr conn = std::make_shared<JioTcpSock>(Key(), io, TcpEndpoint(asio::ip::address_v4::any(), 0), onAccept,
                                            onRecv, onClose, true, firstMsgDeadlineMs);
    // Started here and not in the constructor, because shared_from_this() needs the shared pointer
    // to exist already.
    conn->startAccept(acceptor);
    return conn;
}

JioTcpSock::Ptr JioTcpSock::createAndConnect(IoService& io, const TcpEndpoint& peer, const OpenCb& onConnect,
                                             const RecvCb& onRecv, const CloseCb& onClose) {
    Ptr conn = std::make_shared<JioTcpSock>(Key(), io, peer, onConnect, onRecv, onClose, false, 0);
    conn->startConnect();
    return conn;
}

void JioTcpSock::startAccept(tcp::acceptor& acceptor) {
    mState = ST_ACCEPTING;
    // The accept op fills this socket: the connection stays alive until it completes.
    Ptr self = shared_from_this();
    acceptor.async_accept(mSocket, mAcceptedFrom, [self](const ErrorCode& error) { self->done_Accept(error); });
}

void JioTcpSock::startConnect() {
    mState = ST_CONNECTING;
    // Unlike the accept, a pending connect does not keep the object alive: if the owner lets go,
    // the completion finds nothing and does nothing.
    const std::weak_ptr<JioTcpSock> weak = weak_from_this();
    mSocket.async_connect(mPeer, [weak](const ErrorCode& error) {
        if (const Ptr self = weak.lock()) self->done_Connect(error);
    });
}

void JioTcpSock::done_Accept(const ErrorCode& error) {
    // A connection closed while its accept was pending has already told its owner through the
    // close callback, so the open callback is skipped.
    if (mState == ST_CLOSED || mState == ST_CLOSING) return;
    ErrorCode result = error;
    if (error) {
        JLOG_DROP(JLL_WARNING, jelvan::to_string(mAcceptedFrom), "socket accept error: %s (%d)", error.message(),
                  error.value());
        setState(ST_ACCEPT_FAILED);
    } else {
        ErrorCode ec;
        const TcpEndpoint remote = mSocket.remote_endpoint(ec);
        if (ec) {
            JLOG_DROP(JLL_WARNING, jelvan::to_string(mAcceptedFrom), "error getting remote endpoint: %s (%d) peer: %s:%d",
                      ec.message(), ec.value(), mAcceptedFrom.address().to_string(), mAcceptedFrom.port());
            // Gone before we saw it: the owner starts the next accept.
            result = asio::error::not_connected;
            setState(ST_ACCEPT_FAILED);
        } else {
            if (remote != mAcceptedFrom) {
                JLOG_DROP(JLL_ERROR, jelvan::to_string(remote), "mismatched peer address: %s vs %s",
                          jelvan::to_string(mAcceptedFrom), jelvan::to_string(remote));
            }
            setPeer(remote);
            mState = ST_CONNECTED;
        }
    }
    const Ptr self = shared_from_this();
    // Called for failures as well, with the error in result. A negative return refuses the
    // connection, which is then closed below.
    if (mOnOpen && mOnOpen(self, result) < 0) setState(ST_REFUSED);
    if (!mWrites.empty() || !mHeld.empty()) {
        JLOG_ERROR("non-empty Send-Op queues (%d, %s)", mWrites.size() + mHeld.size(), to_string());
    }
    // The state is read again because the callback may have closed the connection itself, in which
    // case no second close is needed.
    if (mState != ST_CONNECTED) {
        if (mState != ST_CLOSED) {
            JLOG_DROP(JLL_WARNING, jelvan::to_string(mPeer), "socket accept error: closing socket (%s)", to_string());
            do_syncClose();
        }
        return;
    }
    // Armed only once the owner has taken the connection, so the time allowed for the first
    // message starts here.
    armFirstMsgDeadline();
    do_asyncRecv();
}

void JioTcpSock::done_Connect(const ErrorCode& error) {
    if (mState == ST_CLOSED || mState == ST_CLOSING) return;
    if (error) {
        JLOG_WARNING("socket connect error: %s (%d)", error.message(), error.value());
        setState(ST_CONNECT_FAILED);
    } else {
        mState = ST_CONNECTED;
    }
    const Ptr self = shared_from_this();
    if (mOnOpen && mOnOpen(self, error) < 0) setState(ST_REFUSED);
    if (mState == ST_CONNECTED) {
        // Held messages keep their order but follow any that the open callback sent itself, as
        // those went straight into mWrites.
        std::deque<Pending> held;
        held.swap(mHeld);
        for (Pending& p : held) mWrites.push_back(std::move(p));
        // If the open callback already started a write, mInFlight is not zero; the held messages
        // then wait for done_Send() to start the next one.
        if (!mWrites.empty() && mInFlight == 0) startWrite();
        do_asyncRecv();
        return;
    }
    if (mState != ST_CLOSED) {
        JLOG_WARNING("socket connect error: close socket (%s)", to_string());
        do_syncClose();
    }
}

// Returns 1 when queued on an open connection, 0 when held for the connect, -1 when not connected
// and -2 when the message cannot be framed. In the two negative cases onSent runs before the call
// returns.
int JioTcpSock::asyncSend(const JioMsg::BufListPtr& bufs, const SendCb& onSent) {
    std::size_t total = kJioTcpHeaderBytes;
    if (bufs) {
        for (const auto& b : *bufs) total += b.size();
    }
    const Ptr self = shared_from_this();
    if (!bufs || total > kJioTcpMaxFrameBytes) {
        JLOG_ERROR("socket send error: message of %d bytes cannot be framed (%s)", total, to_string());
        if (onSent) onSent(self, asio::error::message_size, 0);
        return -2;
    }
    // The length is big-endian and counts the header too: a total of 302 is 0x012E and goes out as
    // 01 2E. The size check above must keep it within 16 bits.
    Pending p{{static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total)}, bufs, onSent, total};
    if (mState == ST_CONNECTED) {
        mWrites.push_back(std::move(p));
        // Only one write may be outstanding on the stream, or parts of two messages could
        // interleave; with one in flight, the message waits for done_Send().
        if (mInFlight == 0) startWrite();
        return 1;
    }
    if (mState == ST_CONNECTING) {
        mHeld.push_back(std::move(p));
        return 0;
    }
    JLOG_ERROR("socket send error: not connected (%s)", to_string());
    if (onSent) onSent(self, asio::error::not_connected, 0);
    return -1;
}

// Must not be called with an empty queue or while a write is in flight.
void JioTcpSock::startWrite() {
    std::vector<asio::const_buffer> seq;
    // Room for a header and two buffers per message; this is only a reservation, and more buffers
    // make the vector grow.
    seq.reserve(mWrites.size() * 3);
    for (const Pending& p : mWrites) {
        // These buffers point into the entries of mWrites, so the first mInFlight entries must
        // stay in place until the write completes.
        seq.emplace_back(p.header.data(), p.header.size());
        for (const auto& b : *p.bufs) seq.push_back(b);
    }
    mInFlight = mWrites.size();
    const std::weak_ptr<JioTcpSock> weak = weak_from_this();
    asio::async_write(mSocket, seq, [weak](const ErrorCode& error, std::size_t bytes) {
        if (const Ptr self = weak.lock()) self->done_Send(error, bytes);
    });
}

void JioTcpSock::done_Send(const ErrorCode& error, std::size_t) {
    const Ptr self = shared_from_this();
    bool refused = false;
    const std::size_t n = std::min(mInFlight, mWrites.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Taken off the queue before its callback runs, so the callback can queue new messages.
        // mInFlight is still set then, which stops asyncSend() from starting a write inside this
        // loop.
        Pending p = std::move(mWrites.front());
        mWrites.pop_front();
        // On success the count includes the header; on error each message of the batch reports 0.
        // A refusal is only noted, so the remaining callbacks still run before the close.
        if (p.onSent && p.onSent(self, error, error ? 0 : p.bytes) < 0) refused = true;
    }
    mInFlight = 0;
    // After a close the callbacks above have still reported the outcome, but nothing further is
    // written.
    if (mState == ST_CLOSED || mState == ST_CLOSING) return;
    if (refused) {
        setState(ST_REFUSED);
        do_syncClose();
        return;
    }
    if (mState == ST_CONNECTED && error != asio::error::eof) {
        if (!mWrites.empty()) startWrite();
        return;
    }
    do_syncClose();
}

void JioTcpSock::do_asyncRecv() {
    // The read goes straight into the framer's storage, so the framer must not be touched again
    // until done_Recv() commits the bytes.
    std::uint8_t* at = mFramer.prepare(kJioTcpReadChunkBytes);
    const std::weak_ptr<JioTcpSock> weak = weak_from_this();
    mSocket.async_read_some(asio::buffer(at, mFramer.prepared()), [weak](const ErrorCode& error, std::size_t n) {
        if (const Ptr self = weak.lock()) self->done_Recv(error, n);
    });
}

void JioTcpSock::done_Recv(const ErrorCode& error, std::size_t bytes) {
    if (mState != ST_CONNECTED) return;
    if (error) {
        JLOG_DROP(JLL_WARNING, jelvan::to_string(mPeer), "Read Error: %s (%d) from %s", error.message(), error.value(),
                  to_string());
        do_syncClose();
        return;
    }
    mFramer.commit(bytes);
    const Ptr self = shared_from_this();
    // One read may carry several messages or only part of one: two and a half messages deliver two
    // here, and the half stays in the framer for the next read.
    for (;;) {
        const std::uint8_t* body = nullptr;
        std::size_t len = 0;
        std::uint16_t field = 0;
        const JioTcpFramer::Status st = mFramer.next(body, len, field);
        if (st == JioTcpFramer::NEED_MORE) break;
        // After a bad length the start of the next message is unknown, so the stream cannot be
        // picked up again and is closed.
        if (st == JioTcpFramer::BAD_LENGTH) {
            JLOG_DROP(JLL_WARNING, jelvan::to_string(mPeer), "early completion of partial msg read: %d (from %s); drop it",
                      field, to_string());
            do_syncClose();
            return;
        }
        // The first complete message, even an empty one, ends the deadline set after the accept.
        if (!mDelivered) {
            mDelivered = true;
            mDeadline.cancel();
        }
        if (mOnRecv) {
            // The body points into the framer's storage, which later reads reuse, so the receiver
            // gets a copy of its own.
            JioBytesPtr buf = JioBufPool::take(len);
            if (len) std::memcpy(buf->data(), body, len);
            mOnRecv(self, buf);
        }
        // The receive callback may have closed the connection; messages still in the framer are
        // then not delivered.
        if (mState != ST_CONNECTED) return;
    }
    do_asyncRecv();
}

void JioTcpSock::armFirstMsgDeadline() {
    // Outbound connections have no such deadline, and 0 turns it off for accepted ones.
    if (!mInbound || mFirstMsgDeadlineMs == 0) return;
    mDeadline.expires_after(std::chrono::milliseconds(mFirstMsgDeadlineMs));
    const std::weak_ptr<JioTcpSock> weak = weak_from_this();
    mDeadline.async_wait([weak](const ErrorCode& error) {
        const Ptr self = weak.lock();
        // Cancelling cannot stop a handler that is already queued, which then arrives without an
        // error, so delivery and state are checked again here.
        if (error || !self || self->mDelivered || self->mState != ST_CONNECTED) return;
        JLOG_DROP(JLL_NOTICE, jelvan::to_string(self->mPeer), "no message within %d ms of its accept; closing %s",
                  self->mFirstMsgDeadlineMs, self->to_string());
        self->do_syncClose();
    });
}

void JioTcpSock::do_syncClose() {
    // Makes repeated calls harmless, including one from inside the close callback, which runs
    // while the state is ST_CLOSING.
    if (mState == ST_CLOSING || mState == ST_CLOSED) return;
    const Ptr self = shared_from_this();
    // Set before the socket is closed, so completions that arrive afterwards see it and start
    // nothing new. Writes in flight keep their entries, since the operation still refers to them;
    // done_Send() removes them later.
    mState = ST_CLOSING;
    ErrorCode result;
    mSocket.close(result);
    mDeadline.cancel();
    // Sends held for the connect, and queued writes not yet handed to the
    // socket, go with the connection.
    mHeld.clear();
    while (mWrites.size() > mInFlight) mWrites.pop_back();
    // The local reference taken above keeps the object alive even if the callback drops the
    // owner's last one; the state is written after it returns.
    if (mOnClose) mOnClose(self, result);
    mState = ST_CLOSED;
}

void JioTcpSock::toStream(std::ostream& os) const {
    ErrorCode ec;
    // A closed socket has no local endpoint, so a default one is printed. The error-code form
    // keeps a failed lookup from throwing out of a log statement.
    const TcpEndpoint local = mSocket.is_open() ? mSocket.local_endpoint(ec) : TcpEndpoint();
    os << "TCP Socket: R:" << mPeer.address().to_string() << ":" << mPeer.port()
       << " L:" << local.address().to_string() << ":" << local.port() << ", state/queue=" << mState << "/"
       << mFramer.buffered() << ".";
}

std::string JioTcpSock::to_string() const {
    std::ostringstream os;
    toStream(os);
    return os.str();
}

}  // namespace jelvan
