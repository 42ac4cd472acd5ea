#pragma once
// The app transport: one TCP connection per buddy machine between the back
// ends' VIPs (port 5277), carrying 55-byte-header packets both ways.
//
//   sendOutbMsg ──> QasConnType (by buddy HIT) ──> JpnSocket gather write
//   JpnAcceptor ──> done_SockOpen (peer VIP -> buddy HIT by the name map)
//   JpnSocket reads ──> done_SockRead ──> digestInbound ──> QasNetImpl::routeInbMsg
//
// The sender of a packet is believed only as the name map names the peer's
// address: a packet whose SndrHIT is not that HIT, or a connection from an
// address that maps to no buddy, ends the connection. When both hosts
// connect to each other at once, both keep the connection the host with the
// lower HIT opened. Everything runs on the owning manager's thread.
#include <boost/asio/ip/address.hpp>
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "JipHIT.h"
#include "JpnAcceptor.h"
#include "JpnSocket.h"
#include "JpnStreamBuf.h"
#include "JpuJDNSMap.h"
#include "QasConstants.h"
#include "QasPktHdr.h"

namespace jelvan {

class QasNetImpl;

class QasConnType {
public:
    using Ptr = std::shared_ptr<QasConnType>;
    using HitPtr = std::shared_ptr<const JipHIT>;
    using ErrorCode = boost::system::error_code;

    // connected: the socket is live (accepted) rather than still connecting.
    static Ptr create(const JpnSocket::Ptr& socket, const HitPtr& buddy, const QasPacket::Ptr& first,
                      bool connected);

    void sendOrEnqueuePkt(const QasPacket::Ptr& packet);
    int sendNextPkt();
    // The packets of one gather write, in queue order.
    using Batch = std::shared_ptr<std::vector<QasPacket::Ptr>>;
    void done_PktSend(const ErrorCode& error, std::size_t bytes, const Batch& batch,
                      const std::weak_ptr<JpnSocket>& socket);
    void done_SockConnect(const ErrorCode& error, const std::weak_ptr<JpnSocket>& socket);
    // Moves the connection onto a newly accepted socket. A write in flight
    // finishes on the old socket, which closes after it.
    void replaceSocket(const JpnSocket::Ptr& socket);

    std::uint64_t getSockId() const { return mSocket->getConnId(); }
    const HitPtr& refBuddyHITPtr() const { return mBuddy; }
    const JpnSocket::Ptr& refSocket() const { return mSocket; }
    std::size_t waitingCount() const { return mWaiting.size(); }
    bool isWriting() const { return !mActiveOutPktQs.empty(); }

private:
    QasConnType(const JpnSocket::Ptr& socket, const HitPtr& buddy, bool connected);
    void do_PktSend(const Batch& batch);

    JpnSocket::Ptr mSocket;
    HitPtr mBuddy;
    std::deque<QasPacket::Ptr> mWaiting;
    std::set<QasPacket::Ptr> mActiveOutPktQs;
    bool mConnected;
    // The socket this connection left while a packet was being written on it.
    JpnSocket::Ptr mRetiring;
    std::weak_ptr<QasConnType> mSelf;
};

class QasXport {
public:
    using Ptr = std::shared_ptr<QasXport>;
    using HitPtr = std::shared_ptr<const JipHIT>;
    using IpAddr = boost::asio::ip::address;
    using SentCB = QasPacket::DoneCB;

    // On the configured own VIP (JprConfig::getMyVIPs): exactly one is needed.
    // Empty when there is none, several, or the listen fails.
    static Ptr create(const HitPtr& myHIT, QasNetImpl& net);
    // On the given address and port (tests run several on loopback).
    static Ptr create(const HitPtr& myHIT, QasNetImpl& net, const IpAddr& myVIP,
                      std::uint16_t port = kQasXportPort);

    QasXport(const QasXport&) = delete;
    QasXport& operator=(const QasXport&) = delete;
    virtual ~QasXport();

    int start_listen();
    // 0 handed to a connection; -1 refused (logged): not listening, payload
    // over 5000 bytes, no VIP for the receiver, no socket.
    int sendOutbMsg(const HitPtr& atid, const HitPtr& sndrHIT, std::uint16_t sndrPort, const HitPtr& rcvrHIT,
                    std::uint16_t rcvrPort, const std::string& payload, std::uint8_t flags, const SentCB& done);

    int done_SockOpen(const JpnSocket::Ptr& socket);
    int done_SockRead(JpnSocket& socket, JpnStreamBuf& buf, std::size_t received);
    int done_SockClose(const JpnSocket::ConstPtr& socket);

    // Why digestInbound stopped early; kKeep: nothing wrong.
    enum Verdict : int { kKeep = 0, kCloseConn = 1 };
    // Cuts every whole packet out of buf and routes it as sent by peerHIT;
    // returns the bytes taken. A packet that cannot be trusted or framed sets
    // verdict to kCloseConn and takes everything.
    std::size_t digestInbound(const HitPtr& peerHIT, JpnStreamBuf& buf, std::size_t received, Verdict& verdict);

    static JpnStreamBuf::Ptr create_Str2OBuf(const std::string& payload);
    static std::string create_IBuf2Str(JpnStreamBuf& buf);

    JpuJDNSMap& refJDNSMap() { return mJDNSMap; }
    const HitPtr& refMyHITPtr() const { return mMyHIT; }
    std::uint16_t listenPort() const;
    std::size_t connCount() const { return mConns.size(); }
    QasConnType::Ptr findConn(const HitPtr& buddy) const;

private:
    struct BYHIT {};
    struct BYSOCK {};
    struct HitLess {
        bool operator()(const HitPtr& a, const HitPtr& b) const { return *a < *b; }
    };
    using ConnTable = boost::multi_index_container<
        QasConnType::Ptr,
        boost::multi_index::indexed_by<
            boost::multi_index::ordered_unique<
                boost::multi_index::tag<BYHIT>,
                boost::multi_index::const_mem_fun<QasConnType, const HitPtr&, &QasConnType::refBuddyHITPtr>,
                HitLess>,
            boost::multi_index::ordered_unique<
                boost::multi_index::tag<BYSOCK>,
                boost::multi_index::const_mem_fun<QasConnType, std::uint64_t, &QasConnType::getSockId>>>>;

    QasXport(const HitPtr& myHIT, QasNetImpl& net, const IpAddr& myVIP, std::uint16_t port);
    JpnSocket::Ptr newSocket();
    // The buddy HIT behind a socket's peer address, or empty.
    HitPtr peerHITOf(const JpnSocket& socket) const;

    ConnTable mConns;
    JpnAcceptor::Ptr mAcceptor;
    HitPtr mMyHIT;
    IpAddr mMyVIP;
    std::uint16_t mPort;
    JpuJDNSMap mJDNSMap;
    QasNetImpl& mNet;
    std::weak_ptr<QasXport> mSelf;
};

}  // namespace jelvan
