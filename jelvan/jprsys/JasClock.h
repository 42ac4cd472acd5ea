#pragma once
// The one clock and timer of the modules: a monotonic time (how long since,
// association and retry timers), the network epoch time (certificate ends,
// datum expiry), and one-shot or periodic timers whose calls run on a given
// thread. The daemon's clock is JasSysClock (asio on the caller's thread);
// tests use the manual clock of jelvan/testsupport (JprManualClock.h), which
// they step instead of sleeping.
//
// Timer contract (every implementation keeps it):
// - set(ms, periodic) starts a wait of ms from now, replacing a pending one;
//   0 is refused (false, and a pending wait goes on). A periodic timer waits ms again
//   after each call until it is cleared. set and clear run on the timer's
//   thread (a timer made without a thread: on the thread that steps it).
// - A call that was already due when clear() or set() ran may still run once;
//   users that care guard with their own serials.
// - The timer may be cleared, re-set or destroyed from inside its own call.
// - A wait that ends after the timer was destroyed runs nothing.
// - An epoch timer's wait ends at a time of the epoch clock: a forward jump of
//   that clock shortens it.
#include <cstdint>
#include <functional>
#include <memory>

namespace boost {
namespace posix_time {
class ptime;
}  // namespace posix_time
}  // namespace boost

namespace jelvan {

class JpsThread;

class JasClockTimer {
public:
    using Ptr = std::shared_ptr<JasClockTimer>;
    virtual ~JasClockTimer() = default;
    virtual bool set(std::uint64_t ms, bool periodic = false) = 0;
    virtual void clear() = 0;
    // These two may be asked on any thread; the answer is that of a moment.
    virtual bool isArmed() const = 0;
    // The wait of the last accepted set; 0 before the first.
    virtual std::uint64_t getWaitMs() const = 0;
};

class JasClock {
public:
    using Ptr = std::shared_ptr<JasClock>;
    using Callback = std::function<void()>;
    // Which time a timer's wait is measured on.
    enum class Base { MONO, EPOCH };

    virtual ~JasClock() = default;
    // Microseconds on a clock that never steps (its zero is arbitrary).
    virtual std::int64_t monoUs() = 0;
    // Microseconds since 1970-01-01 UTC on the network epoch clock.
    virtual std::int64_t epochUs() = 0;
    // The UTC time of an instant of the epoch clock.
    virtual boost::posix_time::ptime toUnivPTime(std::int64_t epochUs) = 0;
    // A timer whose calls run on thread; nullptr when thread or call is empty.
    virtual JasClockTimer::Ptr makeTimer(const std::shared_ptr<JpsThread>& thread, Callback call,
                                         Base base = Base::MONO) = 0;
};

// The process's clock: the boot clock, an epoch source (the wall clock unless
// given), and timers on the event loop of the given thread. An epoch timer is
// armed in steps of at most stepMs that each re-read the epoch clock.
class JasSysClock final : public JasClock {
public:
    using EpochUs = std::function<std::int64_t()>;
    using ToUnivPTime = std::function<boost::posix_time::ptime(std::int64_t)>;
    // A minute: how late a jump of the epoch clock may be noticed.
    static constexpr std::uint64_t kEpochStepMs = 60000;

    static Ptr create(EpochUs epoch = EpochUs(), ToUnivPTime toUniv = ToUnivPTime(),
                      std::uint64_t stepMs = kEpochStepMs);
    JasSysClock(EpochUs epoch, ToUnivPTime toUniv, std::uint64_t stepMs);

    std::int64_t monoUs() override;
    std::int64_t epochUs() override;
    boost::posix_time::ptime toUnivPTime(std::int64_t epochUs) override;
    JasClockTimer::Ptr makeTimer(const std::shared_ptr<JpsThread>& thread, Callback call,
                                 Base base = Base::MONO) override;

private:
    EpochUs mEpoch;
    ToUnivPTime mToUniv;
    std::uint64_t mStepMs;
};

}  // namespace jelvan
