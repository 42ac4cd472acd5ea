/*
 * Opens and accepts app channels for one machine and routes each incoming packet to its channel
 * end by a session id made of the app type id and both HITs and ports. An outgoing end enters the
 * socket table before its open request is sent; an incoming one enters it once the access list or
 * the user has allowed it, and mAsking holds the requests still waiting for the user. Work that
 * finishes later holds weak pointers, since the manager or the end may be gone by then. No lock is
 * taken here, so calls must stay on one thread.
 */
#include "QasNetImpl.h"

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

#include "JprAsFunc.h"
#include "JprLog.h"
#include "QasAppEvents.h"

namespace jelvan {

namespace {


// "2010-Jan-05 14:03:12", local time, English month names whatever the locale.
std::string localTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os << std::put_time(&tm, "%Y-%b-%d %H:%M:%S");
    return os.str();
}

}  // namespace

QasNetImpl::QasNetImpl(const std::shared_ptr<QasAclView>& acl, const HitPtr& myHIT, const JpsThread::Ptr& thread)
    : mMyHIT(myHIT), mAcl(acl), mThread(thread) {}

QasNetImpl::Ptr QasNetImpl::create(const std::shared_ptr<QasAclView>& acl, const HitPtr& myHIT,
                                   const JpsThread::Ptr& thread) {
    if (!acl || !myHIT || !thread) {
        JLOG_ERROR("Return Error: %s", "error creating Plugin Network object");
        return Ptr();
    }
    Ptr net(new QasNetImpl(acl, myHIT, thread));
    // Sockets, listeners and late callbacks get their pointer to the manager from mSelf, so it is
    // set as soon as the shared pointer exists; the constructor has none to store yet.
    net->mSelf = net;
    return finish(net, QasXport::create(myHIT, *net));
}

QasNetImpl::Ptr QasNetImpl::create(const std::shared_ptr<QasAclView>& acl, const HitPtr& myHIT,
                                   const JpsThread::Ptr& thread, const IpAddr& vip, std::uint16_t port) {
    if (!acl || !myHIT || !thread) {
        JLOG_ERROR("Return Error: %s", "error creating Plugin Network object");
        return Ptr();
    }
    Ptr net(new QasNetImpl(acl, myHIT, thread));
    net->mSelf = net;
    // The manager has to exist first, because the transport is handed a reference to it; finish
    // then puts the transport into the manager.
    return finish(net, QasXport::create(myHIT, *net, vip, port));
}

// Without a transport the callers return an empty pointer, and the half-built manager is destroyed
// with their last reference to it. Its destructor copes with that state: the tables are empty and
// resetting the null transport does nothing.
QasNetImpl::Ptr QasNetImpl::finish(Ptr net, std::shared_ptr<QasXport> xport) {
    if (!xport) {
        JLOG_ERROR("Return Error: %s", "error creating Plugin Transport object");
        return Ptr();
    }
    net->mXport = std::move(xport);
    return net;
}

QasNetImpl::~QasNetImpl() {
    // Every end still open hears that the manager is gone, in session-id order.
    SocketTable sockets;
    // Swapped out before any end is told, so that a callback which changes the manager's table
    // cannot upset this loop.
    sockets.swap(mSockets);
    for (const auto& s : sockets) s->doneError(kQasErrShutdown);
    sockets.clear();
    mListeners.clear();
    mAcl.reset();
    // Last: its own end calls cleanupConn, which finds nothing left.
    mXport.reset();
}

QasListnrImpl::Ptr QasNetImpl::findListener(const HitPtr& atid) const {
    const auto it = mListeners.get<ATID>().find(atid);
    return it == mListeners.get<ATID>().end() ? QasListnrImpl::Ptr() : *it;
}

QasSockImpl::Ptr QasNetImpl::findSocket(const std::string& sessId) const {
    const auto it = mSockets.get<SESSID>().find(sessId);
    return it == mSockets.get<SESSID>().end() ? QasSockImpl::Ptr() : *it;
}

std::string QasNetImpl::channelText(const HitPtr& atid, const HitPtr& sndrHIT, std::uint16_t sndrPort,
                                    const HitPtr& rcvrHIT, std::uint16_t rcvrPort) const {
    // The order is that of the packet, so R is the receiver here, while the message in remove_Sock
    // prints L for the local end and R for the remote one.
    return JprFmt("ATID=%s, S:%s:%d,R:%s:%d", qasHitText(atid), qasHitText(sndrHIT), sndrPort, qasHitText(rcvrHIT),
                  rcvrPort)
        .str();
}

