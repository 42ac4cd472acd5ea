#include "JctClock.h"

#include <algorithm>
#include <atomic>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "JasTimer.h"
#include "JctConstants.h"
#include "JpcException.h"
#include "JprClock.h"
#include "JprConfig.h"

namespace jelvan {

namespace {

std::int64_t sysNowUs();

// A one-shot wait that ends at a time of the network clock: armed in steps,
// each on a timer of its own (so an expiry of an earlier arming never counts
// for a later one) and each re-reading the clock.
class JctSysTimer final : public JctTimer, public std::enable_shared_from_this<JctSysTimer> {
public:
    JctSysTimer(const JpsThread::Ptr& thread, const JctClock::Expiry& onExpiry, std::uint64_t stepMs)
        : mThread(thread), mOnExpiry(onExpiry), mStepMs(std::max<std::uint64_t>(1, std::min(stepMs, kJCertTimerStepMs))) {}

    void setOneShot(std::uint64_t ms) override {
        clear();
        if (ms == 0) return;
        mWaitMs = ms;
        mDeadlineUs = sysNowUs() + static_cast<std::int64_t>(std::min<std::uint64_t>(ms, kMaxWaitMs)) * 1000;
        mArmed = true;
        armStep();
    }
    void clear() override {
        ++mGeneration;
        mArmed = false;
        mStep.reset();  // its pending wait ends without a call
    }
    bool isArmed() const override { return mArmed.load(); }
    std::uint64_t getWaitMs() const override { return mWaitMs.load(); }

private:
    // No wait is longer than a century (and the deadline never overflows).
    static constexpr std::uint64_t kMaxWaitMs = 100ull * 365 * 86400 * 1000;

    void armStep() {
        const std::int64_t leftMs = (mDeadlineUs - sysNowUs() + 999) / 1000;
        const std::uint64_t step = std::min(static_cast<std::uint64_t>(std::max<std::int64_t>(leftMs, 1)), mStepMs);
        const std::uint64_t generation = mGeneration;
        std::weak_ptr<JctSysTimer> weak = shared_from_this();
        auto cb = JasTimer::Callback::create(mThread, [weak, generation](const boost::system::error_code& ec) {
            if (auto self = weak.lock()) self->onStep(generation, ec ? ec.value() : 0);
        });
        mStep = cb ? JasTimer::create(cb) : JasTimer::Ptr();
        if (!mStep || !mStep->set(static_cast<unsigned int>(step), false)) mArmed = false;
    }
    void onStep(std::uint64_t generation, int error) {
        if (generation != mGeneration || error != 0 || !mArmed) return;
        if (sysNowUs() < mDeadlineUs) {
            armStep();
            return;
        }
        mArmed = false;
        mStep.reset();
        mOnExpiry(0);
    }

    JpsThread::Ptr mThread;
    JctClock::Expiry mOnExpiry;
    std::uint64_t mStepMs;
    JasTimer::Ptr mStep;
    std::uint64_t mGeneration = 0;
    // Written on the timer's thread only; atomic because the state is asked
    // from other threads too (the expiry may change it meanwhile).
    std::atomic<std::uint64_t> mWaitMs{0};
    std::int64_t mDeadlineUs = 0;
    std::atomic<bool> mArmed{false};
};

}  // namespace

// The configuration may be replaced (a new log-in) while the service runs:
// between the test and the read it can be gone, which must not end this thread.
namespace {
std::int64_t sysNowUs() {
    try {
        if (JprConfig::isInitialized()) return JprConfig::getUSecSinceEpoch();
    } catch (const JpcException&) {
    }
    return jprWallUs();
}
}  // namespace

std::int64_t JctSysClock::nowUs() { return sysNowUs(); }

boost::posix_time::ptime JctSysClock::toUnivPTime(std::int64_t us) {
    try {
        if (JprConfig::isInitialized()) return JprConfig::toUnivPTime(us);
    } catch (const JpcException&) {
    }
    return boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)) + boost::posix_time::microseconds(us);
}

std::shared_ptr<JctTimer> JctSysClock::makeTimer(const JpsThread::Ptr& thread, const Expiry& onExpiry) {
    if (!thread || !onExpiry) return nullptr;
    return std::make_shared<JctSysTimer>(thread, onExpiry, mStepMs);
}

}  // namespace jelvan
