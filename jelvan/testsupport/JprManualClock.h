#pragma once
// Test support: the one manual clock (JasClock) of the tests. Its time moves
// only when the test steps it, and stepping calls the timers that fall due,
// in the order of their deadlines (timers due at the same time in the order
// they were set). A timer made with a thread has its call posted to that
// thread, as the daemon's timers run on their owner's thread; the step does
// not wait for it, and a call that finds its timer cleared, re-set or gone
// when it runs does nothing. A timer made without a thread is called on the
// thread that steps the clock, before the step returns, so a timer re-set by
// its own call inside the step falls due within it too.
//
//   auto clock = ManualClock::create(epochUs);
//   Thing thing(clock);           // makes its timers from the clock
//   clock->advanceMs(8000);       // the 8 s wait runs out
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "JasClock.h"
#include "JpsThread.h"

namespace jelvan {
namespace testsupport {

class ManualClock final : public JasClock, public std::enable_shared_from_this<ManualClock> {
    struct Timer;

public:
    using Ptr = std::shared_ptr<ManualClock>;

    static Ptr create(std::int64_t epochUs = 0, std::int64_t monoUs = 0) {
        return std::make_shared<ManualClock>(epochUs, monoUs);
    }
    ManualClock(std::int64_t epochUs, std::int64_t monoUs) : mEpochUs(epochUs), mMonoUs(monoUs) {}

    std::int64_t monoUs() override {
        std::lock_guard<std::mutex> g(mLock);
        return mMonoUs;
    }
    std::int64_t epochUs() override {
        std::lock_guard<std::mutex> g(mLock);
        return mEpochUs;
    }
    // The network epoch is 1970 here.
    boost::posix_time::ptime toUnivPTime(std::int64_t us) override {
        return boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)) + boost::posix_time::microseconds(us);
    }
    JasClockTimer::Ptr makeTimer(const std::shared_ptr<JpsThread>& thread, Callback call,
                                 Base base = Base::MONO) override {
        if (!call) return nullptr;
        auto t = std::make_shared<Timer>(shared_from_this(), thread, std::move(call), base);
        std::lock_guard<std::mutex> g(mLock);
        mTimers.push_back(t);
        if (mKeep) mKept.push_back(t);
        return t;
    }

    // Moves both clocks on; every timer that falls due meanwhile is called
    // (a periodic one each time it does).
    void advanceUs(std::int64_t us) {
        std::int64_t endMonoUs;
        {
            std::lock_guard<std::mutex> g(mLock);
            endMonoUs = mMonoUs + us;
        }
        for (;;) {
            std::shared_ptr<Timer> t;
            {
                std::lock_guard<std::mutex> g(mLock);
                t = nextDueLocked(endMonoUs);
                if (!t) {
                    mEpochUs += endMonoUs - mMonoUs;
                    mMonoUs = endMonoUs;
                    return;
                }
                const std::int64_t stepUs = std::max<std::int64_t>(0, dueMonoLocked(*t) - mMonoUs);
                mMonoUs += stepUs;
                mEpochUs += stepUs;
            }
            call(t, false);
        }
    }
    void advanceMs(std::int64_t ms) { advanceUs(ms * 1000); }

    // Moves the epoch clock alone (a jump of the network time, either way);
    // the epoch timers that fall due are called.
    void setEpochUs(std::int64_t us) {
        {
            std::lock_guard<std::mutex> g(mLock);
            mEpochUs = us;
        }
        advanceUs(0);
    }

    // Calls an armed timer now as if its wait ran out, the clocks unmoved:
    // for tests that read a wait and then end it. evenIfCleared delivers the
    // call of a wait that was due when the timer was cleared (which the
    // contract allows once). A timer with a thread is looked at on that
    // thread, after what is queued there (a set the owner has queued
    // counts); then true means the look was posted. False when there was
    // nothing to call.
    bool fire(const JasClockTimer::Ptr& timer, bool evenIfCleared = false) {
        auto t = std::dynamic_pointer_cast<Timer>(timer);
        if (!t) return false;
        if (t->thread) {
            std::weak_ptr<Timer> weak = t;
            std::weak_ptr<ManualClock> clock = shared_from_this();
            return t->thread->post([weak, clock, evenIfCleared] {
                const auto self = weak.lock();
                const auto c = clock.lock();
                if (self && c) c->fireHere(self, evenIfCleared);
            }) == 0;
        }
        return fireHere(t, evenIfCleared);
    }

    // From now on the clock holds every timer it makes, so a test can look
    // at (and fire) one that its owner has dropped; forgetTimers lets go
    // (call it before dropping the clock: the timers hold their clock).
    void keepTimers() {
        std::lock_guard<std::mutex> g(mLock);
        mKeep = true;
    }
    void forgetTimers() {
        std::vector<std::shared_ptr<Timer>> gone;
        std::lock_guard<std::mutex> g(mLock);
        gone.swap(mKept);
    }