QaiListener::Ptr QasNetImpl::createListener(const HitPtr& atid, QaiAcceptCB onAccept, QaiRecvCB onRecv,
                                            QaiCloseCB onClose, QaiErrorCB onError) {
    QasListnrImpl::Ptr l = QasListnrImpl::createAndAccept(atid, std::move(onAccept), mSelf, std::move(onRecv),
                                                          std::move(onClose), std::move(onError));
    if (!l) {
        JLOG_ERROR("Return Error: %s", "cannot create Listener");
        return QaiListener::Ptr();
    }
    // When the table refuses the new listener as a duplicate, the one registered earlier stays in
    // charge and the caller gets an empty pointer.
    if (!mListeners.insert(l).second) {
        JLOG_WARNING("duplicated Listener: ATID=%s", qasHitText(atid));
        return QaiListener::Ptr();
    }
    return l;
}

QaiSocket::Ptr QasNetImpl::connectSocket(const HitPtr& atid, const HitPtr& buddyHIT, QaiConnectCB onConnect,
                                         QaiRecvCB onRecv, QaiCloseCB onClose, QaiErrorCB onError, bool progress) {
    // Ports rise by one per attempt and are not handed back here, even when the connect fails
    // further on. The test comes before the increment: a counter of 65534 still yields port 65535,
    // and after that connects are refused instead of wrapping round to 0.
    if (mPortCounter == 0xFFFF) {
        JLOG_WARNING("No connect port available: %d", static_cast<int>(mPortCounter));
        return QaiSocket::Ptr();
    }
    const std::uint16_t port = ++mPortCounter;
    QasSockImpl::Ptr s = QasSockImpl::create(atid, mMyHIT, port, buddyHIT, 0, mSelf, std::move(onConnect),
                                             std::move(onRecv), std::move(onClose), std::move(onError), progress);
    if (!s) {
        JLOG_WARNING("error accepting new socket");
        return QaiSocket::Ptr();
    }
    // The end must be in the table before the open request leaves, or the buddy's answer would
    // find no socket. Its remote port is 0 and stays so in the session id.
    if (!mSockets.insert(s).second) {
        JLOG_WARNING("duplicated socket: %s", s->toString());
        return QaiSocket::Ptr();
    }
    if (progress) reportProgress(s, 0, "Wait for approval from Buddy " + mAcl->getBuddyName(buddyHIT), true);
    if (mXport->sendOutbMsg(atid, mMyHIT, port, buddyHIT, 0, std::string(), kQasFlagOpenReq,
                            QasPacket::DoneCB()) != 0) {
        // Nobody would ever answer it: the requester learns so, after it
        // holds the socket.
        std::weak_ptr<QasNetImpl> weakNet = mSelf;
        std::weak_ptr<QasSockImpl> weakSock = s;
        mThread->post([weakNet, weakSock] {
            if (Ptr net = weakNet.lock()) net->failOpenRequest(weakSock);
        });
    }
    return s;
}

// Runs later than connectSocket, so it checks that the socket still exists and is still the one
// filed under its session id. If the user cancelled or the connection ended in between, the
// requester has already been told and must not get a second error.
void QasNetImpl::failOpenRequest(const std::weak_ptr<QasSockImpl>& socket) {
    QasSockImpl::Ptr s = socket.lock();
    if (!s || findSocket(s->refSessIdStr()) != s) return;
    JLOG_WARNING("open request not sent: %s", s->toString());
    // Taken out before the error is reported, so that the callback no longer finds the dead end in
    // the table.
    remove_Sock(s);
    if (s->hasProgress()) {
        reportProgress(s, 100, "Buddy " + mAcl->getBuddyName(s->refRemoteHITPtr()) + " cannot be reached.", false);
    }
    s->doneError(kQasErrUnreachable);
}

