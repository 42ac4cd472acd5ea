#include "JscFsmTimer.h"

#include "JprLog.h"

namespace jelvan {

struct JscFsmTimer::State {
    JscTimerIf::Ptr qTimer;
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

JscFsmTimer::JscFsmTimer(const JscTimerIf::Ptr& timer, Deliver deliver, const JipHIT::ConstPtr& myHIT,
                         const JipHIT::ConstPtr& peerHIT)
    : mqState(std::make_shared<State>()) {
    JPR_FA(timer!=0, "no timer for the association.\n");
    mqState->qTimer = timer;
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
    const std::size_t cancelled = s.qTimer->set(ms, [wState, ev]() {
        // Held across the call: the link may be dropped while it runs.
        if (const std::shared_ptr<State> st = wState.lock()) deliverIfCurrent(st, ev);
    });
    if (cancelled > 1) {
        JLOG_ERROR("more than one outstanding timer: %d (L:%s,R:%s,%d)", static_cast<int>(cancelled),
                   hitText(s.qMyHIT), hitText(s.qPeerHIT), s.timerEventID);
    }
    return 0;
}

int JscFsmTimer::stopFSMTimer() {
    State& s = *mqState;
    const std::size_t cancelled = s.qTimer->clear();
    if (cancelled > 1) {
        JLOG_ERROR("more than one FSM timer stopped: %d (L:%s,R:%s,%d)", static_cast<int>(cancelled),
                   hitText(s.qMyHIT), hitText(s.qPeerHIT), s.timerEventID);
    }
    ++s.timerEventID;
    return static_cast<int>(cancelled);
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
