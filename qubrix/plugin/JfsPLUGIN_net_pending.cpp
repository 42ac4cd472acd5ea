// Stand-in until the app network manager's module is merged: without a
// network manager the facade is not made.
#include "JfsPLUGIN.h"
#include "JprLog.h"

namespace jelvan {

// The empty pointer makes create log an error and return no facade. These are the same members
// that JfsPLUGIN_net.cpp defines, so a build can link only one of the two files.
std::shared_ptr<QasNetImpl> JfsPLUGIN::createNetMgr(const std::shared_ptr<QasAclMgr>&, const JcsHitPtr&,
                                                    const std::shared_ptr<JpsThread>&, const Options&) {
    JLOG_WARNING("no app network manager in this build");
    return std::shared_ptr<QasNetImpl>();
}
// This and the functions below are there so that JfsPLUGIN.cpp links; with no facade made, its
// tasks do not reach them.
void JfsPLUGIN::refreshNetNames(const std::list<JcsAmigo>&) {}
int JfsPLUGIN::removeNetConn(const JcsHitPtr&) {
    return 0;
}
QaiSocket::Ptr JfsPLUGIN::netConnect(const JcsHitPtr&, const JcsHitPtr&, const QaiConnectCB&, const QaiRecvCB&,
                                     const QaiCloseCB&, const QaiErrorCB&) {
    return QaiSocket::Ptr();
}
QaiListener::Ptr JfsPLUGIN::netListen(const JcsHitPtr&, const QaiAcceptCB&, const QaiRecvCB&, const QaiCloseCB&,
                                      const QaiErrorCB&) {
    return QaiListener::Ptr();
}
QasVipPtr JfsPLUGIN::netVipByHIT(const JcsHitPtr&) {
    return QasVipPtr();
}

}  // namespace jelvan