void QasNetImpl::reportProgress(const QasSockImpl::Ptr& s, std::int8_t percent, const std::string& text,
                                bool twoWay) {
    const std::string title = "Outgoing request for " + mAcl->getAppName(s->refATIDPtr()) + " Service:";
    QbxFrontends::AnswerCB cb;
    // A two-way report lets the user cancel the request while it waits; a one-way report passes an
    // empty callback. The weak pointers keep an unanswered report from holding the manager or the
    // socket alive.
    if (twoWay) {
        std::weak_ptr<QasNetImpl> weakNet = mSelf;
        std::weak_ptr<QasSockImpl> weakSock = s;
        cb = JprAsFunc1<EventAnswerCode>::create(mThread, [weakNet, weakSock](EventAnswerCode answer) {
            doneUpdateProg8Head(weakNet, answer, weakSock);
        });
    }
    // The session id holds raw bytes; front ends get its printable form.
    sendUpdProgEvent(QasSockImpl::sessIdHex(s->refSessIdStr()), percent, text, title, twoWay, cb);
}

int QasNetImpl::sendMsg(const QasSockImpl::Ptr& socket, const std::string& data, QaiSentCB sent) {
    if (!socket) return -1;
    std::weak_ptr<QasSockImpl> weak = socket;
    // The completion holds the socket weakly, so a packet still waiting to be written does not
    // prolong the life of an end that has been dropped. In that case the sent callback is not
    // called.
    auto done = std::make_shared<std::function<int(const boost::system::error_code&, std::size_t)>>(
        [weak, sent](const boost::system::error_code& e, std::size_t n) { return sdone_Send(e, n, weak, sent); });
    return mXport->sendOutbMsg(socket->refATIDPtr(), socket->refLocalHITPtr(), socket->getLocalPort(),
                               socket->refRemoteHITPtr(), socket->getRemotePort(), data, kQasFlagData, done);
}

int QasNetImpl::sdone_Send(const boost::system::error_code& error, std::size_t bytes,
                           const std::weak_ptr<QasSockImpl>& socket, const QaiSentCB& sent) {
    QasSockImpl::Ptr s = socket.lock();
    if (!s) {
        JLOG_DEBUG("Socket object is freed");
        return 0;
    }
    // A failed write goes to the socket's error path and leaves the sent callback uncalled. That
    // callback is tested twice because both the shared pointer and the function behind it may be
    // empty.
    if (error) {
        s->doneError(error.value());
    } else if (sent && *sent) {
        (*sent)(s, bytes);
    }
    return 0;
}

// Only asks for the close: the end stays in the table, and its owner hears of the end when the
// buddy's response reaches handle_chCloseResp.
int QasNetImpl::closeSock(const QasSockImpl::Ptr& socket) {
    if (!socket) return -1;
    return mXport->sendOutbMsg(socket->refATIDPtr(), socket->refLocalHITPtr(), socket->getLocalPort(),
                               socket->refRemoteHITPtr(), socket->getRemotePort(), std::string(), kQasFlagCloseReq,
                               QasPacket::DoneCB());
}

// Returns -1 for a missing HIT or for bad flags on a known channel, and -2 for a packet dropped
// because its channel is unknown or already open. Data and closing packets return the socket's own
// result; open requests and their answers return 0 whatever their handler returned.
int QasNetImpl::routeInbMsg(const HitPtr& atid, const HitPtr& sndrHIT, std::uint16_t sndrPort,
                            const HitPtr& rcvrHIT, std::uint16_t rcvrPort, std::uint8_t flags,
                            const std::string& payload) {
    if (!atid || !sndrHIT || !rcvrHIT) return -1;
    const QasPktKind kind = qasKindOf(flags);
    // The packet's receiver is the local end, so its HIT and port go first. A channel opened here
    // from port 1025 has remote port 0; the buddy's answer comes with sender port 0 and receiver
    // port 1025, which gives the same id.
    QasSockImpl::Ptr end = findSocket(QasSockImpl::createSessIdStr(atid, rcvrHIT, rcvrPort, sndrHIT, sndrPort));
    // A repeated request must not reach reply_AppOpenReq: the second end would fail to enter the
    // table, and the refusal sent for it would report an error on the buddy's working channel.
    if (end && kind == QasPktKind::OpenReq) {
        JLOG_DROP(JLL_WARNING, qasHitText(sndrHIT), "dup'ed open request; drop it. (%s)",
                  channelText(atid, sndrHIT, sndrPort, rcvrHIT, rcvrPort));
        return -2;
    }
    if (!end && kind != QasPktKind::OpenReq) {
        JLOG_DROP(JLL_WARNING, qasHitText(sndrHIT), "socket not found: %s flags=0x%04x.",
                  channelText(atid, sndrHIT, sndrPort, rcvrHIT, rcvrPort), static_cast<unsigned>(flags));
        // Sender and receiver change places for the way back. The buddy's close response will
        // again find no end here and is dropped by this same branch, so the exchange stops there.
        if (kind == QasPktKind::OpenAccepted) {
            // Accepted after this end gave up (the user cancelled): the
            // buddy's end would wait for ever, so ask it to close.
            mXport->sendOutbMsg(atid, rcvrHIT, rcvrPort, sndrHIT, sndrPort, std::string(), kQasFlagCloseReq,
                                QasPacket::DoneCB());
        }
        return -2;
    }
    // From here on the end is set for each kind but OpenReq, so the handlers use it without a
    // test.
    switch (kind) {
        case QasPktKind::Data: return end->doneRecv(payload);
        case QasPktKind::CloseReq: return handle_chCloseReq(end);
        case QasPktKind::OpenReq:
            handle_chOpenReq(atid, sndrHIT, sndrPort, rcvrHIT, rcvrPort, payload);
            return 0;
        case QasPktKind::CloseResp: return handle_chCloseResp(end);
        case QasPktKind::OpenAccepted:
        case QasPktKind::OpenRefused:
            handle_chOpenResp(end, kind == QasPktKind::OpenRefused, payload);
            return 0;
        case QasPktKind::Abort: return handle_chAbortReq(end);
        case QasPktKind::Bad: break;
    }
    JLOG_DROP(JLL_WARNING, qasHitText(sndrHIT), "bad flags: 0x%04x (%s)", static_cast<unsigned>(flags),
              channelText(atid, sndrHIT, sndrPort, rcvrHIT, rcvrPort));
    return -1;
}

