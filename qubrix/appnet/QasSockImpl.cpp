/*
 * Represents one end of a channel, and the listener that produces such ends for incoming requests.
 * Calls from the application (send, close) lock the weakly held manager and are carried out there;
 * events travel the other way through the done functions, which invoke the stored callbacks. A
 * listener hands its own receive, close and error callbacks to each end it accepts. Ends are made
 * through create, because it sets the self reference that the other methods pass on.
 */
#include "QasSockImpl.h"

#include <cstdio>
#include <sstream>
#include <typeinfo>

#include "JprLog.h"
#include "QasConstants.h"
#include "QasNetImpl.h"

namespace jelvan {

namespace {
// Equal when both are the same pointer (two nulls included) or when both exist and hold the same
// value; one null against a HIT is unequal.
bool sameHIT(const QaiSocket::HitPtr& a, const QaiSocket::HitPtr& b) {
    return a == b || (a && b && *a == *b);
}
}  // namespace

QasSockImpl::Ptr QasSockImpl::create(const HitPtr& atid, const HitPtr& localHIT, std::uint16_t localPort,
                                     const HitPtr& remoteHIT, std::uint16_t remotePort,
                                     const std::weak_ptr<QasNetImpl>& net, QaiConnectCB onConnect, QaiRecvCB onRecv,
                                     QaiCloseCB onClose, QaiErrorCB onError, bool progress) {
    // A socket never exists without its three HITs; toStream relies on this and dereferences them
    // unchecked.
    if (!atid || !localHIT || !remoteHIT) {
        JLOG_ERROR("Return Error: %s", "out of memory");
        return Ptr();
    }
    Ptr p(new QasSockImpl(atid, localHIT, localPort, remoteHIT, remotePort, net, std::move(onConnect),
                          std::move(onRecv), std::move(onClose), std::move(onError), progress));
    // Can only be set once a shared pointer owns the object. It is weak so that the socket does
    // not keep itself alive.
    p->mSelf = p;
    return p;
}

QasSockImpl::QasSockImpl(const HitPtr& atid, const HitPtr& localHIT, std::uint16_t localPort,
                         const HitPtr& remoteHIT, std::uint16_t remotePort, const std::weak_ptr<QasNetImpl>& net,
                         QaiConnectCB onConnect, QaiRecvCB onRecv, QaiCloseCB onClose, QaiErrorCB onError,
                         bool progress)
    : mATID(atid),
      mLocalHIT(localHIT),
      mLocalPort(localPort),
      mRemoteHIT(remoteHIT),
      mRemotePort(remotePort),
      mSessId(createSessIdStr(atid, localHIT, localPort, remoteHIT, remotePort)),
      mConnectCB(std::move(onConnect)),
      mRecvCB(std::move(onRecv)),
      mCloseCB(std::move(onClose)),
      mErrorCB(std::move(onError)),
      mProgress(progress),
      mNet(net) {}

// The key is the ports in hex followed by the raw HIT bytes. Local port 0x1234 and remote port
// 0x50 give "123450": the local port is padded to four digits, so the split between the two stays
// unambiguous. Since local comes before remote, the two ends of one channel normally compute
// different ids.
std::string QasSockImpl::createSessIdStr(const HitPtr& atid, const HitPtr& localHIT, std::uint16_t localPort,
                                         const HitPtr& remoteHIT, std::uint16_t remotePort) {
    char ports[16];
    std::snprintf(ports, sizeof ports, "%04x%x", localPort, remotePort);
    std::string s(ports);
    for (const HitPtr* h : {&atid, &localHIT, &remoteHIT}) {
        if (*h) s.append(reinterpret_cast<const char*>((*h)->data()), JipHIT::kBytes);
    }
    return s;
}

// Makes the id printable: the ports text is copied and the raw bytes become two digits each. A
// 54-byte id has 6 characters of ports, so the result is 6 + 96 = 102 characters. An id shorter
// than 48 bytes is converted to hex entirely.
std::string QasSockImpl::sessIdHex(const std::string& sessId) {
    // The ports text ends where the 48 raw bytes begin.
    const std::size_t raw = sessId.size() >= 3 * JipHIT::kBytes ? sessId.size() - 3 * JipHIT::kBytes : 0;
    std::string out = sessId.substr(0, raw);
    static const char* kDigits = "0123456789abcdef";
    for (std::size_t i = raw; i < sessId.size(); ++i) {
        const auto b = static_cast<unsigned char>(sessId[i]);
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

// The loss is reported through the error callback, not the return value, which is 0 either way.
int QasSockImpl::managerGone() {
    JLOG_WARNING("Network object is freed");
    doneError(kQasErrShutdown);
    return 0;
}

int QasSockImpl::send(const std::string& data, QaiSentCB sent) {
    // The locked pointer keeps the manager alive until sendMsg returns, even if its other owners
    // let go meanwhile.
    std::shared_ptr<QasNetImpl> net = mNet.lock();
    if (!net) return managerGone();
    return net->sendMsg(mSelf.lock(), data, std::move(sent));
}

int QasSockImpl::close() {
    std::shared_ptr<QasNetImpl> net = mNet.lock();
    if (!net) return managerGone();
    return net->closeSock(mSelf.lock());
}

// Compares the naming of the end only; callbacks and the progress setting do not count. The
// reference cast throws std::bad_cast if other is a different kind of QaiSocket.
bool QasSockImpl::operator==(const QaiSocket& other) const {
    const QasSockImpl& o = dynamic_cast<const QasSockImpl&>(other);
    return sameHIT(mATID, o.mATID) && sameHIT(mLocalHIT, o.mLocalHIT) && sameHIT(mRemoteHIT, o.mRemoteHIT) &&
           mLocalPort == o.mLocalPort && mRemotePort == o.mRemotePort;
}

void QasSockImpl::toStream(std::ostream& os) const {
    os << "ATID=" << *mATID << ",L:" << *mLocalHIT << ":" << mLocalPort << ",R:" << *mRemoteHIT << ":"
       << mRemotePort << ",S=" << (mProgress ? 1 : 0) << ".";
}

std::string QasSockImpl::toString() const {
    std::ostringstream os;
    toStream(os);
    return os.str();
}

// Here and in the next three, the holder may be null and the function inside it empty, so both are
// tested; with no callback the result is 0. The callback receives an owning pointer, so it may
// keep the socket.
int QasSockImpl::doneConnect() { return mConnectCB && *mConnectCB ? (*mConnectCB)(mSelf.lock()) : 0; }
int QasSockImpl::doneRecv(const std::string& data) { return mRecvCB && *mRecvCB ? (*mRecvCB)(mSelf.lock(), data) : 0; }
int QasSockImpl::doneClose() { return mCloseCB && *mCloseCB ? (*mCloseCB)(mSelf.lock()) : 0; }
int QasSockImpl::doneError(int error) { return mErrorCB && *mErrorCB ? (*mErrorCB)(mSelf.lock(), error) : 0; }

QasListnrImpl::Ptr QasListnrImpl::createAndAccept(const HitPtr& atid, QaiAcceptCB onAccept,
                                                  const std::weak_ptr<QasNetImpl>& net, QaiRecvCB onRecv,
                                                  QaiCloseCB onClose, QaiErrorCB onError) {
    if (!atid) return Ptr();
    return Ptr(new QasListnrImpl(atid, std::move(onAccept), net, std::move(onRecv), std::move(onClose),
                                 std::move(onError)));
}

QasListnrImpl::QasListnrImpl(const HitPtr& atid, QaiAcceptCB onAccept, const std::weak_ptr<QasNetImpl>& net,
                             QaiRecvCB onRecv, QaiCloseCB onClose, QaiErrorCB onError)
    : mATID(atid),
      mAcceptCB(std::move(onAccept)),
      mNet(net),
      mRecvCB(std::move(onRecv)),
      mCloseCB(std::move(onClose)),
      mErrorCB(std::move(onError)) {}

// Makes the accepting end of a channel; an empty result means that the manager is gone or the
// socket could not be made. The arguments come remote first while create takes local first, so
// they are swapped in the call. The connect callback stays empty because this end announces itself
// through the accept callback.
QasSockImpl::Ptr QasListnrImpl::doneAccept(const HitPtr& remoteHIT, std::uint16_t remotePort, const HitPtr& localHIT,
                                           std::uint16_t localPort, const std::string&) {
    if (mNet.expired()) {
        JLOG_WARNING("Net object is freed");
        return QasSockImpl::Ptr();
    }
    QasSockImpl::Ptr s = QasSockImpl::create(mATID, localHIT, localPort, remoteHIT, remotePort, mNet, QaiConnectCB(),
                                             mRecvCB, mCloseCB, mErrorCB, false);
    if (!s) {
        JLOG_WARNING("error accepting new socket");
        return s;
    }
    // Runs before the socket is returned, so the application sees the new end before doneAccept's
    // caller does.
    if (mAcceptCB) mAcceptCB(s);
    return s;
}

}  // namespace jelvan
