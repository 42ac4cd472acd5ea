#include "JprMain.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "JctCertService.h"
#include "JdbStorePlug.h"
#include "JfsCERT.h"
#include "JfsDhtCmd.h"
#include "JfsJOIN.h"
#include "JfsKACHE.h"
#include "JfsSESSION.h"
#include "JfsVIF.h"
#include "JprLog.h"

namespace jelvan {

namespace {

// A facade that the last leave told to stop goes on its own thread shortly
// after; a new start waits this long for it instead of finding the old one.
constexpr unsigned int kPendingStopWaitMs = 5000;
// The services without a state machine start on their own thread; their
// status says when they run.
constexpr unsigned int kServiceStartWaitMs = 5000;
constexpr unsigned int kPollMs = 5;

bool waitUntil(const std::function<bool()>& done, unsigned int limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return true;
}

template <class F>
void waitForPendingStop() {
    if (F::isStarted() && !waitUntil([] { return !F::isStarted(); }, kPendingStopWaitMs)) {
        JLOG_WARNING("%s is still stopping", F::srefNameStr());
    }
}

// Whether a stop of service S was asked since its last start. The leave
// stops the services and the network object's end stops them again; only
// the first stop goes to the service (its stop routine runs later, on its
// own thread, so its status cannot tell yet). A service never started
// needs no stop; one gone without being told still gets the stop, and its
// complaint.
template <class S>
std::atomic<bool>& stopAsked() {
    static std::atomic<bool> asked{false};
    return asked;
}

template <class S>
void stopService(bool wait) {
    if (JfsBase<S>::sStatus.load() == JFS_BASE_NOT_STARTED || stopAsked<S>().exchange(true)) return;
    JfsBase<S>::shutdown(wait);
}

// Starts a service (the certificates, the datum cache) and waits until it
// runs: a stop that came before its start had run would find nothing to
// stop and leave it running. 0, or negative.
template <class S>
int startService() {
    using Base = JfsBase<S>;
    if (Base::sStatus.load() == JFS_BASE_RUNNING &&
        !waitUntil([] { return Base::sStatus.load() != JFS_BASE_RUNNING; }, kPendingStopWaitMs)) {
        JLOG_WARNING("%s is still stopping", S::threadName());
        return -1;
    }
    const int r = Base::startup(std::shared_ptr<JpsThread>());
    if (r < 0) return r;
    stopAsked<S>() = false;
    return waitUntil([] { return Base::sStatus.load() == JFS_BASE_RUNNING; }, kServiceStartWaitMs) ? 0 : -1;
}

// The service's own thread, once it was told to stop. 0 joined or none;
// -1 left alone (still running, or not a thread of its own).
template <class S>
int joinService() {
    using Base = JfsBase<S>;
    // Never started, or stopped with waiting (which joined it already).
    if (Base::sStatus.load() == JFS_BASE_NOT_STARTED || !Base::sqWorkerThd) return 0;
    if (!stopAsked<S>().load() || !Base::sIsDedicateThd) return -1;
    if (Base::sqWorkerThd->isCurrentThread()) return -1;
    Base::sqWorkerThd->join();
    return 0;
}

// A facade may still be ending itself (the packet interface's leave):
// its thread is joined once it is gone.
template <class F>
int joinFacade() {
    waitForPendingStop<F>();
    const int r = F::joinOwnThread();
    if (r < 0) JLOG_WARNING("%s is still running at exit (%d)", F::srefNameStr(), r);
    return r < 0 ? -1 : 0;
}

}  // namespace

int JprMain::launchJELVAN(const std::shared_ptr<Channel>& channel, const JfsPIF::ConnErrorCallback& connErrorCB,
                          const PifStateCB& pifStateCB) {
    // Certificates first: the packet interface asks the service about every
    // peer's certificate in its base exchanges.
    if (startService<JfsCERT>() < 0) {
        JLOG_RETURN_ERROR("error starting up JCERT subsystem");
        return -1;
    }
    JLOG_DEBUG("JCERT subsystem is started.");
    waitForPendingStop<JfsPIF>();
    // The associations check certificates through the service started above.
    JfsPIF::Options pifOptions;
    pifOptions.certService = &JctCertService::create;
    // Frames and buddy links reach the virtual interface while it runs;
    // before it opens, and after it closed, they are dropped here.
    pifOptions.inbData = [](const std::shared_ptr<const JioData>& sack) {
        JfsVIF::post2inbWrite(sack);
    };
    pifOptions.buddyLinkStatus = [](const JipHIT::ConstPtr& peer, const JipMyHostID::ConstPtr& me, int status) {
        if (JfsVIF::isStarted()) JfsVIF::post4updateBuddyLinkStatus(peer, me, status);
    };
    int r = JfsPIF::startup(std::shared_ptr<JpsThread>(), channel, connErrorCB, pifOptions);
    if (r < 0) {
        JLOG_RETURN_ERROR("error launching PIF subsystem");
        return -3;
    }
    JLOG_DEBUG("PIF subsystem is started");
    // The store tasks answer the DHT requests of this back end; they are in
    // place before the DHT command facade sends its first request.
    if (JdbStorePlug::plugIntoPIF() != 0) {
        JLOG_RETURN_ERROR("error plugging the store tasks into the PIF subsystem");
        return -3;
    }
    if (pifStateCB) {
        if (JfsPIF::post2regStateUpdateCB(pifStateCB) < 0) {
            JLOG_RETURN_ERROR("error registering PIF state update");
            return -4;
        }
        JLOG_DEBUG("registered ok for PIF state update.");
    }
    waitForPendingStop<JfsJOIN>();
    r = JfsJOIN::startup(std::shared_ptr<JpsThread>(), JfsPIF::createSeedLinker());
    if (r < 0) {
        JLOG_RETURN_ERROR("error launching JOIN subsystem : %d", r);
        return -4;
    }
    JLOG_DEBUG("JOIN subsystem is started");
    return 0;
}

int JprMain::terminateJELVAN(bool wait) {
    if (JfsJOIN::isStarted()) {
        JLOG_DEBUG("shutting down JOIN subsystem...");
        JfsJOIN::post4DhtSignal(JOIN_SIG_END);
        JfsJOIN::shutdown(wait);
    }
    JLOG_DEBUG("shutting down JCERT subsystem...");
    stopService<JfsCERT>(wait);
    if (JfsPIF::isStarted()) {
        JLOG_DEBUG("shutting down PIF subsystem...");
        JfsPIF::shutdown(wait);
    }
    return 0;
}

int JprMain::launchDhtAPI(const std::shared_ptr<Channel>& channel, bool /*flag*/) {
    waitForPendingStop<JfsDhtCmd>();
    int r = JfsDhtCmd::startup(std::shared_ptr<JpsThread>(), channel);
    if (r < 0) {
        JLOG_WARNING("error starting DhtCmd subsystem : %d", r);
        return -1;
    }
    JLOG_DEBUG("DhtCmd subsystem is started");
    r = startService<JfsKACHE>();
    if (r < 0) {
        JLOG_WARNING("error starting up KACHE subsystem : %s ", r);
        return -2;
    }
    JLOG_DEBUG("KACHE subsystem is started");
    return 0;
}

int JprMain::terminateDhtAPI(bool wait) {
    JLOG_DEBUG("shutting down KACHE subsystem...");
    stopService<JfsKACHE>(wait);
    if (JfsDhtCmd::isStarted()) {
        JLOG_DEBUG("shutting down DhtCmd subsystem...");
        JfsDhtCmd::shutdown(wait);
    }
    return 0;
}

int JprMain::launchVIF(const std::shared_ptr<Channel>& channel, const VifStateCB& vifStateCB) {
    waitForPendingStop<JfsVIF>();
    if (JfsVIF::startup(std::shared_ptr<JpsThread>(), channel) < 0) {
        JLOG_RETURN_ERROR("error starting up VIF subsystem");
        return -3;
    }
    JLOG_DEBUG("VIF subsystem is started.\n");
    if (vifStateCB) {
        // Registering calls the callback once with the current state, so a
        // VIP confirmed before this point is not missed.
        if (JfsVIF::post2regStateUpdateCB(vifStateCB) < 0) {
            JLOG_RETURN_ERROR("error registering VIF state update");
            return -4;
        }
        JLOG_DEBUG("registered ok for VIF state update.");
    }
    return 0;
}

int JprMain::terminateVIF(bool wait) {
    if (JfsVIF::isStarted()) {
        JLOG_DEBUG("shutting down VIF subsystem...");
        JfsVIF::shutdown(wait);
    }
    return 0;
}

bool JprMain::isVifStarted() { return JfsVIF::isStarted(); }

int JprMain::joinStoppedThreads() {
    int left = 0;
    // The session ends itself after it woke main; its thread goes first.
    left += joinFacade<JfsSESSION>() < 0;
    // The users of a facade first, in the order of the stops.
    left += joinFacade<JfsVIF>() < 0;
    left += joinService<JfsKACHE>() < 0;
    left += joinFacade<JfsDhtCmd>() < 0;
    left += joinFacade<JfsJOIN>() < 0;
    left += joinService<JfsCERT>() < 0;
    left += joinFacade<JfsPIF>() < 0;
    return left;
}

}  // namespace jelvan
