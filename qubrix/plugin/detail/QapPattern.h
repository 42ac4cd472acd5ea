#pragma once
// What both plug-ins do alike: callbacks bound to the plug-in by weak
// reference, the listener of the server side and the channel of the client
// side, each made with the four callbacks of that side; and the members of
// QapPlugin built on them.
#include <functional>
#include <new>
#include <memory>
#include <string>

#include "JprLog.h"
#include "QaiNet.h"
#include "QapAppBase.h"
#include "QasSysMgr.h"

namespace jelvan {

template <class P, class... A>
std::shared_ptr<std::function<int(A...)>> qapBind(const std::weak_ptr<P>& self,
                                                  int (*fn)(const std::weak_ptr<P>&, A...)) {
    return std::make_shared<std::function<int(A...)>>([self, fn](A... args) { return fn(self, args...); });
}

// The plug-in behind a callback's weak reference, or empty (logged).
template <class P>
std::shared_ptr<P> qapLock(const std::weak_ptr<P>& self, const char* freedText) {
    std::shared_ptr<P> p = self.lock();
    if (!p) JLOG_DEBUG("%s", freedText);
    return p;
}

template <class P>
QaiListener::Ptr qapListen(const std::weak_ptr<P>& self, const JcsHitPtr& atid, const QapSide<P>& side) {
    auto accept = side.onOpen;
    QaiListener::Ptr listener = QaiNet::createListener(
        atid, [self, accept](const QaiSocket::Ptr& s) { return accept(self, s); },
        qapBind<P, const QaiSocket::Ptr&, const std::string&>(self, side.onRecv),
        qapBind<P, const QaiSocket::Ptr&>(self, side.onClose),
        qapBind<P, const QaiSocket::Ptr&, int>(self, side.onError));
    if (!listener) JLOG_RETURN_ERROR("cannot create Chat Listener");
    return listener;
}

template <class P>
QaiSocket::Ptr qapConnect(const std::weak_ptr<P>& self, const JcsHitPtr& atid, const JcsHitPtr& buddy,
                          const QapSide<P>& side) {
    QaiSocket::Ptr socket =
        QaiNet::connectSocket(atid, buddy, qapBind<P, const QaiSocket::Ptr&>(self, side.onOpen),
                              qapBind<P, const QaiSocket::Ptr&, const std::string&>(self, side.onRecv),
                              qapBind<P, const QaiSocket::Ptr&>(self, side.onClose),
                              qapBind<P, const QaiSocket::Ptr&, int>(self, side.onError));
    if (!socket) JLOG_ERROR("cannot create socket (%s,%s)", qasHitStr(atid), qasHitStr(buddy));
    return socket;
}

template <class P>
typename QapPlugin<P>::Ptr QapPlugin<P>::make(const std::shared_ptr<JpsThread>& thread, const QapSide<P>& server) {
    // Processes left by an earlier run are not looked for by name: only our
    // own recorded children are ever killed, and those died with that run.
    Ptr plugin;
    try {
        plugin.reset(new P(thread));
    } catch (const std::bad_alloc&) {
        JLOG_RETURN_ERROR("out of memory");
        return Ptr();
    }
    plugin->mSelf = plugin;
    plugin->mListener = qapListen<P>(plugin->mSelf, P::sref_ATIDPtr(), server);
    if (!plugin->mListener) return Ptr();
    return plugin;
}

template <class P>
typename QapPlugin<P>::Ptr QapPlugin<P>::lock(const WPtr& self) {
    return qapLock(self, P::kFreedText);
}

template <class P>
int QapPlugin<P>::connectSession(const JcsHitPtr& buddyMachineHIT, const QapSide<P>& client) {
    QaiSocket::Ptr socket = qapConnect<P>(mSelf, P::sref_ATIDPtr(), buddyMachineHIT, client);
    if (!socket) return 3;
    addSession(socket);
    return 0;
}

template <class P>
int QapPlugin<P>::endSession(const QaiSocket::Ptr& socket) {
    socket->close();
    removeSession(socket);
    return 0;
}

template <class P>
int QapPlugin<P>::onServerAccept(const WPtr& self, const QaiSocket::Ptr& socket) {
    Ptr p = lock(self);
    if (!p) return 0;
    return p->addSession(socket);
}

template <class P>
int QapPlugin<P>::onSockClose(const WPtr& self, const QaiSocket::Ptr& socket) {
    Ptr p = lock(self);
    if (!p) return 0;
    p->removeSession(socket);
    return 0;
}

template <class P>
int QapPlugin<P>::onSockError(const WPtr& self, const QaiSocket::Ptr& socket, int error) {
    Ptr p = lock(self);
    if (!p) return 0;
    return p->failSession(socket, error);
}

}  // namespace jelvan
