#pragma once
// The network as the app plug-ins use it, on the facade thread: channels to
// the same plug-in on a buddy's machine, the VIPs of buddies' machines and
// this machine's own VIP, and buddies' display names.
#include <boost/asio/ip/address_v4.hpp>
#include <string>

#include "JfsPLUGIN.h"

namespace jelvan {
namespace QaiNet {

QaiSocket::Ptr connectSocket(const JcsHitPtr& appTypeId, const JcsHitPtr& peerHIT, const QaiConnectCB& onConnect,
                             const QaiRecvCB& onRecv, const QaiCloseCB& onClose, const QaiErrorCB& onError);
QaiListener::Ptr createListener(const JcsHitPtr& appTypeId, const QaiAcceptCB& onAccept, const QaiRecvCB& onRecv,
                                const QaiCloseCB& onClose, const QaiErrorCB& onError);
QasVipPtr getVipByHIT(const JcsHitPtr& hit);
// The configured own VIP; 0.0.0.0 when there is none (logged), the first of several.
boost::asio::ip::address_v4 getMyVIP();
std::string getBuddyName(const JcsHitPtr& hit);

}  // namespace QaiNet
}  // namespace jelvan
