#pragma once
// The app network manager: channels between the same app plug-in on two
// buddies' machines, over the app transport (QasXport).
//
//   requesting end                         accepting end
//   connectSocket ── open request 0x02 ──> handle_chOpenReq: listener?
//                                            access list: allow / deny / ask the user
//   handle_chOpenResp <── 0x12 accepted / 0x16 refused + reason text
//                         ("Bad Buddy Answer": nobody there to ask, no denial)
//   data 0x00 both ways; close 0x01 ──> close response 0x11; abort: bit 0x04
//
// An end is named by (ATID, local HIT and port, remote HIT and port) and
// keyed by its session id. Everything runs on the app-services facade's
// thread; sockets, listeners and callbacks hold the manager weakly.
#include <boost/asio/ip/address.hpp>
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "JcsAmigo.h"
#include "JcsTypes.h"
#include "JpsThread.h"
#include "QaiSocket.h"
#include "QasAclView.h"
#include "QasConstants.h"
#include "QasSockImpl.h"
#include "QasXport.h"

namespace jelvan {

class QasNetImpl {
public:
    using Ptr = std::shared_ptr<QasNetImpl>;
    using HitPtr = std::shared_ptr<const JipHIT>;
    using IpAddr = boost::asio::ip::address;

    // The transport listens on the configured own VIP. Empty on failure.
    static Ptr create(const std::shared_ptr<QasAclView>& acl, const HitPtr& myHIT, const JpsThread::Ptr& thread);
    // The transport listens on vip:port (tests; port 0 picks one).
    static Ptr create(const std::shared_ptr<QasAclView>& acl, const HitPtr& myHIT, const JpsThread::Ptr& thread,
                      const IpAddr& vip, std::uint16_t port = kQasXportPort);

    QasNetImpl(const QasNetImpl&) = delete;
    QasNetImpl& operator=(const QasNetImpl&) = delete;
    virtual ~QasNetImpl();

    QaiListener::Ptr createListener(const HitPtr& atid, QaiAcceptCB onAccept, QaiRecvCB onRecv, QaiCloseCB onClose,
                                    QaiErrorCB onError);
    QaiSocket::Ptr connectSocket(const HitPtr& atid, const HitPtr& buddyHIT, QaiConnectCB onConnect,
                                 QaiRecvCB onRecv, QaiCloseCB onClose, QaiErrorCB onError, bool progress);
    int sendMsg(const QasSockImpl::Ptr& socket, const std::string& data, QaiSentCB sent);
    int closeSock(const QasSockImpl::Ptr& socket);
    int routeInbMsg(const HitPtr& atid, const HitPtr& sndrHIT, std::uint16_t sndrPort, const HitPtr& rcvrHIT,
                    std::uint16_t rcvrPort, std::uint8_t flags, const std::string& payload);
    int cleanupConn(const HitPtr& buddyHIT);
    void refreshJDNSMap(const std::list<JcsAmigo>& amigos);
    int remove_Sock(const QasSockImpl::Ptr& socket);

    const JpsThread::Ptr& refThread() const { return mThread; }
    const HitPtr& refMyHITPtr() const { return mMyHIT; }
    const std::shared_ptr<QasXport>& refXport() const { return mXport; }
    std::size_t socketCount() const { return mSockets.size(); }
    std::uint16_t getPortCounter() const { return mPortCounter; }
    void setPortCounter(std::uint16_t v) { mPortCounter = v; }
    virtual void toStream(std::ostream&) const {}

    // Answer callbacks (weakly bound; bound to the manager's thread).
    static void got_Answer(const std::weak_ptr<QasNetImpl>& net, EventAnswerCode answer, const HitPtr& atid,
                           const HitPtr& sndrHIT, std::uint16_t sndrPort, const HitPtr& rcvrHIT,
                           std::uint16_t rcvrPort, const std::string& payload);
    static void doneUpdateProg8Head(const std::weak_ptr<QasNetImpl>& net, EventAnswerCode answer,
                                    const std::weak_ptr<QasSockImpl>& socket);
    static int sdone_Send(const boost::system::error_code& error, std::size_t bytes,
                          const std::weak_ptr<QasSockImpl>& socket, const QaiSentCB& sent);

