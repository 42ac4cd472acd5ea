#pragma once
// The app services' facade, "PLUGIN facade": the one entry point of the
// back end's app services, on a thread of its own. It owns the process
// manager, the system manager with the plug-ins, the ACL manager and the app
// network manager, created in that order and released in the reverse.
//
// Other threads reach them only through the post2 operations (queued, no
// result) and the pipe2 operations (queued and waited for, at most 5 s).
// Every operation first checks that the facade is started (state 2): else it
// logs "Plugin subsystem is not started." and returns -1 or its empty value.
//
//   session    startup(thread, network, user, own host HIT, own user HIT); shutdown
//   agent      post2replaceAclTable, post2displayAclTable, post4UserClick,
//              post2doneProc is the process manager's own path
//   buddies    post2refreshAmigoList, pipe2getAppInfoQs
//   plug-ins   QaiNet (connectSocket, createListener, getVipByHIT, getMyVIP)
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "JcsAcl.h"
#include "JcsAmigo.h"
#include "JfsFacade.h"
#include "JpcSimpleFSM.h"
#include "QaiSocket.h"
#include "QasProcMgr.h"
#include "QbxAsEvtMgr.h"

namespace jelvan {

class QasAclMgr;
class QasNetImpl;
class QasSysMgr;
class QbxProcMgr;

enum PluginStateType : int {
    PLUGIN_ST_NONE = 0,
    PLUGIN_ST_CREATED = 1,
    PLUGIN_ST_STARTED = 2,
    PLUGIN_ST_STOPPING = 3,
    PLUGIN_ST_STOPPED = 4,
};

using QasVipPtr = std::shared_ptr<boost::asio::ip::address>;

class JfsPLUGIN : public JfsFacade<JfsPLUGIN, JpcSimpleFSM<PluginStateType>> {
public:
    using Ptr = std::shared_ptr<JfsPLUGIN>;
    using AnswerCB = QbxAsEvtMgr::AnswerCB;

    // Where the app transport listens. The daemon leaves both empty: the
    // configured own VIP and port 5277. Tests give a loopback address, which
    // is then also what the plug-ins take for the own VIP.
    struct Options {
        std::string vip;
        std::uint16_t port = 0;
    };

    static const std::string& srefNameStr();
    // Runs on the facade's thread (through startup): the four managers, then
    // the plug-ins, posted to run once the facade is in state 2.
    static Ptr create(const std::shared_ptr<JpsThread>& thread, const std::string& networkName,
                      const std::string& userName, const JcsHitPtr& ownHIT, const JcsHitPtr& myUserHIT,
                      const Options& options);
    ~JfsPLUGIN();

    // ---- posts: 0 queued, -1 not started (or refused) --------------------
    static int post2refreshAmigoList(const std::list<JcsAmigo>& amigos);
    static int post4UserClick(const JcsHitPtr& appTypeId, const JcsHitPtr& hit, const JcsHitPtr& buddyMachineHIT);
    static int post2displayAclTable();
    static int post2replaceAclTable(const std::shared_ptr<const JcsAclList>& list);
    static int post2removeConn(const JcsHitPtr& buddyHIT, const JcsHitPtr& unused);
    static int post2launchProc(std::uint32_t jobId, const std::string& command, const QasArgList& args, bool shell,
                               bool wait, const AnswerCB& callback);
    static int post2killProc(std::uint32_t jobId, const AnswerCB& callback);
    static int post2doneProc(EventAnswerCode code, std::uint32_t callbackId);

    // ---- pipes -----------------------------------------------------------
    // "" when not started, "Unknown" when the answer did not come in time.
    static std::string pipe2getBuddyName(const JcsHitPtr& hit);
    static std::list<JcsApp::Ptr> pipe2getAppInfoQs();
    static QaiSocket::Ptr pipe2connectSocket(const JcsHitPtr& appTypeId, const JcsHitPtr& peerHIT,
                                             const QaiConnectCB& onConnect, const QaiRecvCB& onRecv,
                                             const QaiCloseCB& onClose, const QaiErrorCB& onError);
    static QaiListener::Ptr pipe2createListener(const JcsHitPtr& appTypeId, const QaiAcceptCB& onAccept,
                                                const QaiRecvCB& onRecv, const QaiCloseCB& onClose,
                                                const QaiErrorCB& onError);
    static QasVipPtr pipe2getVipByHIT(const JcsHitPtr& hit);
    // The own VIP the options give, or empty (the configuration's then).
    static std::string pipe2getOptionVIP();

    // On the facade thread: replaces the table when a list is given (and
    // saves it), then publishes the table to the front ends.
    void publishAclTable(const std::shared_ptr<const JcsAclList>& list);

    const std::shared_ptr<QasSysMgr>& refSysMgr() const { return mSysMgr; }
    const std::shared_ptr<QasAclMgr>& refAclMgr() const { return mAclMgr; }
    const std::shared_ptr<QasNetImpl>& refNetMgr() const { return mNetMgr; }
    const std::shared_ptr<QbxProcMgr>& refProcMgr() const { return mProcMgr; }

private:
    explicit JfsPLUGIN(const std::shared_ptr<JpsThread>& thread);
    // true when started; else logs the warning.
    static bool checkStarted();

    // The app network manager's part (JfsPLUGIN_net.cpp).
    static std::shared_ptr<QasNetImpl> createNetMgr(const std::shared_ptr<QasAclMgr>& acl, const JcsHitPtr& ownHIT,
                                                    const std::shared_ptr<JpsThread>& thread, const Options& options);
    void refreshNetNames(const std::list<JcsAmigo>& amigos);
    int removeNetConn(const JcsHitPtr& buddyHIT);
    QaiSocket::Ptr netConnect(const JcsHitPtr& appTypeId, const JcsHitPtr& peerHIT, const QaiConnectCB& onConnect,
                              const QaiRecvCB& onRecv, const QaiCloseCB& onClose, const QaiErrorCB& onError);
    QaiListener::Ptr netListen(const JcsHitPtr& appTypeId, const QaiAcceptCB& onAccept, const QaiRecvCB& onRecv,
                               const QaiCloseCB& onClose, const QaiErrorCB& onError);
    QasVipPtr netVipByHIT(const JcsHitPtr& hit);

    std::shared_ptr<QasSysMgr> mSysMgr;
    std::shared_ptr<QasAclMgr> mAclMgr;
    std::shared_ptr<QasNetImpl> mNetMgr;
    std::shared_ptr<QbxProcMgr> mProcMgr;
    Options mOptions;
};

}  // namespace jelvan