    // The live timers made so far, oldest first.
    std::vector<JasClockTimer::Ptr> timers() {
        std::vector<JasClockTimer::Ptr> out;
        std::lock_guard<std::mutex> g(mLock);
        for (auto& w : mTimers) {
            if (auto t = w.lock()) out.push_back(t);
        }
        return out;
    }
    // The waits of the armed live timers, oldest timer first.
    std::vector<std::uint64_t> armedWaitsMs() {
        std::vector<std::uint64_t> out;
        for (auto& t : timers()) {
            if (t->isArmed()) out.push_back(t->getWaitMs());
        }
        return out;
    }
    bool isPeriodic(const JasClockTimer::Ptr& timer) {
        auto t = std::dynamic_pointer_cast<Timer>(timer);
        std::lock_guard<std::mutex> g(mLock);
        return t && t->periodic;
    }
    // The waits of every accepted set of a timer, oldest first.
    std::vector<std::uint64_t> setsMs(const JasClockTimer::Ptr& timer) {
        auto t = std::dynamic_pointer_cast<Timer>(timer);
        std::lock_guard<std::mutex> g(mLock);
        return t ? t->setsMs : std::vector<std::uint64_t>();
    }
    // The earliest deadline of an armed timer on the monotonic clock; -1 when none is armed.
    std::int64_t nextDueMonoUs() {
        std::lock_guard<std::mutex> g(mLock);
        const auto t = nextDueLocked(std::numeric_limits<std::int64_t>::max());
        return t ? dueMonoLocked(*t) : -1;
    }

private:
    bool fireHere(const std::shared_ptr<Timer>& t, bool evenIfCleared) {
        {
            std::lock_guard<std::mutex> g(mLock);
            if (!t->armed && !evenIfCleared) return false;
        }
        call(t, evenIfCleared, true);
        return true;
    }

    struct Timer final : JasClockTimer, std::enable_shared_from_this<Timer> {
        Timer(std::shared_ptr<ManualClock> c, std::shared_ptr<JpsThread> th, Callback cb, Base b)
            : clock(std::move(c)), thread(std::move(th)), onCall(std::move(cb)), base(b) {}
        bool set(std::uint64_t ms, bool isPeriodic) override {
            if (ms == 0) return false;
            std::lock_guard<std::mutex> g(clock->mLock);
            ++generation;
            waitMs = ms;
            setsMs.push_back(ms);
            periodic = isPeriodic;
            armed = true;
            armLocked();
            return true;
        }
        void clear() override {
            std::lock_guard<std::mutex> g(clock->mLock);
            ++generation;
            armed = false;
        }
        bool isArmed() const override {
            std::lock_guard<std::mutex> g(clock->mLock);
            return armed;
        }
        std::uint64_t getWaitMs() const override {
            std::lock_guard<std::mutex> g(clock->mLock);
            return waitMs;
        }
        void armLocked() {
            const std::int64_t waitUs = static_cast<std::int64_t>(std::min<std::uint64_t>(waitMs, kMaxWaitMs)) * 1000;
            dueUs = (base == Base::EPOCH ? clock->mEpochUs : clock->mMonoUs) + waitUs;
            order = ++clock->mOrder;
        }

        std::shared_ptr<ManualClock> clock;
        std::shared_ptr<JpsThread> thread;
        Callback onCall;
        Base base;
        std::uint64_t waitMs = 0;
        std::vector<std::uint64_t> setsMs;
        std::int64_t dueUs = 0;  // on the timer's own clock
        std::uint64_t order = 0;
        std::uint64_t generation = 0;
        bool periodic = false;
        bool armed = false;
    };

    static constexpr std::uint64_t kMaxWaitMs = 100ull * 365 * 86400 * 1000;

    // A timer's deadline on the monotonic clock, as the clocks stand.
    std::int64_t dueMonoLocked(const Timer& t) const {
        return t.base == Base::EPOCH ? mMonoUs + (t.dueUs - mEpochUs) : t.dueUs;
    }
    std::shared_ptr<Timer> nextDueLocked(std::int64_t endMonoUs) {
        std::shared_ptr<Timer> best;
        for (auto it = mTimers.begin(); it != mTimers.end();) {
            auto t = it->lock();
            if (!t) {
                it = mTimers.erase(it);
                continue;
            }
            ++it;
            if (!t->armed || dueMonoLocked(*t) > endMonoUs) continue;
            if (!best || dueMonoLocked(*t) < dueMonoLocked(*best) ||
                (dueMonoLocked(*t) == dueMonoLocked(*best) && t->order < best->order)) {
                best = t;
            }
        }
        return best;
    }

    // The call of a wait that ran out: a one-shot timer is disarmed, a
    // periodic one waits again; then the call runs (or is posted).
    void call(const std::shared_ptr<Timer>& t, bool stale, bool here = false) {
        std::uint64_t generation;
        {
            std::lock_guard<std::mutex> g(mLock);
            if (!stale) {
                if (t->periodic) {
                    t->armLocked();
                } else {
                    t->armed = false;
                }
            }
            generation = t->generation;
        }
        if (here || !t->thread) {
            const Callback c = t->onCall;
            c();
            return;
        }
        std::weak_ptr<Timer> weak = t;
        t->thread->post([weak, generation, stale] {
            const std::shared_ptr<Timer> self = weak.lock();
            if (!self) return;
            {
                std::lock_guard<std::mutex> g(self->clock->mLock);
                if (!stale && self->generation != generation) return;
            }
            const Callback c = self->onCall;
            c();
        });
    }

    std::mutex mLock;
    std::int64_t mEpochUs;
    std::int64_t mMonoUs;
    std::uint64_t mOrder = 0;
    std::vector<std::weak_ptr<Timer>> mTimers;
    bool mKeep = false;
    std::vector<std::shared_ptr<Timer>> mKept;
};

}  // namespace testsupport
}  // namespace jelvan