int QasNetImpl::handle_chOpenReq(const HitPtr& atid, const HitPtr& sndrHIT, std::uint16_t sndrPort,
                                 const HitPtr& rcvrHIT, std::uint16_t rcvrPort, const std::string& payload) {
    QasListnrImpl::Ptr listener = findListener(atid);
    // Tested before the access list, so the user is not asked about an app that nothing here could
    // serve.
    if (!listener) {
        JLOG_WARNING("No listener socket for ppOpenReq: %s", channelText(atid, sndrHIT, sndrPort, rcvrHIT, rcvrPort));
        return reply_AppOpenReq(false, listener, atid, sndrHIT, sndrPort, rcvrHIT, rcvrPort, payload,
                                "No listener socket found");
    }
    const int policy = mAcl->lookupPolicy(atid, sndrHIT);
    if (policy == QasAclView::kAllow) {
        return reply_AppOpenReq(true, listener, atid, sndrHIT, sndrPort, rcvrHIT, rcvrPort, payload,
                                "Service Request is auto-allowed");
    }
    if (policy == QasAclView::kDeny) {
        return reply_AppOpenReq(false, listener, atid, sndrHIT, sndrPort, rcvrHIT, rcvrPort, payload,
                                "Service Request is auto-denied");
    }
    // Both remaining policies, ask and unknown machine, lead to the question.
    const std::string session = QasSockImpl::createSessIdStr(atid, rcvrHIT, rcvrPort, sndrHIT, sndrPort);
    // No end is in the table until the user answers, so routeInbMsg cannot recognise a repeated
    // request by its socket. This set does, and keeps a second question from being shown for the
    // same channel.
    if (!mAsking.insert(session).second) {
        JLOG_DROP(JLL_WARNING, qasHitText(sndrHIT), "dup'ed open request; drop it. (%s)",
                  channelText(atid, sndrHIT, sndrPort, rcvrHIT, rcvrPort));
        return -2;
    }
    const std::string question = localTimeText() + ": Buddy " + mAcl->getBuddyName(sndrHIT) +
                                 " is requesting for App Service of '" + mAcl->getAppName(atid) +
                                 "'.\n\nWould you like to run this App Service?";
    std::weak_ptr<QasNetImpl> weak = mSelf;
    // The answer may come long after this call has returned, so the addresses and the payload are
    // captured by value, and the manager only weakly.
    auto cb = JprAsFunc1<EventAnswerCode>::create(
        mThread, [weak, atid, sndrHIT, sndrPort, rcvrHIT, rcvrPort, payload](EventAnswerCode answer) {
            got_Answer(weak, answer, atid, sndrHIT, sndrPort, rcvrHIT, rcvrPort, payload);
        });
    sendAppEvent(question, "Qubrix: Incoming App Service Request", static_cast<EventAnswerCode>(kQasAllowOrDeny),
                 cb);
    return 0;
}

