/*
 * Repeats an owner's action at doubling intervals until the attempts are used up. timed_action
 * arms a wait and then runs the action; when the wait ends, onExpiry either calls timed_action
 * again or reports expiry. Both depend on mSerial, which tells a live wait from a stale one.
 */
#include "JscActionTimer.h"

#include <algorithm>

#include "JprLog.h"
#include "JscConstants.h"

namespace jelvan {

JscActionTimer::Ptr JscActionTimer::create(const Maker& maker, std::uint32_t intervalMs, int maxAttempts,
                                           const std::weak_ptr<JscActionOwner>& owner) {
    if (!maker) return {};
    return std::make_shared<JscActionTimer>(maker, intervalMs, maxAttempts, owner);
}

JscActionTimer::JscActionTimer(const Maker& maker, std::uint32_t intervalMs, int maxAttempts,
                               const std::weak_ptr<JscActionOwner>& owner)
    : mMaker(maker), mBaseMs(intervalMs), mMaxAttempts(maxAttempts), mwOwner(owner) {}

JscActionTimer::~JscActionTimer() {
    if (mqTimer) mqTimer->clear();
}

bool JscActionTimer::timed_action(std::uint32_t intervalMs) {
    const std::shared_ptr<JscActionOwner> owner = mwOwner.lock();
    if (!owner) {
        JLOG_DEBUG("ActionTimer Owner object is freed.");
        return false;
    }
    ++mAttempts;
    const std::uint32_t serial = ++mSerial;
    // Armed before the action, so an action that stops the cycle (clear)
    // also ends this wait.
    std::weak_ptr<JscActionTimer> wSelf = weak_from_this();
    if (mqTimer) mqTimer->clear();
    mqTimer = mMaker([wSelf, serial, intervalMs]() {
        if (const Ptr self = wSelf.lock()) self->onExpiry(serial, intervalMs);
    });
    if (mqTimer) {
        // The floor applies to this wait only; doubling goes on from the interval as passed in.
        mqTimer->set(std::max(intervalMs, kShortestWaitMs));
    } else {
        JLOG_WARNING("no timer for the next attempt of an ActionTimer.");
    }
    owner->timedAction(mAttempts);
    return true;
}

void JscActionTimer::clear() {
    ++mSerial;
    if (mqTimer) mqTimer->clear();
}

void JscActionTimer::onExpiry(std::uint32_t serial, std::uint32_t intervalMs) {
    if (serial != mSerial) return;  // cleared or re-armed since
    const Ptr keepSelf = shared_from_this();
    const std::shared_ptr<JscActionOwner> owner = mwOwner.lock();
    if (!owner) {
        JLOG_DEBUG("ActionTimer Owner object is freed.");
        return;
    }
    // With mMaxAttempts 2 and a first interval of 500, attempts 0, 1 and 2 run, followed by waits
    // of 500, 1000 and 2000 ms, and then expiredAction: one action more than the maximum.
    if (mAttempts < mMaxAttempts) {
        timed_action(intervalMs * 2);
    } else {
        owner->expiredAction();
    }
}

}  // namespace jelvan
