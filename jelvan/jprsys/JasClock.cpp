/*
 * Runs callbacks after a wait measured on the steady clock or on a supplied epoch clock, and gives
 * out both times. A timer gets its own copy of the epoch source; set leads through startWait and
 * armFor to onWaitEnd, which waits on, calls back or starts the next period. A generation counter
 * ties each completion to the set that started it.
 */
#include "JasClock.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "JprClock.h"
#include "JpsThread.h"

namespace jelvan {

namespace {

// No wait is longer than a century (and no deadline overflows).
constexpr std::uint64_t kMaxWaitMs = 100ull * 365 * 86400 * 1000;

// A steady timer on the thread's event loop, so a step of the wall clock
// neither fires nor stalls a monotonic wait. Each set or clear starts a new
// generation: a completion of an older one runs nothing. The call runs with
// the timer held, so it may clear, re-set or drop it.
class SysTimer final : public JasClockTimer, public std::enable_shared_from_this<SysTimer> {
public:
    SysTimer(const std::shared_ptr<JpsThread>& thread, JasClock::Callback call, JasClock::Base base,
             JasSysClock::EpochUs epoch, std::uint64_t stepMs)
        : mTimer(thread->getIoService()),
          mCall(std::move(call)),
          mBase(base),
          mEpoch(std::move(epoch)),
          mStepMs(std::max<std::uint64_t>(1, stepMs)) {}

    bool set(std::uint64_t ms, bool periodic) override {
        if (ms == 0) return false;
        clear();
        // Stored uncapped, so getWaitMs returns the wait as requested; startWait applies the
        // century limit.
        mWaitMs = ms;
        mPeriodic = periodic;
        mArmed = true;
        startWait();
        return true;
    }
    void clear() override {
        // cancel cannot recall a completion already queued as successful; the new generation makes
        // onWaitEnd drop it.
        ++mGeneration;
        mArmed = false;
        mTimer.cancel();
    }
    bool isArmed() const override { return mArmed.load(); }
    std::uint64_t getWaitMs() const override { return mWaitMs.load(); }

private:
    void startWait() {
        const std::uint64_t ms = std::min<std::uint64_t>(mWaitMs.load(), kMaxWaitMs);
        if (mBase == JasClock::Base::EPOCH) {
            // Fixed once per wait: a later step of the epoch clock changes how long is left, not
            // the instant aimed at.
            mDeadlineUs = mEpoch() + static_cast<std::int64_t>(ms) * 1000;
            armStep();
        } else {
            armFor(ms);
        }
    }
    void armStep() {
        // Rounds up so that the last step does not end just short of the deadline: 1500 us left
        // gives 2 ms. With 150 s left and a 60 s step, the waits are 60, 60 and 30 s.
        const std::int64_t leftMs = (mDeadlineUs - mEpoch() + 999) / 1000;
        armFor(std::min(static_cast<std::uint64_t>(std::max<std::int64_t>(leftMs, 1)), mStepMs));
    }
    void armFor(std::uint64_t ms) {
        mTimer.expires_after(std::chrono::milliseconds(ms));
        const std::uint64_t generation = mGeneration;
        // The pending wait does not keep the timer alive; the lock in the handler does so while
        // the call runs.
        std::weak_ptr<SysTimer> weak = weak_from_this();
        mTimer.async_wait([weak, generation](const boost::system::error_code& ec) {
            if (ec == boost::asio::error::operation_aborted) return;
            if (const std::shared_ptr<SysTimer> self = weak.lock()) self->onWaitEnd(generation);
        });
    }
    void onWaitEnd(std::uint64_t generation) {
        if (generation != mGeneration || !mArmed) return;
        if (mBase == JasClock::Base::EPOCH && mEpoch() < mDeadlineUs) {
            armStep();
            return;
        }
        // Disarmed before the call, so a set made inside it stays in force.
        if (!mPeriodic) mArmed = false;
        const JasClock::Callback call = mCall;
        call();
        // A set or clear inside the call changes the generation, and re-arming here would cancel
        // that new wait. The next period starts when the call ends: 10 s with a 2 s call fires
        // every 12 s.
        if (generation == mGeneration && mArmed && mPeriodic) startWait();
    }

    boost::asio::steady_timer mTimer;
    JasClock::Callback mCall;
    JasClock::Base mBase;
    JasSysClock::EpochUs mEpoch;
    std::uint64_t mStepMs;
    std::uint64_t mGeneration = 0;
    bool mPeriodic = false;
    std::int64_t mDeadlineUs = 0;
    // Written on the timer's thread only; atomic because other threads ask.
    std::atomic<bool> mArmed{false};
    std::atomic<std::uint64_t> mWaitMs{0};
};

boost::posix_time::ptime unixPTime(std::int64_t us) {
    return boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)) + boost::posix_time::microseconds(us);
}

}  // namespace

JasClock::Ptr JasSysClock::create(EpochUs epoch, ToUnivPTime toUniv, std::uint64_t stepMs) {
    return std::make_shared<JasSysClock>(std::move(epoch), std::move(toUniv), stepMs);
}

// An empty function selects the wall clock or the 1970-based conversion. The step is held within 1
// to 60000 ms: 0 becomes 1, 90000 becomes 60000.
JasSysClock::JasSysClock(EpochUs epoch, ToUnivPTime toUniv, std::uint64_t stepMs)
    : mEpoch(epoch ? std::move(epoch) : EpochUs(&jprWallUs)),
      mToUniv(toUniv ? std::move(toUniv) : ToUnivPTime(&unixPTime)),
      mStepMs(std::max<std::uint64_t>(1, std::min(stepMs, kEpochStepMs))) {}

std::int64_t JasSysClock::monoUs() { return static_cast<std::int64_t>(jprBootUs()); }

std::int64_t JasSysClock::epochUs() { return mEpoch(); }

boost::posix_time::ptime JasSysClock::toUnivPTime(std::int64_t epochUs) { return mToUniv(epochUs); }

JasClockTimer::Ptr JasSysClock::makeTimer(const std::shared_ptr<JpsThread>& thread, Callback call, Base base) {
    if (!thread || !call) return nullptr;
    return std::make_shared<SysTimer>(thread, std::move(call), base, mEpoch, mStepMs);
}

}  // namespace jelvan
