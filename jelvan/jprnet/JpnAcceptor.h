#pragma once
// A TCP listener: accepts connections one after another, starts reading on
// each, keeps it in its table until its end, and hands it to the accept
// callback. A listen that fails is reported to the creator (empty pointer);
// accept errors are logged and accepting goes on, after a short pause for
// errors other than an aborted connection.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "JpnSocket.h"

namespace jelvan {

class JpnAcceptor {
public:
    using Ptr = std::shared_ptr<JpnAcceptor>;
    using Tcp = boost::asio::ip::tcp;
    using ErrorCode = boost::system::error_code;
    using AcceptCB = std::function<int(const JpnSocket::Ptr&)>;

    // Empty (and logged) without an I/O service or when the listen fails.
    static Ptr create(const Tcp::endpoint& endpoint, AcceptCB onAccept, JpnSocket::CloseCB onClose,
                      JpnSocket::ReadCB onRead, const std::shared_ptr<boost::asio::io_context>& io,
                      std::size_t readBufBytes = kJpnDefaultReadBufBytes);

    JpnAcceptor(const JpnAcceptor&) = delete;
    JpnAcceptor& operator=(const JpnAcceptor&) = delete;
    virtual ~JpnAcceptor();

    ErrorCode do_listen(const Tcp::endpoint& endpoint);
    std::size_t socketCount() const { return mSockets.size(); }
    Tcp::endpoint localEndpoint() const;

    // The accept loop and the end of an accepted socket (public for tests
    // that feed errors).
    int do_Accept();
    int done_AsyncAccept(const ErrorCode& error, const JpnSocket::Ptr& socket);
    int closedSocket(const JpnSocket::ConstPtr& socket);

private:
    JpnAcceptor(const std::shared_ptr<boost::asio::io_context>& io, AcceptCB onAccept, JpnSocket::CloseCB onClose,
                JpnSocket::ReadCB onRead, std::size_t readBufBytes);

    std::shared_ptr<boost::asio::io_context> mIo;
    Tcp::acceptor mListener;
    std::map<std::uint64_t, JpnSocket::Ptr> mSockets;  // by getConnId
    AcceptCB mAcceptCB;
    JpnSocket::CloseCB mCloseCB;
    JpnSocket::ReadCB mReadCB;
    std::size_t mReadBufBytes;
    boost::asio::steady_timer mRetryTimer;
    std::weak_ptr<JpnAcceptor> mSelf;
};

}  // namespace jelvan
