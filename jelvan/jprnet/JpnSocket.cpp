/*
 * Runs one TCP connection as a chain of asio completions on a strand. Each read completion commits
 * the new bytes, offers the buffer to the read callback, drops what was taken and starts the next
 * read, until an error or a full buffer ends the loop. Read and write failures meet in reportEnd,
 * where the mClosed flag lets the close callback run at most once.
 */
#include "JpnSocket.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <exception>

namespace jelvan {

JpnSocket::Ptr JpnSocket::create(boost::asio::io_context& io, ReadCB onRead, CloseCB onClose,
                                 std::size_t readBufBytes) {
    // The constructor is private, so std::make_shared cannot reach it. mSelf can be set only once
    // the shared_ptr exists, and must be set before the first operation, which copies it for its
    // completion.
    Ptr p(new JpnSocket(io, std::move(onRead), std::move(onClose), readBufBytes));
    p->mSelf = p;
    return p;
}

JpnSocket::JpnSocket(boost::asio::io_context& io, ReadCB onRead, CloseCB onClose, std::size_t readBufBytes)
    : mSocket(io),
      mStrand(boost::asio::make_strand(io)),
      mReadBuf(readBufBytes),
      mReadCB(std::move(onRead)),
      mCloseCB(std::move(onClose)) {}

JpnSocket::~JpnSocket() {
    ErrorCode ignored;
    mSocket.close(ignored);
}

int JpnSocket::startAsyncConnect(const Tcp::endpoint& peer, ConnectHandler handler,
                                 const boost::asio::ip::address& local) {
    std::weak_ptr<JpnSocket> weak = mSelf;
    ErrorCode e;
    // With an unspecified address, such as the default one, async_connect opens the socket itself
    // and the system picks the source address.
    if (!local.is_unspecified()) {
        // The peer knows us by the address we come from: leave from our own.
        mSocket.open(peer.protocol(), e);
        if (!e) mSocket.bind(Tcp::endpoint(local, 0), e);
        if (e) {
            // Posting reports a failed open or bind asynchronously, like a failed connect, so the
            // handler never runs inside this call.
            boost::asio::post(mStrand, [handler, e] { handler(e); });
            return 0;
        }
    }
    mSocket.async_connect(peer, boost::asio::bind_executor(mStrand, [weak, handler](const ErrorCode& err) {
                              Ptr self = weak.lock();
                              if (!self) return;
                              if (!err) self->notePeer();
                              handler(err);
                          }));
    return 0;
}

int JpnSocket::startAsyncAccept(Tcp::acceptor& listener, AcceptHandler handler) {
    std::weak_ptr<JpnSocket> weak = mSelf;
    listener.async_accept(mSocket, boost::asio::bind_executor(mStrand, [weak, handler](const ErrorCode& err) {
                              Ptr self = weak.lock();
                              if (self && !err) self->notePeer();
                              // The acceptor wants its answer even for a socket it let go.
                              handler(err);
                          }));
    return 0;
}

void JpnSocket::notePeer() {
    ErrorCode e;
    // Copied while connected, because remote_endpoint fails once the socket is closed;
    // getPeerIpAddr can then still answer.
    const Tcp::endpoint ep = mSocket.remote_endpoint(e);
    if (!e) mPeerAddr = ep.address();
}

int JpnSocket::do_AsyncRead() {
    if (mClosed || !mSocket.is_open()) return -1;
    // One read at a time: a second one would prepare the same put area of mReadBuf.
    if (mReading) return 0;
    const std::size_t room = mReadBuf.max_size() - mReadBuf.size();
    if (room == 0) {
        // The reader keeps a full buffer and takes nothing: it can never be
        // satisfied, so the connection cannot go on.
        closeAndReport("read buffer full and nothing consumed");
        return -1;
    }
    mReading = true;
    std::weak_ptr<JpnSocket> weak = mSelf;
    // prepare throws when asked for more than the room left, hence the min. With a limit of 1500
    // and 1400 bytes unread, this asks for at most 100.
    mSocket.async_read_some(mReadBuf.prepare(std::min(room, kJpnReadChunkBytes)),
                            boost::asio::bind_executor(mStrand, [weak](const ErrorCode& e, std::size_t n) {
                                if (Ptr self = weak.lock()) self->done_AsyncRead(e, n);
                            }));
    return 0;
}

void JpnSocket::reportEnd(const char* what) {
    ErrorCode ignored;
    mSocket.close(ignored);
    if (mClosed) return;
    // Set before the callback runs, so that a callback which ends the socket again does not
    // re-enter itself.
    mClosed = true;
    if (!mCloseCB) return;
    try {
        mCloseCB(mSelf.lock());
    } catch (const std::exception& x) {
        JLOG_DEBUG(what, x.what());
    }
}

void JpnSocket::closeAndReport(const char* why) {
    JLOG_INFO("closing socket: %s", why);
    reportEnd("no close callback : object is not found (%s)");
}

void JpnSocket::close() {
    ErrorCode ignored;
    mSocket.close(ignored);
}

int JpnSocket::done_AsyncRead(const ErrorCode& error, std::size_t bytes) {
    mReading = false;
    if (error) {
        JLOG_WARNING("async_read() error : %s (%d)", error.message(), error.value());
        reportEnd("no close callback : object is not found (%s)");
        return -1;
    }
    mReadBuf.commit(bytes);
    int used;
    try {
        // bytes counts only the new arrivals, while the buffer may also hold older ones: with 300
        // kept and 200 new, the callback gets 200 but may take 500. Without a callback everything
        // is consumed.
        used = mReadCB ? mReadCB(*this, mReadBuf, bytes) : static_cast<int>(mReadBuf.size());
    } catch (const std::exception& x) {
        JLOG_DEBUG("object s already freed; drop inbound data : %s", x.what());
        used = -2;
    }
    // A negative answer consumes nothing, so the same bytes are offered again together with the
    // next arrivals.
    if (used < 0) {
        JLOG_NOTICE("error handling inbound data : %d (%d)", used, static_cast<int>(bytes));
    } else {
        mReadBuf.consume(std::min(static_cast<std::size_t>(used), mReadBuf.size()));
    }
    // The reader may have ended the connection.
    if (mClosed) return 0;
    do_AsyncRead();
    return 0;
}

void JpnSocket::done_AsyncWrite(const ErrorCode& error, std::size_t bytes, const WriteHandler& handler) {
    if (error) JLOG_WARNING("async_write() error : %s (%d)", error.message(), error.value());
    // The writer hears of every write, failed ones too, so that it never
    // waits for a completion that will not come; the end is reported after.
    try {
        if (handler) handler(error, bytes);
    } catch (const std::exception& x) {
        JLOG_DEBUG("no write callback : object is already freed (%s)", x.what());
    }
    if (error) reportEnd("no close callback : object is already freed (%s)");
}

}  // namespace jelvan
