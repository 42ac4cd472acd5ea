#pragma once
// A retry timer over the one clock's timers: the owner's timed action runs at once and
// then each time the interval (doubled after every attempt) has passed,
// until the owner stops it or the attempts are used up; then the owner's
// expired action runs. The attempt counter starts at -1 and is incremented
// before each action. The owner is held weakly; every callback holds both
// the timer and its owner strongly for the length of the call, so the owner
// may drop the timer (or itself be dropped) from inside its own action.
// Each wait is a timer of its own, made by the maker, whose call carries
// the serial of its attempt: a call of a wait that was cleared or replaced
// meanwhile (which the clock's contract allows once) finds an old serial
// and does nothing.
#include <cstdint>
#include <functional>
#include <memory>

#include "JasClock.h"

namespace jelvan {

class JscActionOwner {
public:
    virtual ~JscActionOwner() = default;
    // One attempt (the counter already incremented).
    virtual void timedAction(int attempt) = 0;
    // The last attempt's interval passed.
    virtual void expiredAction() = 0;
};

class JscActionTimer : public std::enable_shared_from_this<JscActionTimer> {
public:
    using Ptr = std::shared_ptr<JscActionTimer>;
    // Makes a timer whose call runs on the owner's thread; null when it cannot.
    using Maker = std::function<JasClockTimer::Ptr(JasClock::Callback)>;

    // Empty when maker is.
    static Ptr create(const Maker& maker, std::uint32_t intervalMs, int maxAttempts,
                      const std::weak_ptr<JscActionOwner>& owner);
    JscActionTimer(const Maker& maker, std::uint32_t intervalMs, int maxAttempts,
                   const std::weak_ptr<JscActionOwner>& owner);
    JscActionTimer(const JscActionTimer&) = delete;
    JscActionTimer& operator=(const JscActionTimer&) = delete;
    ~JscActionTimer();

    // One attempt now, the next after intervalMs; false when the owner is gone.
    bool timed_action(std::uint32_t intervalMs);
    // Stops the cycle; a wait already under way is dropped when it ends.
    void clear();

    int attempts() const { return mAttempts; }
    void setAttempts(int attempts) { mAttempts = attempts; }
    std::uint32_t baseIntervalMs() const { return mBaseMs; }

private:
    void onExpiry(std::uint32_t serial, std::uint32_t intervalMs);

    Maker mMaker;
    JasClockTimer::Ptr mqTimer;  // the current attempt's wait
    std::uint32_t mBaseMs;
    int mMaxAttempts;
    std::weak_ptr<JscActionOwner> mwOwner;
    int mAttempts = -1;
    std::uint32_t mSerial = 0;
};

}  // namespace jelvan