    struct SESSID {};
    struct ATID {};
    struct PEERHIT {};

private:
    struct HitLess {
        bool operator()(const HitPtr& a, const HitPtr& b) const { return *a < *b; }
    };
    using ListenerTable = boost::multi_index_container<
        QasListnrImpl::Ptr,
        boost::multi_index::indexed_by<boost::multi_index::ordered_unique<
            boost::multi_index::tag<ATID>,
            boost::multi_index::const_mem_fun<QasListnrImpl, const HitPtr&, &QasListnrImpl::refATIDPtr>, HitLess>>>;
    using SocketTable = boost::multi_index_container<
        QasSockImpl::Ptr,
        boost::multi_index::indexed_by<
            boost::multi_index::ordered_unique<
                boost::multi_index::tag<SESSID>,
                boost::multi_index::const_mem_fun<QaiSocket, const std::string&, &QaiSocket::refSessIdStr>>,
            boost::multi_index::ordered_non_unique<
                boost::multi_index::tag<ATID>,
                boost::multi_index::const_mem_fun<QaiSocket, const HitPtr&, &QaiSocket::refATIDPtr>, HitLess>,
            boost::multi_index::ordered_non_unique<
                boost::multi_index::tag<PEERHIT>,
                boost::multi_index::const_mem_fun<QaiSocket, const HitPtr&, &QaiSocket::refRemoteHITPtr>,
                HitLess>>>;

    QasNetImpl(const std::shared_ptr<QasAclView>& acl, const HitPtr& myHIT, const JpsThread::Ptr& thread);
    static Ptr finish(Ptr net, std::shared_ptr<QasXport> xport);

    QasListnrImpl::Ptr findListener(const HitPtr& atid) const;
    QasSockImpl::Ptr findSocket(const std::string& sessId) const;
    int handle_chOpenReq(const HitPtr& atid, const HitPtr& sndrHIT, std::uint16_t sndrPort, const HitPtr& rcvrHIT,
                         std::uint16_t rcvrPort, const std::string& payload);
    int reply_AppOpenReq(bool accept, const QasListnrImpl::Ptr& listener, const HitPtr& atid, const HitPtr& sndrHIT,
                         std::uint16_t sndrPort, const HitPtr& rcvrHIT, std::uint16_t rcvrPort,
                         const std::string& payload, std::string reason);
    // reason: the refusal's text ("Bad Buddy Answer": the buddy was not asked).
    int handle_chOpenResp(const QasSockImpl::Ptr& socket, bool refused, const std::string& reason);
    int handle_chCloseReq(const QasSockImpl::Ptr& socket);
    int handle_chCloseResp(const QasSockImpl::Ptr& socket);
    int handle_chAbortReq(const QasSockImpl::Ptr& socket);
    // The request could not be sent: the requesting end hears it and goes.
    void failOpenRequest(const std::weak_ptr<QasSockImpl>& socket);
    void reportProgress(const QasSockImpl::Ptr& socket, std::int8_t percent, const std::string& text, bool twoWay);
    std::string channelText(const HitPtr& atid, const HitPtr& sndrHIT, std::uint16_t sndrPort, const HitPtr& rcvrHIT,
                            std::uint16_t rcvrPort) const;

    std::shared_ptr<QasXport> mXport;
    HitPtr mMyHIT;
    std::uint16_t mPortCounter = kQasFirstPortCounter;
    ListenerTable mListeners;
    SocketTable mSockets;
    // Open requests whose question the user has not answered yet (by
    // session id): a copy of one is not asked again.
    std::set<std::string> mAsking;
    std::shared_ptr<QasAclView> mAcl;
    JpsThread::Ptr mThread;
    std::weak_ptr<QasNetImpl> mSelf;
};

}  // namespace jelvan
