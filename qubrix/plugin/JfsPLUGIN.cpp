/*
 * Puts the app services behind static calls that threads other than the facade's can use. A call
 * checks the started state on the caller's thread, then queues a lambda that reaches the managers
 * through the facade pointer it is handed, so the managers are worked on one task at a time. The
 * post2 calls return once the work is queued; the pipe2 calls wait for a result up to a time limit
 * and fall back to a default. create builds the managers and queues the plug-ins' start, and the
 * destructor takes the managers down. The QaiNet functions at the end forward the plug-ins' calls
 * to the pipes.
 */
#include "JfsPLUGIN.h"

#include <new>

#include "JprConfig.h"
#include "JprLog.h"
#include "QaiNet.h"
#include "QasAclMgr.h"
#include "QasSysMgr.h"
#include "QbxPluginConstants.h"
#include "QbxProcMgr.h"
#include "QasAppEvents.h"

namespace jelvan {

namespace {

// The table is built once, on first use, and never deleted, so a facade that goes late in the
// program's exit can still check its transitions. Its 5 covers the states 0 to 4. Both CREATED and
// STARTED lead to STOPPING, so a facade that never started can be stopped the same way as one that
// did.
const JpcSimpleFSM<PluginStateType>::Table& pluginFlowTable() {
    static const auto* const table = new JpcSimpleFSM<PluginStateType>::Table(
        JpcSimpleFSM<PluginStateType>::buildTable(5, {{PLUGIN_ST_CREATED, PLUGIN_ST_STARTED},
                                                      {PLUGIN_ST_CREATED, PLUGIN_ST_STOPPING},
                                                      {PLUGIN_ST_STARTED, PLUGIN_ST_STOPPING},
                                                      {PLUGIN_ST_STOPPING, PLUGIN_ST_STOPPED}}));
    return *table;
}

}  // namespace

// Never deleted, like the flow table, so the returned reference stays valid until the process
// ends.
const std::string& JfsPLUGIN::srefNameStr() {
    static const std::string* const name = new std::string(kPluginFacadeName);
    return *name;
}

// Starts in state 1 with no managers; create fills them in before it moves the state to 2.
JfsPLUGIN::JfsPLUGIN(const std::shared_ptr<JpsThread>& thread)
    : JfsFacade<JfsPLUGIN, JpcSimpleFSM<PluginStateType>>(thread, PLUGIN_ST_CREATED, pluginFlowTable()) {}

JfsPLUGIN::~JfsPLUGIN() {
    // Two steps, because the flow table has no direct way to STOPPED. They hold from STARTED (2,
    // 3, 4) and also from CREATED (1, 3, 4), which is the path when create gives up halfway.
    update_MyState(PLUGIN_ST_STOPPING);
    update_MyState(PLUGIN_ST_STOPPED);
    // The reverse of creation. The process manager's end kills the jobs
    // that still run, so nothing a session started outlives the services.
    mProcMgr.reset();
    // The network manager was made from the ACL manager, and that one from the system manager, so
    // each is let go before the one it was given. A reset drops only the facade's own reference:
    // whoever copied a pointer from the ref accessors keeps that manager alive.
    mNetMgr.reset();
    mAclMgr.reset();
    mSysMgr.reset();
}

JfsPLUGIN::Ptr JfsPLUGIN::create(const std::shared_ptr<JpsThread>& thread, const std::string& networkName,
                                 const std::string& userName, const JcsHitPtr& ownHIT, const JcsHitPtr& myUserHIT,
                                 const Options& options) {
    // Each early return below drops this pointer, so the destructor runs and releases the managers
    // made so far; the ones not yet made are null, and resetting them does nothing. The caller
    // gets either a complete facade or an empty pointer, which is why later code uses the managers
    // without null checks.
    Ptr facade;
    try {
        facade.reset(new JfsPLUGIN(thread));
    } catch (const std::bad_alloc&) {
        JLOG_RETURN_ERROR("error creating Plugin Manager");
        return Ptr();
    }
    facade->mOptions = options;
    facade->mProcMgr = QbxProcMgr::create(thread);
    if (!facade->mProcMgr) {
        JLOG_RETURN_ERROR("error creating Plugin Process Manager");
        return Ptr();
    }
    facade->mSysMgr = QasSysMgr::create(thread);
    if (!facade->mSysMgr) {
        JLOG_RETURN_ERROR("error creating Plugin System Manager");
        return Ptr();
    }
    // Needs the system manager, and the network manager below needs this one, so these three steps
    // cannot change places.
    facade->mAclMgr = QasAclMgr::create(facade->mSysMgr, networkName, userName, myUserHIT);
    if (!facade->mAclMgr) {
        JLOG_RETURN_ERROR("error creating Plugin ACL Manager");
        return Ptr();
    }
    facade->mNetMgr = createNetMgr(facade->mAclMgr, ownHIT, thread, options);
    if (!facade->mNetMgr) {
        JLOG_RETURN_ERROR("error creating Plugin Network Manager");
        return Ptr();
    }
    // Runs after startup has made this the singleton in state 2, so the
    // plug-ins can make their listeners through the pipes.
    std::weak_ptr<JfsPLUGIN> weak = facade;
    // The task holds a weak reference, so a queued start does not keep alive a facade that has
    // been dropped meanwhile. Once locked, self keeps it alive until initPlugins returns.
    thread->post([weak] {
        Ptr self = weak.lock();
        if (!self) {
            JLOG_DEBUG("PLUGIN facade is freed");
            return;
        }
        self->mSysMgr->initPlugins();
    });
    // This comes after the post but still takes effect first: create runs on the facade's own
    // thread, so the task cannot begin before create has returned. In state 1 the plug-ins' calls
    // would be refused by checkStarted.
    facade->update_MyState(PLUGIN_ST_STARTED);
    return facade;
}

// Tested before anything is queued, so it says only that the facade was started at that moment,
// not that it still is when the task runs.
bool JfsPLUGIN::checkStarted() {
    if (getCurrState() == PLUGIN_ST_STARTED) return true;
    JLOG_WARNING("%s", kPluginNotStarted);
    return false;
}

// The list is copied into the task, so the caller may change or free its own at once. Both
// refreshes share one task, so no other task on the facade's thread sees new names in one manager
// and old ones in the other.
int JfsPLUGIN::post2refreshAmigoList(const std::list<JcsAmigo>& amigos) {
    if (!checkStarted()) return -1;
    return post2run([amigos](const Ptr& self) {
        self->mSysMgr->refreshAmigoList(amigos);
        self->refreshNetNames(amigos);
    });
}

// The 0 or -1 tells only about the queueing; what the plug-in makes of the click is not passed
// back.
int JfsPLUGIN::post4UserClick(const JcsHitPtr& appTypeId, const JcsHitPtr& hit, const JcsHitPtr& buddyMachineHIT) {
    if (!checkStarted()) return -1;
    return post2run([appTypeId, hit, buddyMachineHIT](const Ptr& self) {
        self->mSysMgr->dispatch2App(appTypeId, kUserClickHead, hit, buddyMachineHIT);
    });
}

// The null list makes publishAclTable skip the replacement and only publish.
int JfsPLUGIN::post2displayAclTable() {
    if (!checkStarted()) return -1;
    return post2run([](const Ptr& self) { self->publishAclTable(std::shared_ptr<const JcsAclList>()); });
}

int JfsPLUGIN::post2replaceAclTable(const std::shared_ptr<const JcsAclList>& list) {
    if (!checkStarted()) return -1;
    return post2run([list](const Ptr& self) {
        // A front end that sent nothing replaces nothing; the table is shown again.
        self->publishAclTable(list);
    });
}

// The second HIT is ignored, and the count or code that removeNetConn returns is dropped.
int JfsPLUGIN::post2removeConn(const JcsHitPtr& buddyHIT, const JcsHitPtr&) {
    if (!checkStarted()) return -1;
    return post2run([buddyHIT](const Ptr& self) { self->removeNetConn(buddyHIT); });
}

int JfsPLUGIN::post2launchProc(std::uint32_t jobId, const std::string& command, const QasArgList& args, bool shell,
                               bool wait, const AnswerCB& callback) {
    if (!checkStarted()) {
        // The plug-in still hears that its job did not start.
        if (callback) callback->execute(EAC_JOB_NOT_STARTED);
        return -1;
    }
    return post2run([jobId, command, args, shell, wait, callback](const Ptr& self) {
        self->mProcMgr->launchProc(jobId, command, args, shell, wait, callback);
    });
}

// Unlike post2launchProc, a refusal here does not run the callback; the -1 is the caller's only
// sign of it.
int JfsPLUGIN::post2killProc(std::uint32_t jobId, const AnswerCB& callback) {
    if (!checkStarted()) return -1;
    return post2run([jobId, callback](const Ptr& self) { self->mProcMgr->killProc(jobId, callback); });
}

int JfsPLUGIN::post2doneProc(EventAnswerCode code, std::uint32_t callbackId) {
    if (!checkStarted()) return -1;
    return post2run([code, callbackId](const Ptr& self) { self->mProcMgr->doneProc(code, callbackId); });
}

std::string JfsPLUGIN::pipe2getBuddyName(const JcsHitPtr& hit) {
    if (!checkStarted()) return std::string();
    return pipe2run<std::string>([hit](const Ptr& self) { return self->mSysMgr->getBuddyName(hit); }, "Unknown",
                                 kPluginPipeWaitSeconds);
}

// Empty when not started, when the wait ran out and when there are no apps; the caller cannot tell
// these apart.
std::list<JcsApp::Ptr> JfsPLUGIN::pipe2getAppInfoQs() {
    if (!checkStarted()) return std::list<JcsApp::Ptr>();
    return pipe2run<std::list<JcsApp::Ptr>>([](const Ptr& self) { return self->mSysMgr->listAppInfoPtrs(); },
                                            std::list<JcsApp::Ptr>(), kPluginPipeWaitSeconds);
}

QaiSocket::Ptr JfsPLUGIN::pipe2connectSocket(const JcsHitPtr& appTypeId, const JcsHitPtr& peerHIT,
                                             const QaiConnectCB& onConnect, const QaiRecvCB& onRecv,
                                             const QaiCloseCB& onClose, const QaiErrorCB& onError) {
    if (!checkStarted()) return QaiSocket::Ptr();
    // The [=] copies the HITs and the callbacks although they are parameters by reference. The
    // wait is bounded, so the task must not depend on variables of a caller that may have stopped
    // waiting.
    return pipe2run<QaiSocket::Ptr>(
        [=](const Ptr& self) { return self->netConnect(appTypeId, peerHIT, onConnect, onRecv, onClose, onError); },
        QaiSocket::Ptr(), kPluginPipeWaitSeconds);
}

QaiListener::Ptr JfsPLUGIN::pipe2createListener(const JcsHitPtr& appTypeId, const QaiAcceptCB& onAccept,
                                                const QaiRecvCB& onRecv, const QaiCloseCB& onClose,
                                                const QaiErrorCB& onError) {
    if (!checkStarted()) return QaiListener::Ptr();
    return pipe2run<QaiListener::Ptr>(
        [=](const Ptr& self) { return self->netListen(appTypeId, onAccept, onRecv, onClose, onError); },
        QaiListener::Ptr(), kPluginPipeWaitSeconds);
}

QasVipPtr JfsPLUGIN::pipe2getVipByHIT(const JcsHitPtr& hit) {
    if (!checkStarted()) return QasVipPtr();
    return pipe2run<QasVipPtr>([hit](const Ptr& self) { return self->netVipByHIT(hit); }, QasVipPtr(),
                               kPluginPipeWaitSeconds);
}

std::string JfsPLUGIN::pipe2getOptionVIP() {
    if (!checkStarted()) return std::string();
    // The lambda returns the string by value, so the caller's thread never holds a reference into
    // the facade's options.
    return pipe2run<std::string>([](const Ptr& self) { return self->mOptions.vip; }, std::string(),
                                 kPluginPipeWaitSeconds);
}

// The replacement comes first, and the cells are then read back from the ACL manager, so the front
// ends are shown the table it now holds and not the list that was handed in.
void JfsPLUGIN::publishAclTable(const std::shared_ptr<const JcsAclList>& list) {
    if (list) mAclMgr->setAclTable(list->refCells(), true);
    QasFrontPort::get()->post2publishAclList(
        JcsAclList::create(mAclMgr->listAclCells(), mSysMgr->listAppInfos(), true));
}

// ---- QaiNet --------------------------------------------------------------

namespace QaiNet {

QaiSocket::Ptr connectSocket(const JcsHitPtr& appTypeId, const JcsHitPtr& peerHIT, const QaiConnectCB& onConnect,
                             const QaiRecvCB& onRecv, const QaiCloseCB& onClose, const QaiErrorCB& onError) {
    return JfsPLUGIN::pipe2connectSocket(appTypeId, peerHIT, onConnect, onRecv, onClose, onError);
}

QaiListener::Ptr createListener(const JcsHitPtr& appTypeId, const QaiAcceptCB& onAccept, const QaiRecvCB& onRecv,
                                const QaiCloseCB& onClose, const QaiErrorCB& onError) {
    return JfsPLUGIN::pipe2createListener(appTypeId, onAccept, onRecv, onClose, onError);
}

QasVipPtr getVipByHIT(const JcsHitPtr& hit) {
    return JfsPLUGIN::pipe2getVipByHIT(hit);
}

std::string getBuddyName(const JcsHitPtr& hit) {
    return JfsPLUGIN::pipe2getBuddyName(hit);
}

// Takes the options' address first, then the configuration's. An empty answer from the pipe also
// covers a facade not started or a wait that ran out, and then the configuration decides.
boost::asio::ip::address_v4 getMyVIP() {
    const std::string given = JfsPLUGIN::pipe2getOptionVIP();
    if (!given.empty()) {
        boost::system::error_code ec;
        const auto vip = boost::asio::ip::make_address_v4(given, ec);
        if (!ec) return vip;
    }
    // Without a configuration there is no own VIP (its accessors would raise).
    const std::list<boost::asio::ip::address_v4> vips =
        JprConfig::isInitialized() ? JprConfig::getMyVIPs() : std::list<boost::asio::ip::address_v4>();
    if (vips.empty()) {
        JLOG_ERROR("My VIP not found");
        return boost::asio::ip::address_v4();
    }
    // Several addresses are logged but not treated as a failure; the first in the list is used.
    if (vips.size() > 1)
        JLOG_ERROR("multiple myVIPs found: %d (%s, ..., %s)", vips.size(), vips.front().to_string(),
                   vips.back().to_string());
    return vips.front();
}

}  // namespace QaiNet
}  // namespace jelvan
