#pragma once
// The TCP side of a channel. A master connector listens on a port and makes
// a bridge for every connection it accepts; a slave connector connects once
// to a host and port and makes one bridge. For every new connection it tells
// the peer which topics are wanted here, spreads later changes to every
// peer, and reports connections that open and close to its monitors.
//
// A master keeps the limits of its JchMasterOptions: it checks each new
// peer (admitPeer) before it reads or writes a byte, serves a bounded number
// of connections, gives each a deadline for its first frame, shares one
// budget of partial frames and one limit of log lines among them, and
// pauses accepting for a moment when the process runs out of descriptors.
//
// Every socket, bridge, broadcast and monitor registration runs on the
// connector's thread. createServer/createClient may be called on any thread;
// off that thread they post the listen or connect there and wait, at most
// kJchCreateWaitMs; they always end with ACCEPTING, CONNECTED or FAILED.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "JchBridge.h"
#include "JchCatalog.h"
#include "JchConnectorI.h"
#include "JchConstants.h"
#include "JchInputGuard.h"
#include "JchLog.h"
#include "JchMasterOptions.h"
#include "JchMsg.h"
#include "JchTypes.h"
#include "JprLog.h"
#include "JprMgmtConn.h"
#include "JpsThread.h"
#include "JzaTypeInfo.h"

namespace jich {

template <class ChanT>
class JchConnector : public JchConnectorI<ChanT>, public std::enable_shared_from_this<JchConnector<ChanT>> {
public:
    using IdType = typename ChanT::IdType;
    using Ptr = std::shared_ptr<JchConnector>;
    using Base = JchConnectorI<ChanT>;
    using BridgeIPtr = typename Base::BridgeIPtr;
    using MonitorPtr = typename Base::MonitorPtr;
    using Conn = JprMgmtConn<IdType>;
    using ConnPtr = std::shared_ptr<Conn>;
    using ArchInfo = jelvan::JzaArchBinInfo<IdType>;
    using ArchInfoPtr = std::shared_ptr<ArchInfo>;
    using ThreadPtr = std::shared_ptr<jelvan::JpsThread>;
    using tcp = boost::asio::ip::tcp;

    // A master connector listening on address:port (every IPv4 address when
    // address is empty); empty when it cannot listen there.
    static Ptr createServer(const std::weak_ptr<ChanT>& channel, const ThreadPtr& thread, std::uint16_t port,
                            const std::string& address, const JchMasterOptions& options = JchMasterOptions()) {
        if (port == 0) {
            JLOG_WARNING("bad Channel port number: %d", port);
            return Ptr();
        }
        if (!thread) {
            closeHandedDown(options);
            return Ptr();
        }
        tcp::endpoint endpoint(boost::asio::ip::address_v4::any(), port);
        if (!address.empty()) {
            JchErrorCode ec;
            const boost::asio::ip::address_v4 ip = boost::asio::ip::make_address_v4(address, ec);
            if (ec) {
                JLOG_WARNING("bad Channel address: '%s'", address);
                closeHandedDown(options);
                return Ptr();
            }
            endpoint = tcp::endpoint(ip, port);
        }
        Ptr connector(new JchConnector(channel, thread, port, options));
        connector->mSelf = connector;
        int status = CONN_FAILED;
        if (thread->isCurrentThread()) {
            status = connector->do_tcp_listen(endpoint);
        } else if (thread->post([connector, endpoint] { connector->do_tcp_listen(endpoint); }) == 0) {
            status = connector->wait_for_stable_Status();
        } else {
            connector->finishStarting(CONN_FAILED);
        }
        if (status != CONN_ACCEPTING) {
            JLOG_WARNING("error initializing Connector Server: %d.", status);
            return Ptr();
        }
        return connector;
    }

    // A slave connector connected to host:port; empty when every resolved
    // address refused or failed.
    static Ptr createClient(const std::weak_ptr<ChanT>& channel, const ThreadPtr& thread, const std::string& host,
                            std::uint16_t port) {
        if (!thread) return Ptr();
        Ptr connector(new JchConnector(channel, thread));
        connector->mSelf = connector;
        int status = CONN_FAILED;
        if (thread->isCurrentThread()) {
            status = connector->do_tcp_connect(host, port, false);
        } else if (thread->post([connector, host, port] { connector->do_tcp_connect(host, port, true); }) == 0) {
            status = connector->wait_for_stable_Status();
        } else {
            connector->finishStarting(CONN_FAILED);
        }
        if (status != CONN_CONNECTED) {
            JLOG_WARNING("TCP connection error: %d.", status);
            return Ptr();
        }
        return connector;
    }