void QasNetImpl::got_Answer(const std::weak_ptr<QasNetImpl>& weak, EventAnswerCode answer, const HitPtr& atid,
                            const HitPtr& sndrHIT, std::uint16_t sndrPort, const HitPtr& rcvrHIT,
                            std::uint16_t rcvrPort, const std::string& payload) {
    Ptr net = weak.lock();
    if (!net) {
        JLOG_DEBUG("Network Object is freed");
        return;
    }
    // Erased whatever the answer is, so that the same channel can be requested again after a
    // refusal.
    net->mAsking.erase(QasSockImpl::createSessIdStr(atid, rcvrHIT, rcvrPort, sndrHIT, sndrPort));
    if (answer == EAC_ALLOW) {
        // Looked up again at the time of the answer, not held by the callback; without a listener
        // even the user's consent ends in a refusal.
        QasListnrImpl::Ptr l = net->findListener(atid);
        net->reply_AppOpenReq(static_cast<bool>(l), l, atid, sndrHIT, sndrPort, rcvrHIT, rcvrPort, payload,
                              l ? "Buddy allows this App Request" : "Listener Socket not found");
    } else if (answer == EAC_DENY) {
        net->reply_AppOpenReq(false, nullptr, atid, sndrHIT, sndrPort, rcvrHIT, rcvrPort, payload,
                              "Buddy denies this App Request");
    } else {
        // This reason text travels to the requester, whose handle_chOpenResp compares it to tell a
        // question nobody answered from a denial. Both sides must therefore use the same wording.
        JLOG_NOTICE("unknown answer code: %d", static_cast<int>(static_cast<std::int32_t>(answer)));
        net->reply_AppOpenReq(false, nullptr, atid, sndrHIT, sndrPort, rcvrHIT, rcvrPort, payload,
                              kQasNotAnsweredReason);
    }
}

int QasNetImpl::reply_AppOpenReq(bool accept, const QasListnrImpl::Ptr& listener, const HitPtr& atid,
                                 const HitPtr& sndrHIT, std::uint16_t sndrPort, const HitPtr& rcvrHIT,
                                 std::uint16_t rcvrPort, const std::string& payload, std::string reason) {
    // Starts as a refusal and changes only once the new end exists and is in the table, so the
    // buddy is not told of a channel that later packets could not find.
    std::uint8_t flags = kQasFlagOpenRefused;
    if (accept && listener) {
        QasSockImpl::Ptr s = listener->doneAccept(sndrHIT, sndrPort, rcvrHIT, rcvrPort, payload);
        if (!s) {
            reason = "cannot create Socket";
        } else if (!mSockets.insert(s).second) {
            reason = "duplicated Listener Socket";
            JLOG_WARNING("duplicated socket: %s, ", channelText(atid, sndrHIT, sndrPort, rcvrHIT, rcvrPort));
        } else {
            flags = kQasFlagOpenResp;
        }
    } else {
        JLOG_DEBUG("incoming AppOpenReq rejected: '%s' ATID=%s S:%s:%d,R:%s:%d.", reason, qasHitText(atid),
                   qasHitText(sndrHIT), sndrPort, qasHitText(rcvrHIT), rcvrPort);
    }
    // The reply goes out from the request's receiver to its sender, with the reason in the
    // payload. The requester looks at that text only when the flags say refused.
    mXport->sendOutbMsg(atid, rcvrHIT, rcvrPort, sndrHIT, sndrPort, reason, flags, QasPacket::DoneCB());
    return 0;
}

int QasNetImpl::handle_chOpenResp(const QasSockImpl::Ptr& socket, bool refused, const std::string& reason) {
    // Set before any callback runs: from now on a cancel by the user waits for the buddy's close
    // response instead of ending the channel at once.
    socket->setAnswered();
    // A question that no front end of the buddy's answered is no denial:
    // the buddy never saw it.
    const bool notAsked = refused && reason == kQasNotAnsweredReason;
    if (refused) {
        socket->doneError(notAsked ? kQasErrNotAsked : kQasErrRefused);
    } else {
        socket->doneConnect();
    }
    if (socket->hasProgress()) {
        const std::string buddy = "Buddy " + mAcl->getBuddyName(socket->refRemoteHITPtr());
        reportProgress(socket, 100,
                       notAsked ? buddy + " could not be asked: no Qubrix window of the buddy's was open to answer."
                                : buddy + " has " + (refused ? "rejected" : "approved") + " this Request.",
                       false);
    }
    return 0;
}

