// The facade's calls into the app network manager and its transport.
#include <boost/asio/ip/address.hpp>

#include "JfsPLUGIN.h"
#include "JprLog.h"
#include "QasAclMgr.h"
#include "QasNetImpl.h"
#include "QasXport.h"

namespace jelvan {

std::shared_ptr<QasNetImpl> JfsPLUGIN::createNetMgr(const std::shared_ptr<QasAclMgr>& acl, const JcsHitPtr& ownHIT,
                                                    const std::shared_ptr<JpsThread>& thread, const Options& options) {
    if (options.vip.empty()) return QasNetImpl::create(acl, ownHIT, thread);
    boost::system::error_code ec;
    const boost::asio::ip::address vip = boost::asio::ip::make_address(options.vip, ec);
    if (ec) {
        JLOG_WARNING("bad app transport address: %s", options.vip);
        return std::shared_ptr<QasNetImpl>();
    }
    return options.port == 0 ? QasNetImpl::create(acl, ownHIT, thread, vip)
                             : QasNetImpl::create(acl, ownHIT, thread, vip, options.port);
}

// Uses mNetMgr unchecked, as the calls below do: create hands out no facade without one.
void JfsPLUGIN::refreshNetNames(const std::list<JcsAmigo>& amigos) {
    mNetMgr->refreshJDNSMap(amigos);
}

int JfsPLUGIN::removeNetConn(const JcsHitPtr& buddyHIT) {
    return mNetMgr->cleanupConn(buddyHIT);
}

QaiSocket::Ptr JfsPLUGIN::netConnect(const JcsHitPtr& appTypeId, const JcsHitPtr& peerHIT,
                                     const QaiConnectCB& onConnect, const QaiRecvCB& onRecv, const QaiCloseCB& onClose,
                                     const QaiErrorCB& onError) {
    return mNetMgr->connectSocket(appTypeId, peerHIT, onConnect, onRecv, onClose, onError, true);
}

QaiListener::Ptr JfsPLUGIN::netListen(const JcsHitPtr& appTypeId, const QaiAcceptCB& onAccept, const QaiRecvCB& onRecv,
                                      const QaiCloseCB& onClose, const QaiErrorCB& onError) {
    return mNetMgr->createListener(appTypeId, onAccept, onRecv, onClose, onError);
}

QasVipPtr JfsPLUGIN::netVipByHIT(const JcsHitPtr& hit) {
    // The transport can be absent while the manager exists, so it is tested before its name map is
    // read; the caller gets the same empty pointer as for a refused pipe.
    if (!mNetMgr->refXport()) return QasVipPtr();
    return mNetMgr->refXport()->refJDNSMap().getVIPbyHIT(hit);
}

}  // namespace jelvan