    // Master.
    JchConnector(const std::weak_ptr<ChanT>& channel, const ThreadPtr& thread, std::uint16_t port,
                 const JchMasterOptions& options = JchMasterOptions())
        : JchConnector(channel, thread) {
        JPR_FA(port != 0, "bad port number: %d.", port);
        mOptions = options;
        mqAcceptor = std::make_shared<tcp::acceptor>(mThread->getIoService());
        mRetryTimer = std::make_shared<boost::asio::steady_timer>(mThread->getIoService());
        mGuard = JchInputGuard::create(mThread->getIoServicePtr(), mOptions);
    }
    // Slave.
    JchConnector(const std::weak_ptr<ChanT>& channel, const ThreadPtr& thread)
        : mChannel(channel), mThread(thread), mqArchInfo(ArchInfo::create()) {
        JPR_FA(mqArchInfo != 0, "error creating Archive Info object");
        register_AllSerableSysMsgs(*mqArchInfo);
        registerAllSerablePayloads(*mqArchInfo, IdType(0));
    }

    ~JchConnector() override {
        closeHandedDown(mOptions);  // never taken over: the listen did not run
        // The acceptor and the bridges' sockets belong to the connector's
        // thread: when we end elsewhere, they are closed and released there.
        // The monitors are not told.
        auto acceptor = std::move(mqAcceptor);
        auto timer = std::move(mRetryTimer);
        auto bridges = std::move(mBridges);
        auto guard = std::move(mGuard);
        auto teardown = [acceptor, timer, bridges, guard]() mutable {
            JchErrorCode ignored;
            if (timer) timer->cancel();
            if (acceptor) acceptor->close(ignored);
            if (guard) guard->stop();
            bridges.clear();
            acceptor.reset();
            timer.reset();
        };
        if (mThread->isCurrentThread()) {
            teardown();
        } else {
            // A refused post drops the job here; the thread no longer runs.
            mThread->post(std::move(teardown));
        }
    }

    // -- JchConnectorI, on the connector's thread --------------------------

    void broadcastSubTopic(IdType topic) override {
        auto msg = JchMsgSysRSub<IdType>::create(topic);
        JPR_FA(msg != 0, "unable to allocate RSub Msg.");
        for (const BridgeIPtr& bridge : mBridges) {
            bridge->markAnnounced(topic);
            bridge->sendOutbMsg(msg);
        }
    }
    void broadcastUnsubTopic(IdType topic) override {
        auto msg = JchMsgSysRUnsub<IdType>::create(topic);
        JPR_FA(msg != 0, "unable to allocate RUnsub Msg.");
        for (const BridgeIPtr& bridge : mBridges) {
            if (bridge->markWithdrawn(topic)) bridge->sendOutbMsg(msg);
        }
    }
    void deleteBridge(const BridgeIPtr& bridge) override {
        auto it = mBridges.find(bridge);
        if (it == mBridges.end()) {
            JCH_LOG_BROKEN("Internal Error: Bridge ownership inconsistency.");
            return;
        }
        BridgeIPtr keep = *it;
        mBridges.erase(it);
        tellMonitors(CONN_CLOSED, keep->getLocalEndpt(), keep->getRemoteEndpt());
    }
    // A new monitor first hears of the connections open already: a peer
    // may connect before the owner registers (a listening socket handed
    // down takes connections at once), and the monitor's count must hold.
    void regConnMonitor(const MonitorPtr& monitor) override {
        if (!monitor) return;
        mMonitors.push_back(monitor);
        for (const BridgeIPtr& bridge : mBridges) monitor->execute(CONN_OPENED, bridge->getLocalEndpt(), bridge->getRemoteEndpt());
    }
    void closePeer(const JchTcpEndpoint& remote) override {
        for (const BridgeIPtr& bridge : mBridges) {
            if (bridge->getRemoteEndpt() == remote) bridge->closeConnection();
        }
    }
    std::size_t queuedBytes() const override {
        std::size_t n = 0;
        for (const BridgeIPtr& bridge : mBridges) n += bridge->queuedBytes();
        return n;
    }
    std::vector<JchPeerEnds> listPeers() const override {
        std::vector<JchPeerEnds> peers;
        for (const BridgeIPtr& bridge : mBridges) peers.push_back({bridge->getLocalEndpt(), bridge->getRemoteEndpt()});
        return peers;
    }
    std::shared_ptr<ChanT> lockChannel() const override { return mChannel.lock(); }
    const ThreadPtr& refThreadPtr() const override { return mThread; }

