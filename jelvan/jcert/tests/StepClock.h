#pragma once
// A clock the test steps, and timers that fire when the test says so (on
// their own thread, as the runtime's do): the tracker's waits are read, never
// slept through.
#include <atomic>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <mutex>
#include <vector>

#include "JctClock.h"

namespace jcerttest {

using namespace jelvan;

class StepTimer final : public JctTimer {
public:
    StepTimer(const JpsThread::Ptr& thread, const JctClock::Expiry& onExpiry) : mThread(thread), mOnExpiry(onExpiry) {}
    void setOneShot(std::uint64_t ms) override {
        std::lock_guard<std::mutex> g(mLock);
        mArmed = ms != 0;
        if (ms != 0) mWaitMs = ms;
    }
    void clear() override {
        std::lock_guard<std::mutex> g(mLock);
        mArmed = false;
    }
    bool isArmed() const override {
        std::lock_guard<std::mutex> g(mLock);
        return mArmed;
    }
    std::uint64_t getWaitMs() const override {
        std::lock_guard<std::mutex> g(mLock);
        return mWaitMs;
    }
    // The armed wait runs out now; false when nothing is armed.
    bool fire() {
        {
            std::lock_guard<std::mutex> g(mLock);
            if (!mArmed) return false;
            mArmed = false;
        }
        const JctClock::Expiry e = mOnExpiry;
        return mThread->post([e] { e(0); }) == 0;
    }

private:
    JpsThread::Ptr mThread;
    JctClock::Expiry mOnExpiry;
    mutable std::mutex mLock;
    bool mArmed = false;
    std::uint64_t mWaitMs = 0;
};

class StepClock final : public JctClock {
public:
    explicit StepClock(std::int64_t nowUs) : mNow(nowUs) {}
    std::int64_t nowUs() override { return mNow.load(); }
    void set(std::int64_t us) { mNow.store(us); }
    // The network epoch is 1970 here.
    boost::posix_time::ptime toUnivPTime(std::int64_t us) override {
        return boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)) + boost::posix_time::microseconds(us);
    }
    std::shared_ptr<JctTimer> makeTimer(const JpsThread::Ptr& thread, const Expiry& onExpiry) override {
        auto t = std::make_shared<StepTimer>(thread, onExpiry);
        std::lock_guard<std::mutex> g(mLock);
        mTimers.push_back(t);
        return t;
    }
    std::size_t timerCount() {
        std::lock_guard<std::mutex> g(mLock);
        return mTimers.size();
    }
    // The timers made so far, oldest first.
    std::shared_ptr<StepTimer> timer(std::size_t i) {
        std::lock_guard<std::mutex> g(mLock);
        return i < mTimers.size() ? mTimers[i] : nullptr;
    }

private:
    std::atomic<std::int64_t> mNow;
    std::mutex mLock;
    std::vector<std::shared_ptr<StepTimer>> mTimers;
};

}  // namespace jcerttest
