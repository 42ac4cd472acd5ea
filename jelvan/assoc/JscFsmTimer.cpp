#include "JscFsmTimer.h"

#include <algorithm>

#include "JprLog.h"
#include "JscConstants.h"

namespace jelvan {

struct JscFsmTimer::State {
    Maker maker;
    JasClockTimer::Ptr qTimer;  // the current arming's, kept once stopped
    Deliver deliver;
    JipHIT::ConstPtr qMyHIT;
    JipHIT::ConstPtr qPeerHIT;
    std::uint32_t timerEventID = 0;
};

namespace {

std::string hitText(const JipHIT::ConstPtr& h) { return h ? to_string(*h) : std::string("(none)"); }

// Hands the event on only while its number is the current one. The deliver
// function is copied first: the machine may re-arm or stop the timer, or the
// link may let go of it, while it runs.
void deliverIfCurrent(const std::shared_ptr<JscFsmTimer::State>& st, const JEvTimeout::IPtr& ev) {
    if (ev->mEventID == st->timerEventID) {
        const JscFsmTimer::Deliver deliver = st->deliver;
        deliver(*ev);
    } else if (ev->mEventID > st->timerEventID) {
        JLOG_ERROR("Next EventID should not have gone backward (0x%08x, 0x%0x)", ev->mEventID, st->timerEventID);
    }
}

}  // namespace

JscFsmTimer::JscFsmTimer(const Maker& maker, Deliver deliver, const JipHIT::ConstPtr& myHIT,
                         const JipHIT::ConstPtr& peerHIT)
    : mqState(std::make_shared<State>()) {
    JPR_FA(static_cast<bool>(maker), "no timer for the association.\n");
    mqState->maker = maker;
    mqState->deliver = std::move(deliver);
    mqState->qMyHIT = myHIT;
    mqState->qPeerHIT = peerHIT;
}

JscFsmTimer::~JscFsmTimer() {
    // Callbacks hold the state weakly: once it is gone they do nothing.
    if (mqState && mqState->qTimer) mqState->qTimer->clear();
}

int JscFsmTimer::setNextFSMTimeout(std::uint32_t ms, std::uint32_t retryCount) {
    State& s = *mqState;
    ++s.timerEventID;
    const JEvTimeout::IPtr ev = JEvTimeout::create(ms, retryCount, s.timerEventID);
    std::weak_ptr<State> wState = mqState;
    if (s.qTimer) s.qTimer->clear();
    s.qTimer = s.maker([wState, ev]() {
        // Held across the call: the link may be dropped while it runs.
        if (const std::shared_ptr<State> st = wState.lock()) deliverIfCurrent(st, ev);
    });
    if (!s.qTimer) {
        JLOG_ERROR("no timer for the association (L:%s,R:%s,%d)", hitText(s.qMyHIT), hitText(s.qPeerHIT),
                   s.timerEventID);
        return -1;
    }
    s.qTimer->set(std::max(ms, kShortestWaitMs));
    return 0;
}

int JscFsmTimer::stopFSMTimer() {
    State& s = *mqState;
    int cancelled = 0;
    if (s.qTimer) {
        cancelled = s.qTimer->isArmed() ? 1 : 0;
        s.qTimer->clear();
    }
    ++s.timerEventID;
    return cancelled;
}

std::uint32_t JscFsmTimer::currentEventId() const { return mqState->timerEventID; }

void JscFsmTimer::onExpiry(const JEvTimeout::IPtr& ev) {
    State& s = *mqState;
    if (!ev) {
        JLOG_WARNING("No Timeout event found. (L:%s R:%s, %d)", hitText(s.qMyHIT), hitText(s.qPeerHIT),
                     s.timerEventID);
        return;
    }
    const std::shared_ptr<State> keep = mqState;
    deliverIfCurrent(keep, ev);
}

}  // namespace jelvan
