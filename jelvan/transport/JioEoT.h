#pragma once
// The overlay's TCP transport, for peers whose address is of type TCP. It
// listens on one port picked at random in its range when both bounds are
// non-zero (by default it does not) and accepts connections; a message to a
// TCP address goes on every open connection to that exact address, or on a
// new one that holds it until connected. Every whole message received is
// handed with the connection's remote address to the sink.
//
// Guards of an endpoint that anyone can connect to: an accepted connection
// must deliver one whole message within 30 s; at most 1024 accepted
// connections stay open, the oldest silent one making room; running out of
// descriptors pauses accepting for a second instead of ending it; a
// connection gone before its address could be read is closed and the next
// accept started.
//
// Runs on one event loop; callbacks hold the endpoint weakly. The socket
// calls are in platform/JioEoT_linux.cpp and platform/JioTcpSock_linux.cpp.
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <cstdint>
#include <memory>

#include "JioInbSink.h"
#include "JioTcpSock.h"
#include "JioXport.h"
#include "JpsThread.h"

namespace jelvan {

class JioEoT : public JioXport, public std::enable_shared_from_this<JioEoT> {
    struct Key {
        explicit Key() = default;
    };

public:
    using Ptr = std::shared_ptr<JioEoT>;
    using IoService = boost::asio::io_context;
    using TcpEndpoint = boost::asio::ip::tcp::endpoint;
    using ErrorCode = boost::system::error_code;

    // An endpoint on the thread's event loop, listening when both bounds are
    // non-zero; empty (logged) when it should listen and cannot.
    static Ptr create(const JpsThread::Ptr& thread, std::uint16_t minPort, std::uint16_t maxPort,
                      const std::weak_ptr<JioInbSink>& sink,
                      const boost::asio::ip::address_v4& bindAddr = boost::asio::ip::address_v4::any());
    static Ptr create(const std::shared_ptr<IoService>& io, std::uint16_t minPort, std::uint16_t maxPort,
                      const std::weak_ptr<JioInbSink>& sink,
                      const boost::asio::ip::address_v4& bindAddr = boost::asio::ip::address_v4::any());

    JioEoT(Key, const std::shared_ptr<IoService>& io, std::uint16_t minPort, std::uint16_t maxPort,
           const std::weak_ptr<JioInbSink>& sink, const boost::asio::ip::address_v4& bindAddr);
    // Closes the acceptor and, cleanly, the connections still open.
    ~JioEoT() override;

    // 1 sent or queued on at least one connection; 2 not a TCP endpoint or
    // no message; 3 not a TCP address; 5 no connection took it; 6 no
    // connection could be made; 7 nothing to send.
    MruaFuncRetType send2wire(const JioAddr::Ptr& addr, const JioMsg::ConstPtr& msg) override;

    bool isListening() const;
    std::uint16_t getListenPort() const { return mListenPort; }
    std::size_t connectionCount() const { return mConns.size(); }
    std::size_t inboundCount() const;
    std::size_t connectionsTo(const TcpEndpoint& peer) const { return mConns.get<PEERADDR>().count(peer); }

    // Tests shorten the first-message deadline and the inbound bound; 0 restores the default.
    static void setFirstMsgDeadlineMs(unsigned ms);
    static void setMaxInbound(std::size_t n);

private:
    struct OBJID {};
    struct PEERADDR {};
    struct ORDER {};
    using Table = boost::multi_index_container<
        JioTcpSock::Ptr,
        boost::multi_index::indexed_by<
            boost::multi_index::ordered_unique<
                boost::multi_index::tag<OBJID>,
                boost::multi_index::const_mem_fun<JioTcpSock, const void*, &JioTcpSock::getObjId>>,
            boost::multi_index::ordered_non_unique<
                boost::multi_index::tag<PEERADDR>,
                boost::multi_index::const_mem_fun<JioTcpSock, const TcpEndpoint&, &JioTcpSock::refPeerAsioEndpt>>,
            boost::multi_index::sequenced<boost::multi_index::tag<ORDER>>>>;

    int do_listen();
    int do_sockAccept();
    void pauseAccepting();
    int done_sockAccept(const JioTcpSock::Ptr& conn, const ErrorCode& error);
    int done_sockConnect(const JioTcpSock::Ptr& conn, const ErrorCode& error);
    int done_sockRecv(const JioTcpSock::Ptr& conn, const JioBytesPtr& body);
    int done_sockClose(const JioTcpSock::Ptr& conn, const ErrorCode& error);
    static int done_sockSend(const JioTcpSock::Ptr& conn, const ErrorCode& error, std::size_t bytes,
                             const JioMsg::ConstPtr& msg);
    MruaFuncRetType sock_connectAndSend(const TcpEndpoint& peer, const JioMsg::ConstPtr& msg);
    MruaFuncRetType do_sockSend(const JioTcpSock::Ptr& conn, const JioMsg::ConstPtr& msg);
    static unsigned firstMsgDeadlineMs();
    // Closes the oldest accepted connection that has not delivered a
    // message; false when every accepted one has.
    bool evictOldestSilent();

    // The owner callbacks handed to connections, holding this endpoint weakly.
    JioTcpSock::OpenCb acceptCb();
    JioTcpSock::OpenCb connectCb();
    JioTcpSock::RecvCb recvCb();
    JioTcpSock::CloseCb closeCb();

    std::shared_ptr<IoService> mIo;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> mqAcceptor;
    std::uint16_t mMinPort;
    std::uint16_t mMaxPort;
    std::uint16_t mListenPort = 0;
    boost::asio::ip::address_v4 mBindAddr;
    JioTcpSock::Ptr mqWaiting;
    Table mConns;
    std::weak_ptr<JioInbSink> mwSink;
    boost::asio::steady_timer mAcceptPause;
};

}  // namespace jelvan
