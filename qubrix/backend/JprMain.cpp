#include "JprMain.h"

#include "JfsCERT.h"
#include "JfsDhtCmd.h"
#include "JfsJOIN.h"
#include "JfsKACHE.h"
#include "JfsSESSION.h"
#include "JfsVIF.h"
#include "JprLog.h"
#include "JskServiceRun.h"
#include "JskStackBuilder.h"

namespace jelvan {

namespace {

// A facade may still be ending itself (the packet interface's leave):
// its thread is joined once it is gone.
template <class F>
int joinFacade() {
    jskWaitForPendingStop<F>();
    const int r = F::joinOwnThread();
    if (r < 0) JLOG_WARNING("%s is still running at exit (%d)", F::srefNameStr(), r);
    return r < 0 ? -1 : 0;
}

// The network object's stack: the certificate service, the packet
// interface with the virtual interface as its frames' and buddy links'
// receiver, the store tasks, the state callback, join.
JskStackBuilder overlayStack(const std::shared_ptr<JprMain::Channel>& channel,
                             const JfsPIF::ConnErrorCallback& connErrorCB, const JprMain::PifStateCB& pifStateCB,
                             const JfsJOIN::Deps& joinWatch) {
    JfsPIF::Options pifOptions;
    // Frames and buddy links reach the virtual interface while it runs;
    // before it opens, and after it closed, they are dropped here.
    pifOptions.inbData = [](const std::shared_ptr<const JioData>& sack) {
        JfsVIF::post2inbWrite(sack);
    };
    pifOptions.inbFrames = [](std::vector<JioInbFrame>& frames) { JfsVIF::post2inbFrames(frames); };
    pifOptions.buddyLinkStatus = [](const JipHIT::ConstPtr& peer, const JipMyHostID::ConstPtr& me, int status) {
        if (JfsVIF::isStarted()) JfsVIF::post4updateBuddyLinkStatus(peer, me, status);
    };
    JskStackBuilder stack;
    JfsJOIN::Deps joinDeps;
    joinDeps.stateCallback = joinWatch.stateCallback;
    joinDeps.seedOptions.linked = joinWatch.seedOptions.linked;
    stack.certificates()
        .packetInterface(channel, pifOptions, connErrorCB)
        .storeTasks()
        .stateCallback(pifStateCB)
        .join(joinDeps);
    return stack;
}

}  // namespace

int JprMain::launchJELVAN(const std::shared_ptr<Channel>& channel, const JfsPIF::ConnErrorCallback& connErrorCB,
                          const PifStateCB& pifStateCB, const JfsJOIN::Deps& joinWatch) {
    return overlayStack(channel, connErrorCB, pifStateCB, joinWatch).start();
}

int JprMain::terminateJELVAN(bool wait) {
    overlayStack(std::shared_ptr<Channel>(), JfsPIF::ConnErrorCallback(), PifStateCB(), JfsJOIN::Deps()).stop(wait);
    return 0;
}

int JprMain::launchDhtAPI(const std::shared_ptr<Channel>& channel, bool /*flag*/) {
    jskWaitForPendingStop<JfsDhtCmd>();
    int r = JfsDhtCmd::startup(std::shared_ptr<JpsThread>(), channel);
    if (r < 0) {
        JLOG_WARNING("error starting DhtCmd subsystem : %d", r);
        return -1;
    }
    JLOG_DEBUG("DhtCmd subsystem is started");
    r = jskStartService<JfsKACHE>();
    if (r < 0) {
        JLOG_WARNING("error starting up KACHE subsystem : %s ", r);
        return -2;
    }
    JLOG_DEBUG("KACHE subsystem is started");
    return 0;
}

int JprMain::terminateDhtAPI(bool wait) {
    JLOG_DEBUG("shutting down KACHE subsystem...");
    jskStopService<JfsKACHE>(wait);
    if (JfsDhtCmd::isStarted()) {
        JLOG_DEBUG("shutting down DhtCmd subsystem...");
        JfsDhtCmd::shutdown(wait);
    }
    return 0;
}

int JprMain::launchVIF(const std::shared_ptr<Channel>& channel, const VifStateCB& vifStateCB) {
    jskWaitForPendingStop<JfsVIF>();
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
    left += jskJoinService<JfsKACHE>() < 0;
    left += joinFacade<JfsDhtCmd>() < 0;
    left += joinFacade<JfsJOIN>() < 0;
    left += jskJoinService<JfsCERT>() < 0;
    left += joinFacade<JfsPIF>() < 0;
    return left;
}

}  // namespace jelvan
