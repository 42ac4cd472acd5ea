#pragma once
// One TCP connection. It reads without pause into its own buffer and offers
// what has arrived to a read callback, which answers how many bytes it took
// (negative: none, wait for more); it writes whole buffer sequences; and it
// reports its end once, through the close callback, whichever of read, write
// or connect fails first. Every completion runs through the socket's strand
// and holds the socket weakly, so one that arrives after the socket is gone
// is dropped.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "JpnConstants.h"
#include "JpnStreamBuf.h"
#include "JprLog.h"

namespace jelvan {

class JpnSocket {
public:
    using Ptr = std::shared_ptr<JpnSocket>;
    using ConstPtr = std::shared_ptr<const JpnSocket>;
    using Tcp = boost::asio::ip::tcp;
    using ErrorCode = boost::system::error_code;
    using ReadCB = std::function<int(JpnSocket&, JpnStreamBuf&, std::size_t)>;
    using CloseCB = std::function<int(const ConstPtr&)>;
    using ConnectHandler = std::function<void(const ErrorCode&)>;
    using AcceptHandler = std::function<void(const ErrorCode&)>;
    using WriteHandler = std::function<void(const ErrorCode&, std::size_t)>;

    static Ptr create(boost::asio::io_context& io, ReadCB onRead, CloseCB onClose,
                      std::size_t readBufBytes = kJpnDefaultReadBufBytes);

    JpnSocket(const JpnSocket&) = delete;
    JpnSocket& operator=(const JpnSocket&) = delete;
    virtual ~JpnSocket();

    // Binds to local (port 0 for any) and connects to peer; handler runs
    // through the strand. A failed connect neither closes the socket nor
    // reports its end: the handler decides. Returns 0.
    int startAsyncConnect(const Tcp::endpoint& peer, ConnectHandler handler,
                          const boost::asio::ip::address& local = boost::asio::ip::address());
    // Accepts one connection of listener into this socket. Returns 0.
    int startAsyncAccept(Tcp::acceptor& listener, AcceptHandler handler);
    // Starts the read loop. 0, or -1 when the socket is closed.
    int do_AsyncRead();
    // Writes every byte of buffers (kept alive by the handler's captures) and
    // calls handler with the outcome; after a failed write the socket then
    // reports its end.
    template <class Buffers>
    int do_AsyncWrite(const Buffers& buffers, WriteHandler handler);

    // Closes the connection and reports the end once (a later completion of
    // the read loop then finds the flag set).
    void closeAndReport(const char* why);
    // Closes the TCP connection without reporting; the pending read then
    // ends with an error and reports.
    void close();

    boost::asio::ip::address getPeerIpAddr() const { return mPeerAddr; }
    std::uint64_t getConnId() const { return reinterpret_cast<std::uintptr_t>(this); }
    bool isClosed() const { return mClosed; }
    std::size_t readBufLimit() const { return mReadBuf.max_size(); }
    Tcp::socket& refSocket() { return mSocket; }
    virtual void toStream(std::ostream&) const {}

private:
    JpnSocket(boost::asio::io_context& io, ReadCB onRead, CloseCB onClose, std::size_t readBufBytes);
    int done_AsyncRead(const ErrorCode& error, std::size_t bytes);
    void done_AsyncWrite(const ErrorCode& error, std::size_t bytes, const WriteHandler& handler);
    void notePeer();
    void reportEnd(const char* what);

    Tcp::socket mSocket;
    boost::asio::strand<boost::asio::io_context::executor_type> mStrand;
    JpnStreamBuf mReadBuf;
    ReadCB mReadCB;
    bool mClosed = false;
    CloseCB mCloseCB;
    boost::asio::ip::address mPeerAddr;
    bool mReading = false;
    std::weak_ptr<JpnSocket> mSelf;
};

template <class Buffers>
int JpnSocket::do_AsyncWrite(const Buffers& buffers, WriteHandler handler) {
    std::weak_ptr<JpnSocket> weak = mSelf;
    boost::asio::async_write(
        mSocket, buffers,
        boost::asio::bind_executor(mStrand, [weak, handler = std::move(handler)](const ErrorCode& e, std::size_t n) {
            if (Ptr self = weak.lock()) self->done_AsyncWrite(e, n, handler);
        }));
    return 0;
}

}  // namespace jelvan