    int getStatus() const {
        std::lock_guard<std::mutex> lock(mStatusLock);
        return mStatus;
    }

    static int register_AllSerableSysMsgs(ArchInfo& info) {
        info.template registerSerableClass<JchMsgI<IdType>>();
        info.template registerSerableClass<JchMsgSys<IdType>>();
        info.template registerSerableClass<JchMsgSysRSub<IdType>>();
        info.template registerSerableClass<JchMsgSysRUnsub<IdType>>();
        return 0;
    }

private:
    // -- status -----------------------------------------------------------

    // Moves from STARTING only; false when the creator gave up already.
    bool finishStarting(int status) {
        {
            std::lock_guard<std::mutex> lock(mStatusLock);
            if (mStatus != CONN_STARTING) return false;
            mStatus = status;
        }
        mStatusSignal.notify_all();
        return true;
    }

    int wait_for_stable_Status() {
        std::unique_lock<std::mutex> lock(mStatusLock);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kJchCreateWaitMs);
        while (mStatus == CONN_STARTING) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                // The connector's thread never finished: give up for good,
                // so a late listen or connect does nothing.
                JLOG_WARNING("connector did not start within %d ms", kJchCreateWaitMs);
                mStatus = CONN_FAILED;
                break;
            }
            const auto wake = std::min(deadline, now + std::chrono::milliseconds(kJchStatusPollMs));
            mStatusSignal.wait_until(lock, wake);
        }
        return mStatus;
    }

    // -- master -------------------------------------------------------------

    int do_tcp_listen(const tcp::endpoint& endpoint) {
        if (getStatus() != CONN_STARTING) {
            closeHandedDown(mOptions);
            mOptions.listenFd = -1;
            return getStatus();
        }
        const std::string where = endpoint.address().to_string();
        JchErrorCode ec;
        if (mOptions.listenFd >= 0) {
            // The socket was bound and listening before we started: the port
            // was never free for anyone else.
            std::string why;
            const int fd = mOptions.listenFd;
            mOptions.listenFd = -1;
            ec = jchAdoptListener(*mqAcceptor, fd, endpoint, kJchListenBacklog, why);
            if (ec) {
                JLOG_WARNING("Channel TCP socket handed down cannot be used @ %s:%d: %s", where, endpoint.port(), why);
                return failListen();
            }
            JLOG_DEBUG("Channel TCP socket handed down listens on %s:%d.", where, endpoint.port());
            return do_tcp_accept();
        }
        mqAcceptor->open(endpoint.protocol(), ec);
        if (ec) {
            JCH_LOG_BROKEN("Channel TCP socket open() error: %s (%d).", ec.message(), ec.value());
            return failListen();
        }
        mqAcceptor->set_option(tcp::acceptor::reuse_address(true), ec);
        mqAcceptor->bind(endpoint, ec);
        if (ec) {
            // Never listen elsewhere: without the bind, listen() would pick
            // any free port on every address.
            JLOG_WARNING("Channel TCP socket bind() error @ %s: %s (%d).", where, ec.message(), ec.value());
            return failListen();
        }
        mqAcceptor->listen(kJchListenBacklog, ec);
        if (ec) {
            JCH_LOG_BROKEN("Channel TCP socket listen() error @ %d: %s (%d).", endpoint.port(), ec.message(),
                           ec.value());
            return failListen();
        }
        JLOG_DEBUG("Channel TCP socket listens on %s:%d.", where, endpoint.port());
        return do_tcp_accept();
    }

    // A socket handed down that will not be used is closed, not leaked.
    static void closeHandedDown(const JchMasterOptions& options) {
        if (options.listenFd < 0) return;
        boost::asio::io_context io;
        tcp::acceptor a(io);  // closes it as it goes
        JchErrorCode ec;
        a.assign(tcp::v4(), options.listenFd, ec);
    }

    int failListen() {
        JchErrorCode ignored;
        mqAcceptor->close(ignored);
        finishStarting(CONN_FAILED);
        return CONN_FAILED;
    }

    int do_tcp_accept() {
        ConnPtr conn = Conn::create(mThread->getIoServicePtr(), mqArchInfo);
        if (!conn) {
            JCH_LOG_BROKEN("unable to allocate Connection object.");
            scheduleAcceptRetry();
            return finishAccepting();
        }
        std::weak_ptr<JchConnector> weak = mSelf;
        conn->startAsyncAccept(*mqAcceptor, [weak, conn](const JchErrorCode& ec) {
            if (Ptr self = weak.lock()) self->done_tcp_accept(ec, conn);
        });
        return finishAccepting();
    }

    int finishAccepting() {
        if (!finishStarting(CONN_ACCEPTING) && getStatus() != CONN_ACCEPTING) {
            // The creator gave up waiting: stop listening.
            JchErrorCode ignored;
            mqAcceptor->close(ignored);
            return getStatus();
        }
        return CONN_ACCEPTING;
    }

    void done_tcp_accept(const JchErrorCode& ec, const ConnPtr& conn) {
        if (!ec) {
            if (mAcceptFailing) {
                mAcceptFailing = false;
                JLOG_NOTICE("Channel accepts connections again.");
            }
            admit_or_refuse(conn);
            do_tcp_accept();
            return;
        }
        if (ec == boost::asio::error::operation_aborted) return;  // the acceptor was closed
        // One line for a run of failures (descriptors exhausted, say), and
        // a pause before each new try, never a spin.
        if (!mAcceptFailing) {
            mAcceptFailing = true;
            JLOG_ERROR("TODO: handle error case of %s (%d) !!!.", ec.message(), ec.value());
        }
        scheduleAcceptRetry();
    }

    // A new connection of a master: closed at once when the master serves
    // its maximum or the peer check refuses it; else bridged, with its
    // limits.
    void admit_or_refuse(const ConnPtr& conn) {
        JchTcpEndpoint local, remote;
        if (!conn->queryEndpoints(local, remote)) {
            conn->close();  // the peer has gone already
            return;
        }
        const std::string who = remote.address().to_string() + ":" + std::to_string(remote.port());
        if (mBridges.size() >= mOptions.maxConnections) {
            mGuard->report(jelvan::JLL_WARNING,
                           jelvan::JprFmt("Channel connection from %s refused: %d connections are open already", who,
                                          mBridges.size())
                               .str());
            conn->close();
            return;
        }
        if (mOptions.admitPeer) {
            std::string reason;
            bool ok = false;
            try {
                ok = mOptions.admitPeer(local, remote, reason);
            } catch (const std::exception& e) {
                reason = e.what();
            }
            if (!ok) {
                mGuard->report(jelvan::JLL_WARNING,
                               jelvan::JprFmt("Channel connection from %s refused: %s", who, reason).str());
                conn->close();
                return;
            }
        }
        conn->setGuard(mGuard);
        conn->armFirstFrameDeadline(mOptions.firstFrameTimeoutMs);
        create_local_bridge(conn, !mOptions.gatePublications);
    }

    // Accept errors (descriptors exhausted, ...) pause accepting instead of
    // ending it or spinning.
    void scheduleAcceptRetry() {
        if (!mRetryTimer) return;
        std::weak_ptr<JchConnector> weak = mSelf;
        mRetryTimer->expires_after(std::chrono::milliseconds(kJchAcceptRetryMs));
        mRetryTimer->async_wait([weak](const JchErrorCode& ec) {
            if (ec) return;
            if (Ptr self = weak.lock()) {
                if (self->mqAcceptor && self->mqAcceptor->is_open()) self->do_tcp_accept();
            }
        });
    }

    // -- slave --------------------------------------------------------------

    int do_tcp_connect(const std::string& host, std::uint16_t port, bool async) {
        if (getStatus() != CONN_STARTING) return getStatus();
        JchErrorCode ec;
        mResolved.clear();
        try {
            tcp::resolver resolver(mThread->getIoService());
            auto results = resolver.resolve(host, std::to_string(port), ec);
            if (!ec) {
                for (const auto& entry : results) mResolved.push_back(entry.endpoint());
            }
        } catch (const std::exception& e) {
            JLOG_WARNING("cannot resolve '%s': %s", host, e.what());
            mResolved.clear();
        }
        if (ec || mResolved.empty()) {
            JLOG_WARNING("cannot resolve '%s': %s (%d)", host, ec.message(), ec.value());
            finishStarting(CONN_FAILED);
            return CONN_FAILED;
        }
        return try_connect(0, async);
    }

    int try_connect(std::size_t index, bool async) {
        ConnPtr conn = Conn::create(mThread->getIoServicePtr(), mqArchInfo);
        if (!conn) {
            JCH_LOG_BROKEN("unable to allocate Connection object.n");
            finishStarting(CONN_FAILED);
            return CONN_FAILED;
        }
        const tcp::endpoint endpoint = mResolved[index];
        if (async) {
            std::weak_ptr<JchConnector> weak = mSelf;
            conn->startAsyncConnect(endpoint, [weak, conn, index](const JchErrorCode& ec) {
                if (Ptr self = weak.lock()) self->done_tcp_connect(ec, conn, true, index + 1);
            });
            return CONN_CONNECTING;
        }
        return done_tcp_connect(conn->connect(endpoint), conn, false, index + 1);
    }

    int done_tcp_connect(const JchErrorCode& ec, const ConnPtr& conn, bool async, std::size_t next) {
        if (!ec) {
            if (getStatus() != CONN_STARTING) {
                conn->close();  // the creator gave up waiting
                return getStatus();
            }
            create_local_bridge(conn, true);
            finishStarting(CONN_CONNECTED);
            return CONN_CONNECTED;
        }
        if (next < mResolved.size() && getStatus() == CONN_STARTING) return try_connect(next, async);
        if (ec == boost::asio::error::connection_refused) {
            JLOG_WARNING("connection request refused by peer.");
        } else {
            JLOG_WARNING("TODO: handle error case of %s (%d) !!!.", ec.message(), ec.value());
        }
        finishStarting(CONN_FAILED);
        return CONN_FAILED;
    }

    // -- both -------------------------------------------------------------

    void create_local_bridge(const ConnPtr& conn, bool admitted) {
        using Bridge = JchBridge<ChanT>;
        std::shared_ptr<Base> self = mSelf.lock();
        typename Bridge::Ptr bridge = Bridge::create(self, conn, admitted);
        if (bridge) mBridges.insert(bridge);
        auto rsub = JchMsgSysRSub<IdType>::create();
        JPR_FA(rsub != 0, "unable to allocate RSub Msg.");
        if (std::shared_ptr<ChanT> channel = mChannel.lock()) channel->dumpLocalSubTopics(rsub->mTopics);
        if (bridge && !rsub->mTopics.empty()) {
            for (const IdType topic : rsub->mTopics) bridge->markAnnounced(topic);
            bridge->sendOutbMsg(rsub);
        }
        if (bridge) tellMonitors(CONN_OPENED, bridge->getLocalEndpt(), bridge->getRemoteEndpt());
    }

    void tellMonitors(ConnMonitorOpType op, const JchTcpEndpoint& local, const JchTcpEndpoint& remote) {
        for (const MonitorPtr& monitor : mMonitors) monitor->execute(op, local, remote);
    }

    std::weak_ptr<ChanT> mChannel;
    ThreadPtr mThread;
    std::vector<MonitorPtr> mMonitors;
    std::set<BridgeIPtr> mBridges;  // the only owning references, by address
    mutable std::mutex mStatusLock;
    std::condition_variable mStatusSignal;
    int mStatus = CONN_STARTING;
    std::shared_ptr<tcp::acceptor> mqAcceptor;
    std::shared_ptr<boost::asio::steady_timer> mRetryTimer;
    JchMasterOptions mOptions;             // a master's
    std::shared_ptr<JchInputGuard> mGuard;  // a master's
    bool mAcceptFailing = false;            // accepts fail; logged once
    ArchInfoPtr mqArchInfo;
    std::vector<tcp::endpoint> mResolved;  // the slave's addresses, tried in order
    std::weak_ptr<JchConnector> mSelf;
};

}  // namespace jich
