#pragma once
// The link's one association timer with event numbers, as a link keeps it
// for its machine: every arming or stop advances the event number; an expiry
// carries the number it was armed with and reaches the machine only when
// that number is still current, so a wait that was already under way when
// the timer was re-armed or stopped is dropped silently.
//
// JpiLink holds one (over a JscTimerIf of the association's thread) and
// forwards its setNextFSMTimeout / stopFSMTimer to it; deliver hands the
// event to the link's machine (JscLinkFSM::postFsmEvent).
#include <cstdint>
#include <functional>
#include <memory>

#include "JevAssoc.h"
#include "JipHIT.h"
#include "JscTimerIf.h"

namespace jelvan {

class JscFsmTimer {
public:
    using Deliver = std::function<void(const JEvTimeout&)>;

    // myHIT and peerHIT only name the link in log lines.
    JscFsmTimer(const JscTimerIf::Ptr& timer, Deliver deliver, const JipHIT::ConstPtr& myHIT,
                const JipHIT::ConstPtr& peerHIT);
    JscFsmTimer(const JscFsmTimer&) = delete;
    JscFsmTimer& operator=(const JscFsmTimer&) = delete;
    ~JscFsmTimer();

    // Arms the timer for ms with the retry count the event will carry; 0.
    int setNextFSMTimeout(std::uint32_t ms, std::uint32_t retryCount);
    // Stops it; the number of waits cancelled.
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
