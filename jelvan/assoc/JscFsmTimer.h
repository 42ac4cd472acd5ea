#pragma once
// The link's one association timer with event numbers, as a link keeps it
// for its machine: every arming or stop advances the event number; an expiry
// carries the number it was armed with and reaches the machine only when
// that number is still current, so a wait that was already under way when
// the timer was re-armed or stopped is dropped silently.
//
// Each arming is a timer of its own, made by the maker on the association's
// thread, whose call carries that arming's event; the one before is cleared
// and dropped.
//
// JpiLink holds one (its host's timers) and forwards its setNextFSMTimeout /
// stopFSMTimer to it; deliver hands the event to the link's machine
// (JscLinkFSM::postFsmEvent).
#include <cstdint>
#include <functional>
#include <memory>

#include "JasClock.h"
#include "JevAssoc.h"
#include "JipHIT.h"

namespace jelvan {

class JscFsmTimer {
public:
    using Deliver = std::function<void(const JEvTimeout&)>;
    // Makes a timer whose call runs on the association's thread; null when it cannot.
    using Maker = std::function<JasClockTimer::Ptr(JasClock::Callback)>;

    // myHIT and peerHIT only name the link in log lines.
    JscFsmTimer(const Maker& maker, Deliver deliver, const JipHIT::ConstPtr& myHIT,
                const JipHIT::ConstPtr& peerHIT);
    JscFsmTimer(const JscFsmTimer&) = delete;
    JscFsmTimer& operator=(const JscFsmTimer&) = delete;
    ~JscFsmTimer();

    // Arms the timer for ms (at least kShortestWaitMs) with the retry count
    // the event will carry; 0, or -1 when no timer could be made.
    int setNextFSMTimeout(std::uint32_t ms, std::uint32_t retryCount);
    // Stops it; the number of waits cancelled (0 or 1).
    int stopFSMTimer();
    std::uint32_t currentEventId() const;

    // An expiry with its event: delivered when its number is current,
    // dropped silently when older, dropped with an error line when newer.
    void onExpiry(const JEvTimeout::IPtr& ev);

    struct State;

private:
    std::shared_ptr<State> mqState;
};

}  // namespace jelvan