// Acts on a cancel alone; any other answer to the progress report leaves the request as it is.
void QasNetImpl::doneUpdateProg8Head(const std::weak_ptr<QasNetImpl>& weak, EventAnswerCode answer,
                                     const std::weak_ptr<QasSockImpl>& socket) {
    Ptr net = weak.lock();
    if (!net) {
        JLOG_DEBUG("Network Object is freed");
        return;
    }
    if (answer != EAC_USER_CANCELLED) return;
    QasSockImpl::Ptr s = socket.lock();
    // The report can be answered after its channel has gone, so the socket must still be the one
    // in the table under its session id.
    if (!s || net->findSocket(s->refSessIdStr()) != s) return;
    // For an answered channel this is all, and the close response finishes it. If the buddy's user
    // is still being asked, this request finds no end there and is dropped, which is why the
    // unanswered case below cannot wait for a reply.
    net->closeSock(s);
    if (!s->isAnswered()) {
        // The buddy may not have an end yet, so no close response will come:
        // the request ends here (a late acceptance is closed on arrival).
        net->remove_Sock(s);
        s->doneClose();
    }
}

int QasNetImpl::handle_chCloseReq(const QasSockImpl::Ptr& socket) {
    // The owner is told before the response goes out and while the end is still in the table. The
    // caller's shared pointer keeps the socket valid after its removal, and the result handed back
    // is that of doneClose.
    const int r = socket->doneClose();
    mXport->sendOutbMsg(socket->refATIDPtr(), socket->refLocalHITPtr(), socket->getLocalPort(),
                        socket->refRemoteHITPtr(), socket->getRemotePort(), std::string(), kQasFlagCloseResp,
                        QasPacket::DoneCB());
    remove_Sock(socket);
    return r;
}

// Completes a close that this side asked for, so nothing more is sent to the buddy.
int QasNetImpl::handle_chCloseResp(const QasSockImpl::Ptr& socket) {
    const int r = socket->doneClose();
    remove_Sock(socket);
    return r;
}

int QasNetImpl::handle_chAbortReq(const QasSockImpl::Ptr& socket) {
    // The owner hears of an abort through doneClose, as with an orderly close, but unlike a close
    // request it gets no response.
    const int r = socket->doneClose();
    remove_Sock(socket);
    return r;
}

int QasNetImpl::remove_Sock(const QasSockImpl::Ptr& socket) {
    if (!socket) return 0;
    // Erased by session id, which must be unchanged since the insert. A missing entry is logged
    // and the result is still 0, so callers carry on.
    if (mSockets.get<SESSID>().erase(socket->refSessIdStr()) != 1) {
        JLOG_ERROR("Socket not found for deletion: ATID=%s, L:%s:%d,R:%s:%d", qasHitText(socket->refATIDPtr()),
                   qasHitText(socket->refLocalHITPtr()), socket->getLocalPort(), qasHitText(socket->refRemoteHITPtr()),
                   socket->getRemotePort());
    }
    return 0;
}

// Ends the channels to one buddy and returns how many were told. With three channels to this buddy
// and two to another, it returns 3 and the other two stay open.
int QasNetImpl::cleanupConn(const HitPtr& buddyHIT) {
    if (mSockets.empty() || !buddyHIT) return 0;
    auto& idx = mSockets.get<PEERHIT>();
    int n = 0;
    // Callbacks may touch the table: take the ends out first, then tell them.
    std::list<QasSockImpl::Ptr> gone;
    const auto range = idx.equal_range(buddyHIT);
    for (auto it = range.first; it != range.second; ++it) gone.push_back(*it);
    // The list now holds its own references, so the ends outlive this erase until each has had its
    // error.
    idx.erase(range.first, range.second);
    for (const auto& s : gone) {
        s->doneError(kQasErrReset);
        ++n;
    }
    return n;
}

// Hands the buddy list on to the transport's map and keeps no copy here.
void QasNetImpl::refreshJDNSMap(const std::list<JcsAmigo>& amigos) {
    if (!mXport) {
        JLOG_WARNING("Transport object is not initialized yet.\n");
        return;
    }
    mXport->refJDNSMap().refreshAll(amigos);
}

}  // namespace jelvan
