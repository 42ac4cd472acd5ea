// Start and shutdown of the front-end proxy and its side of the bus.
#include "JfsPxy2B.h"

#include <boost/asio/ip/address.hpp>
#include <boost/filesystem/path.hpp>
#include <atomic>
#include <cstdio>

#include "JchSockOwner.h"
#include "JpcException.h"
#include "JprClock.h"
#include "JprProcess.h"
#include "JprText.h"
#include "JpsFsCheck.h"
#include "JpsPaths.h"
#include "JzfCookie.h"
#include "JzfSessInfo.h"
#include "JzfUtils.h"
#include "QbxFeConstants.h"
#include "QbxSubscribeWait.h"
#include "detail/JuiBackendProc.h"

namespace jelvan {

using jich::JERR_OK;
using jich::SCOPE_GLOBAL;

namespace {
// Written once by create (the owner's thread), read by the owner.
std::atomic<int> gLaunchedPid{0};
std::atomic<std::uint16_t> gLaunchedPort{0};
}  // namespace

// create stores the port before the pid, so a caller that sees the pid of a first launch here also
// reads the port that goes with it. Pid 0 means this process has launched nothing, and the port
// then says nothing.
JfsPxy2B::Launched JfsPxy2B::launchedBackend() {
    Launched l;
    l.pid = gLaunchedPid.load();
    l.port = gLaunchedPort.load();
    return l;
}

const std::string& JfsPxy2B::srefNameStr() {
    static const std::string name = "Proxy-To-Backend";
    return name;
}

// The proxy starts in QBX_ST_IDLE, and later states come from the back end's status messages. The
// job manager's answers leave through the static post2doneEvent, so its callback holds no pointer
// to this object.
JfsPxy2B::JfsPxy2B(const std::shared_ptr<JpsThread>& thread, const NotifyCB& notify, const std::string& cookie,
                   std::uint16_t port)
    : JfsFacade(thread, QBX_ST_IDLE, QbxUtils::createQbxStFlowRules()),
      mqNotifyCB(notify),
      mCookie(cookie),
      mPort(port),
      mqProcMgr(JuiProcMgr::create([](EventAnswerCode code, std::int32_t id) { post2doneEvent(code, id); },
                                   JpsUtils::getExeDirPath().string())) {}

// Topics are let go while the channel still exists. Message handlers and the connection monitor
// hold weak references only, so one that runs after this point finds the proxy gone and returns.
JfsPxy2B::~JfsPxy2B() {
    if (mqChannel && mqSubber) mqSubber->unsubAll();
}

// Works in two stages: wait until some process owns the peer's socket, then test that owner's uid
// and, for a launched back end, its pid. why is written for each result but Backend, so a caller
// must not read it after success.
QbxPeerKind qbxBackendEndKind(const std::vector<jich::JchPeerEnds>& ends, int launchedPid, std::string& why) {
    // Our peer's socket: its own end is our remote one. It has no owner
    // until the back end accepts the connection, and none again once the
    // back end has let it go.
    jich::JchSocketOwner owner;
    // Only exactly one peer counts as a connection; an empty list and a list of two are both
    // treated as none. The list is a snapshot taken by the caller and does not change during the
    // wait.
    const bool connected = ends.size() == 1;
    // waited adds up the pauses, not the time spent on lookups, and the limit is tested after a
    // look. With a limit of 100 and a step of 30 the looks fall at 0, 30, 60, 90 and 120, so the
    // last pause is still followed by a look.
    for (unsigned int waited = 0;; waited += kBackendVerifyPollMs) {
        if (connected) owner = jich::jchFindTcpSocket(ends.front().remote, ends.front().local);
        if ((owner.found && owner.inode != 0) || waited >= kBackendVerifyWaitMs) break;
        // A closed connection ends an attach at once; a launched back end
        // gets its full time, whatever it did with the socket.
        if (!connected && launchedPid <= 0) break;
        jprSnooze(kBackendVerifyPollMs);
    }
    // The loop also ends on a timeout or on an attach without a connection, so the owner has to be
    // tested again before its uid means anything.
    if (!owner.found || owner.inode == 0) {
        if (launchedPid > 0) {
            why = "the back end we started (pid " + std::to_string(launchedPid) + ") did not take our connection";
        } else {
            why = connected ? "no process has taken our connection" : "no connection";
        }
        return QbxPeerKind::Nobody;
    }
    // Root is accepted beside our own user, because a session may be root's: loadSessInfo also
    // looks at places that belong to another owner than the caller.
    const std::uint32_t me = juiOwnUid();
    if (owner.uid != 0 && owner.uid != me) {
        why = "its socket belongs to uid " + std::to_string(owner.uid);
        return QbxPeerKind::Other;
    }
    // The uid test alone would also accept a different program of the same user on that port. For
    // a back end we started the pid is known, so that very process must hold the socket's inode.
    // An attach passes launchedPid 0 and skips this step.
    if (launchedPid > 0 && !jich::jchProcessHoldsSocket(launchedPid, owner.inode)) {
        why = "the back end we started (pid " + std::to_string(launchedPid) + ") does not hold its socket";
        return QbxPeerKind::Other;
    }
    return QbxPeerKind::Backend;
}

// The places are tried in the order sessInfoPlaces gives them and the first record that loads
// wins, so that order decides which session is used when several exist. path is written only on
// success and keeps its old value otherwise.
std::shared_ptr<JzfSessInfo> JfsPxy2B::loadSessInfo(std::string* path) {
    // Only a file its owner wrote counts: another user may plant one at a
    // name of the shared run directory.
    for (const JzfUtils::SessInfoPlace& place : JzfUtils::sessInfoPlaces()) {
        std::shared_ptr<JzfSessInfo> sess = JzfSessInfo::load_fromFileOwnedBy(place.path, place.owner);
        if (!sess) continue;
        if (path) *path = place.path;
        return sess;
    }
    return std::shared_ptr<JzfSessInfo>();
}

// Each failed check throws, so a returned path has passed them all. create calls this inside its
// try block, where a throw also closes the listening socket and stops the thread.
std::string JfsPxy2B::locateBackend() {
    const boost::filesystem::path libExecPath = JpsUtils::getExeDirPath();
    JPR_FA(JpsUtils::fsExists (libExecPath), "LibPath '%s' not set yet!", libExecPath.string());
    const boost::filesystem::path qubrixExecPath = libExecPath / kBackendProgramName;
    JPR_FA(JpsUtils::fsExists (qubrixExecPath), "File '%s' not exist !", qubrixExecPath.string());
    // A file that cannot be run would only be noticed after the connection
    // tries; say so now.
    JPR_FA(JpsUtils::fsIsExecutable(qubrixExecPath) && !JpsUtils::fsIsDir(qubrixExecPath),
           "File '%s' cannot be executed !", qubrixExecPath.string());
    return qubrixExecPath.string();
}

// For callers that need only the code; the failure text is dropped here, though some failures also
// reach the owner as a CMD_FATAL order.
int JfsPxy2B::create(const NotifyFunc& notify, bool attach) {
    std::string failure;
    return create(notify, attach, failure);
}

// Runs on the caller's thread and blocks it until the back end has subscribed or the start has
// failed. The order is fixed: launch or find the session, connect, identify the other end, allow
// its messages, then wait for its subscription. failure is filled only on the failures found after
// the connection is up.
int JfsPxy2B::create(const NotifyFunc& notify, bool attach, std::string& failure) {
    std::shared_ptr<JpsThread> thread = JpsThread::create(srefNameStr());
    if (!thread) return -100;
    NotifyCB notifyCB = JprAsFunc1<JuiOrder::Ptr>::create(thread, notify);
    if (!notifyCB) {
        JLOG_WARNING("error creating Notify Callback function");
        thread->stop();
        return -1;
    }
    std::string cookie;
    std::uint16_t port = 0;
    int launchedPid = 0;
    if (!attach) {
        // The management socket is bound and listening before the back end
        // starts, and handed down to it: its port is never free for another
        // process to take.
        int listenFd = -1;
        const int err = juiListenLoopback(kBackendListenBacklog, listenFd, port);
        if (err != 0) {
            JLOG_WARNING("cannot find free TCP port: %s (%d)", getStrError(err), err);
            port = 0;
        }
        JLOG_DEBUG("free TCP port for Backend: %d", port);
        // The old cookie goes before the new back end starts, and cookie stays empty in this
        // branch. The first JcsB2FdoneAttach then finds mCookie empty, takes its cookie as that of
        // a new session and writes the file afresh.
        std::remove(JzfUtils::srefCookieFPathStr().c_str());
        std::string path;
        try {
            path = locateBackend();
            const std::string args = "-p " + std::to_string(port);
            JLOG_DEBUG("launching Backend at '%s'", path);
            pid_t pid = -1;
            int execError = 0;
            // Two results come back because the steps fail separately: forkError when no process
            // could be made, execError when the process was made but the program did not start in
            // it.
            const int forkError = juiSpawnDetached(path, {path, "-p", std::to_string(port)}, listenFd, pid, execError);
            // The child has its own copy of the descriptor. If ours stayed open, the port would go
            // on listening after the back end had ended, and connection tries would still succeed.
            juiCloseFd(listenFd);
            // Both checks below can throw into the catch block, which closes listenFd again.
            // Without the reset it would close a number that may already belong to another open
            // file.
            listenFd = -1;
            JPR_NA(forkError == 0, "unable to create qubrix process");
            JPR_NA(execError == 0, "error launching qubrix process");
            launchedPid = static_cast<int>(pid);
            // Reached only when fork and exec both succeeded, so launchedBackend never reports a
            // process that failed to start. The port goes first because readers take a non-zero
            // pid as the sign that both are set.
            gLaunchedPort.store(port);
            gLaunchedPid.store(launchedPid);
            JLOG_DEBUG("Backend runs as process %d with '%s'", launchedPid, args);
        } catch (const std::exception&) {
            // The thread would wait for ever; the owner hears of the exception.
            juiCloseFd(listenFd);
            thread->stop();
            throw;
        }
    } else {
        const std::shared_ptr<JzfSessInfo> sess = loadSessInfo();
        if (!sess) {
            JLOG_WARNING("No existing session found");
            notifyCB->execute(JuiOrder::create(JuiOrder::CMD_FATAL, "Error: No existing session found", 0));
            thread->stop();
            return kNoSession;
        }
        port = sess->getPort();
        const std::shared_ptr<JzfCookie> saved = JzfCookie::load_fromFile(JzfUtils::srefCookieFPathStr());
        // A missing cookie file does not stop the attach. The cookie stays empty, and the back
        // end's answer decides whether the session can be joined.
        if (saved) cookie = saved->refCookie();
    }

    NotifyCB ownerCB = JprAsFunc1<JuiOrder::Ptr>::create(thread, notify);
    // startup has the proxy made on its own thread through the four-argument create, which calls
    // connectBackend. A null pointer from there comes back as kBackendNotUp.
    const int r = startup(thread, ownerCB, cookie, port);
    if (r < 0) {
        JLOG_WARNING("error starting up %s", srefNameStr());
        thread->stop();
        return r;
    }
    // The owner's orders run on this thread, also after the proxy is gone:
    // shutdown(true) and joinOwnThread() wait for them, as for a thread
    // that startup made.
    keepOwnThread(thread);
    // Nothing that matters goes out (the password, the cookie) and nothing
    // that comes in counts until the other end is known to be the back end.
    const std::vector<jich::JchPeerEnds> ends =
        pipe2run<std::vector<jich::JchPeerEnds>>([](const Ptr& self) { return self->busEnds(); }, {}, -1);
    std::string why;
    // The polling runs here on the caller's thread, so the proxy thread stays free to handle bus
    // traffic meanwhile. Messages that arrive during the wait are dropped, since the peer is not
    // yet verified.
    const QbxPeerKind peer = qbxBackendEndKind(ends, launchedPid, why);
    if (peer == QbxPeerKind::Nobody && launchedPid > 0) {
        // The back end we launched never served the socket handed to it (it
        // ended, or closed it): it did not come up, as one that never listens.
        failure = "the qubrix process never served port " + std::to_string(port);
        JLOG_WARNING("%s: %s", failure, why);
        shutdown(true);
        return kBackendNotUp;
    }
    // Taken for Other in both modes and for Nobody when attaching. setPeerVerified is not reached
    // on this path, so dispatch_JcsMsg goes on dropping whatever the other end sends.
    if (peer != QbxPeerKind::Backend) {
        failure = "the process on port " + std::to_string(port) + " is not the qubrix service";
        JLOG_WARNING("%s: %s", failure, why);
        notifyCB->execute(JuiOrder::create(JuiOrder::CMD_FATAL, failure, 0));
        return kNotTheBackend;
    }
    // The flag is set on the proxy thread, where dispatch_JcsMsg reads it, so it needs no lock. It
    // has to be set before the wait below, since the back end's messages count only from then on.
    pipe2run<bool>(
        [](const Ptr& self) {
            self->setPeerVerified();
            return true;
        },
        false, -1);
    QbxSubscribeWait subscribeWait(jprBootUs() / 1000);
    for (;;) {
        // The first look comes before any pause, so a back end that has already subscribed costs
        // no delay.
        if (pipe2run<bool>([](const Ptr& self) { return self->lookForSubscription(); }, false, -1)) return 0;
        const QbxSubscribeWait::Step step = subscribeWait.afterMiss(jprBootUs() / 1000);
        // The range is half open: logFrom 3 and logTo 5 log checks 3 and 4, and equal values log
        // nothing.
        for (int check = step.logFrom; check < step.logTo; ++check) {
            JLOG_DEBUG("wait for attachment subscription (%d)...", check);
        }
        if (step.giveUp) break;
        jprSnooze(step.sleepMs);
    }
    JLOG_WARNING("incomplete Main System: no backend subscription found");
    failure = "incomplete Main System: no backend subscription found";
    return -1;
}

JfsPxy2B::Ptr JfsPxy2B::connectBackend(const std::shared_ptr<JpsThread>& thread, const NotifyCB& notify,
                                       const std::string& cookie, std::uint16_t port) {
    Ptr self(new JfsPxy2B(thread, notify, cookie, port));
    // Must come before initBus, which copies mSelf into its message handlers. With mSelf still
    // empty their lock would fail and each message would be dropped as if the proxy were gone.
    self->mSelf = self;
    JLOG_DEBUG("Try to connect Backend ...");
    int r = -1;
    int tries = 0;
    // Only a negative result from initBus is tried again; a topic that cannot be registered throws
    // out of the loop. tries counts the failed attempts, so success at the third leaves it at 2.
    for (; tries < kBackendConnectTries; ++tries) {
        r = self->initBus(port);
        JLOG_DEBUG("waiting for Backend connection ... %d (%d)", tries, r);
        if (r == 0) break;
        jprSnooze(kBackendConnectPauseMs);
    }
    if (r != 0) {
        JLOG_WARNING("cannot connect to Backend (port: %d) : %d (%d,%d)", port, r, tries,
                     static_cast<int>((kBackendConnectTries - 1) * kBackendConnectPauseMs));
        return Ptr();
    }
    JLOG_DEBUG("Backend subsystem is started/connected %s. (%d, %d)", self->mqChannel ? "ok" : "error", r, tries);
    if (!self->mqChannel || !self->mqPubber || !self->mqSubber) {
        JLOG_WARNING("null SCBus object");
        return Ptr();
    }
    // The monitor gets a weak reference, since a strong one would keep the proxy alive for as long
    // as the monitor exists.
    WPtr weak = self;
    auto monitor = Bus::Monitor::create(
        thread, [weak](jich::ConnMonitorOpType op, jich::JchTcpEndpoint local, jich::JchTcpEndpoint remote) {
            onConnMonitor(weak, op, local, remote);
        });
    // Registered only after a try has succeeded, so connections dropped by earlier tries do not
    // reach the owner as a closed service.
    if (!monitor || self->mqChannel->regConnMonitor(monitor) < 0) {
        JLOG_RETURN_ERROR("cannot register SCBus monitor");
        return Ptr();
    }
    return self;
}

int JfsPxy2B::initBus(std::uint16_t port) {
    // A retry starts from nothing: the old subscriber lets go of its topics.
    if (mqSubber) mqSubber->unsubAll();
    // Subscriber and publisher were made from the old channel, so both are released before
    // mqChannel is replaced.
    mqSubber.reset();
    mqPubber.reset();
    mqChannel = Bus::createSlave(kFrontBusName, mqWorkThrd, kBackendHost, port);
    if (!mqChannel) {
        JLOG_WARNING("unable to create slave Session Channel Bus: %d", port);
        return -1;
    }
    mqPubber = Bus::createPubber(mqChannel);
    if (!mqPubber) {
        JLOG_RETURN_ERROR("error initializing publishment of System Bus");
        return -1;
    }
    mqSubber = Bus::createSubber(mqChannel, mqWorkThrd);
    if (!mqSubber) {
        JLOG_RETURN_ERROR("error initializing subscription of System Bus");
        return -1;
    }
    const WPtr weak = mSelf;
    // dispatch_JcsMsg is defined in JfsPxy2B_recv.cpp and instantiated there type by type. A new
    // topic here needs its instantiation and its branch in that file too, or the program does not
    // link or the message is ignored.
    jich::JchStatus retVal = mqSubber->subTopic<JcsB2Fevent>(
        SCOPE_GLOBAL, [weak](const MsgPtr& m) { dispatch_JcsMsg<JcsB2Fevent>(weak, m); });
    JPR_FA((retVal == jich::JERR_OK), "unable to subscribe to JcsB2Fevent message (%d).", static_cast<int>(retVal));
    retVal = mqSubber->subTopic<JcsB2FdoneAttach>(
        SCOPE_GLOBAL, [weak](const MsgPtr& m) { dispatch_JcsMsg<JcsB2FdoneAttach>(weak, m); });
    JPR_FA((retVal == jich::JERR_OK), "unable to subscribe to JcsB2FdoneAttach message (%d).",
           static_cast<int>(retVal));
    retVal = mqSubber->subTopic<JcsB2FupdateStatus>(
        SCOPE_GLOBAL, [weak](const MsgPtr& m) { dispatch_JcsMsg<JcsB2FupdateStatus>(weak, m); });
    JPR_FA((retVal == jich::JERR_OK), "unable to subscribe to JcsB2FupdateStatus message (%d).",
           static_cast<int>(retVal));
    retVal = mqSubber->subTopic<JcsAmigoList>(
        SCOPE_GLOBAL, [weak](const MsgPtr& m) { dispatch_JcsMsg<JcsAmigoList>(weak, m); });
    JPR_FA((retVal == jich::JERR_OK), "unable to subscribe to JcsAmigoList msg (%d).", static_cast<int>(retVal));
    // This topic also brings back the lists we send ourselves; recv_AclList tells them apart by
    // the cookie they carry.
    retVal = mqSubber->subTopic<JcsAclList>(SCOPE_GLOBAL,
                                            [weak](const MsgPtr& m) { dispatch_JcsMsg<JcsAclList>(weak, m); });
    JPR_FA((retVal == jich::JERR_OK), "unable to subscribe to JcsAclList msg (%d).", static_cast<int>(retVal));

    retVal = mqPubber->pubTopic<JcsF2Battach>(SCOPE_GLOBAL);
    JPR_FA(retVal == jich::JERR_OK, "unable to publish topic of JcsF2Battach: %d", static_cast<int>(retVal));
    retVal = mqPubber->pubTopic<JcsF2Blogout>(SCOPE_GLOBAL);
    JPR_FA(retVal == jich::JERR_OK, "unable to publish topic of JcsF2Blogout: %d", static_cast<int>(retVal));
    retVal = mqPubber->pubTopic<JcsF2BdoCARIS>(SCOPE_GLOBAL);
    JPR_FA(retVal == jich::JERR_OK, "unable to publish topic of JcsF2BdoCARIS: %d", static_cast<int>(retVal));
    return 0;
}

// Before the channel exists the result is empty, which qbxBackendEndKind reads as not connected.
std::vector<jich::JchPeerEnds> JfsPxy2B::busEnds() const {
    return mqChannel ? mqChannel->listPeers() : std::vector<jich::JchPeerEnds>();
}

bool JfsPxy2B::lookForSubscription() {
    ++mSubscriptionLooks;
    return isBackendSubscribed();
}

bool JfsPxy2B::isBackendSubscribed() const {
    if (!mqChannel) return false;
    // A remote subscriber to JcsF2Battach is the sign that the back end can receive a log-in
    // request, which is why create waits for it before it reports success.
    return mqChannel->getNumRemoteSubbers(jich::JchMsgUTraits<JcsF2Battach>::srefTopicOBJ<std::uint64_t>()) > 0;
}

int JfsPxy2B::notifyOwner(const JuiOrder::Ptr& order) const {
    if (mqNotifyCB) mqNotifyCB->execute(order);
    return 0;
}

void JfsPxy2B::onConnMonitor(const WPtr& self, jich::ConnMonitorOpType op, const jich::JchTcpEndpoint& local,
                             const jich::JchTcpEndpoint& remote) {
    static const boost::asio::ip::address loopback = boost::asio::ip::make_address(kBackendHost);
    Ptr proxy = self.lock();
    if (!proxy) {
        JLOG_WARNING("Backend Proxy is freed");
        return;
    }
    switch (op) {
        case jich::CONN_OPENED:
            // A connection to the loopback address has that address at our end too, so any other
            // local address means the connection left this machine's loopback.
            if (local.address() != loopback) {
                JLOG_WARNING("non-local backend is not supported");
                proxy->notifyOwner(JuiOrder::create(JuiOrder::CMD_FATAL,
                                                    "Fatal Error:Wrong connection to non-local Qubrix Service.", 0));
            } else {
                JLOG_DEBUG("backend connection is open");
            }
            break;
        case jich::CONN_CLOSED:
            JLOG_DEBUG("backend connection is closed (%s:%d, %s:%d)", local.address().to_string(), local.port(),
                       remote.address().to_string(), remote.port());
            // After a lost cookie the back end was told to end, so this close is expected and the
            // owner gets the log-in failure instead of the fatal order. If QBX_ST_EXITED arrived
            // first, tellCookieLost has already spoken and stays silent now.
            if (proxy->cookieLost()) {
                proxy->tellCookieLost();
                break;
            }
            proxy->notifyOwner(JuiOrder::create(JuiOrder::CMD_FATAL,
                                                "System Message: \nConnection to local Qubrix Service is closed.", 0));
            break;
        default:
            JLOG_ERROR("unknown CMOT: %d", static_cast<int>(op));
            break;
    }
}

}  // namespace jelvan
