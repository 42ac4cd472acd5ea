#pragma once
// One overlay TCP connection, accepted or opened by the TCP endpoint.
//
// States: 0 new, 1 accepting, 2 accept failed, 3 connecting, 4 connect
// failed, 5 connected, 6 refused by the owner, 7 closing, 8 closed. Only 5
// sends; 3 queues the sends until the connect completes (in order), and a
// failed connect drops them. Writes go through a queue with one write in
// flight that writes everything, so messages never interleave and a partial
// write never loses the rest. Reads fill the framer; every whole message is
// copied once into its own buffer for the owner. A length field of 0 or 1
// closes the connection. An accepted connection that has not delivered one
// whole message within the first-message deadline is closed.
//
// Runs on one event loop; completions hold the connection weakly. The owner
// (JioEoT) gets its callbacks for accept or connect, each message and the
// close, which comes exactly once.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "JioAddr.h"
#include "JioBufPool.h"
#include "JioMsg.h"
#include "JioTcpFramer.h"

namespace jelvan {

class JioTcpSock : public std::enable_shared_from_this<JioTcpSock> {
    struct Key {
        explicit Key() = default;
    };

public:
    using Ptr = std::shared_ptr<JioTcpSock>;
    using IoService = boost::asio::io_context;
    using TcpEndpoint = boost::asio::ip::tcp::endpoint;
    using ErrorCode = boost::system::error_code;
    // Accept or connect done (error set when it failed); negative refuses the connection.
    using OpenCb = std::function<int(const Ptr&, const ErrorCode&)>;
    using RecvCb = std::function<int(const Ptr&, const JioBytesPtr&)>;
    using CloseCb = std::function<int(const Ptr&, const ErrorCode&)>;
    using SendCb = std::function<int(const Ptr&, const ErrorCode&, std::size_t)>;

    enum State : int {
        ST_NEW = 0,
        ST_ACCEPTING = 1,
        ST_ACCEPT_FAILED = 2,
        ST_CONNECTING = 3,
        ST_CONNECT_FAILED = 4,
        ST_CONNECTED = 5,
        ST_REFUSED = 6,
        ST_CLOSING = 7,
        ST_CLOSED = 8,
    };

    // Waits for the acceptor's next connection (state 1).
    static Ptr createAndAccept(boost::asio::ip::tcp::acceptor& acceptor, const OpenCb& onAccept,
                               const RecvCb& onRecv, const CloseCb& onClose, unsigned firstMsgDeadlineMs);
    // Connects to peer (state 3).
    static Ptr createAndConnect(IoService& io, const TcpEndpoint& peer, const OpenCb& onConnect,
                                const RecvCb& onRecv, const CloseCb& onClose);

    JioTcpSock(Key, IoService& io, const TcpEndpoint& peer, const OpenCb& onOpen, const RecvCb& onRecv,
               const CloseCb& onClose, bool inbound, unsigned firstMsgDeadlineMs);
    ~JioTcpSock();
    JioTcpSock(const JioTcpSock&) = delete;
    JioTcpSock& operator=(const JioTcpSock&) = delete;

    // 1 write queued or started, 0 held until the connect completes, -1 not
    // connected (onSent gets ENOTCONN), -2 too long for the length field.
    int asyncSend(const JioMsg::BufListPtr& bufs, const SendCb& onSent);
    // Closes once and tells the owner.
    void do_syncClose();

    // The remote address (an accepted connection: the peer's source port).
    const JioAddr::Ptr& getPeerJioEndptPtr() const { return mqPeerAddr; }
    const void* getObjId() const { return this; }
    const TcpEndpoint& refPeerAsioEndpt() const { return mPeer; }
    int getState() const { return mState; }
    bool isInbound() const { return mInbound; }
    // Whether one whole message arrived.
    bool hasDelivered() const { return mDelivered; }
    std::size_t pendingWrites() const { return mWrites.size() + mHeld.size(); }

    // "TCP Socket: R:a:p L:a:p, state/queue=s/n."
    void toStream(std::ostream& os) const;
    std::string to_string() const;

private:
    struct Pending {
        std::array<std::uint8_t, 2> header;
        JioMsg::BufListPtr bufs;
        SendCb onSent;
        std::size_t bytes;
    };

    void setPeer(const TcpEndpoint& peer);
    void startAccept(boost::asio::ip::tcp::acceptor& acceptor);
    void startConnect();
    void done_Accept(const ErrorCode& error);
    void done_Connect(const ErrorCode& error);
    void do_asyncRecv();
    void done_Recv(const ErrorCode& error, std::size_t bytes);
    void startWrite();
    void done_Send(const ErrorCode& error, std::size_t bytes);
    void armFirstMsgDeadline();
    void setState(State s);

    boost::asio::ip::tcp::socket mSocket;
    boost::asio::steady_timer mDeadline;
    JioTcpFramer mFramer;
    State mState = ST_NEW;
    TcpEndpoint mPeer;
    TcpEndpoint mAcceptedFrom;
    JioAddr::Ptr mqPeerAddr;
    OpenCb mOnOpen;
    RecvCb mOnRecv;
    CloseCb mOnClose;
    bool mInbound;
    bool mDelivered = false;
    unsigned mFirstMsgDeadlineMs;
    std::deque<Pending> mHeld;    // sends waiting for the connect
    std::deque<Pending> mWrites;  // sends queued for the socket
    std::size_t mInFlight = 0;    // entries at the front of mWrites being written
};

std::string to_string(const JioTcpSock& sock);
// "tcp:address:port"
std::string to_string(const boost::asio::ip::tcp::endpoint& ep);

}  // namespace jelvan
