#pragma once
// What both plug-ins do alike: callbacks bound to the plug-in by weak
// reference, the listener of the server side and the channel of the client
// side, each made with the four callbacks of that side.
#include <functional>
#include <memory>
#include <string>

#include "JprLog.h"
#include "QaiNet.h"
#include "QasSysMgr.h"

namespace jelvan {

template <class P>
struct QapSide {
    using W = const std::weak_ptr<P>&;
    int (*onOpen)(W, const QaiSocket::Ptr&);  // accept (server) or connect (client)
    int (*onRecv)(W, const QaiSocket::Ptr&, const std::string&);
    int (*onClose)(W, const QaiSocket::Ptr&);
    int (*onError)(W, const QaiSocket::Ptr&, int);
};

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

}  // namespace jelvan
