#pragma once
// A clock the tests step: the epoch time is a number the test sets, and a
// timer fires when the test advances the time past its deadline (its expiry
// is posted to the timer's thread, as a real timer's would be).
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "JdaClock.h"

namespace kachetest {

using namespace jelvan;

class ManualKacheClock final : public JdaClock, public std::enable_shared_from_this<ManualKacheClock> {
public:
    explicit ManualKacheClock(std::int64_t startUs) : mNowUs(startUs) {}

    std::int64_t nowUs() override { return mNowUs.load(); }

    std::shared_ptr<JdaTimer> makeTimer(const JpsThread::Ptr& thread, const Expiry& onExpiry) override {
        auto t = std::make_shared<Timer>(shared_from_this(), thread, onExpiry);
        std::lock_guard<std::mutex> g(mLock);
        mTimers.push_back(t);
        return t;
    }

    // Moves the time on; every timer whose deadline is reached fires once.
    void advanceMs(std::int64_t ms) {
        mNowUs += ms * 1000;
        std::vector<std::shared_ptr<Timer>> due;
        {
            std::lock_guard<std::mutex> g(mLock);
            for (auto it = mTimers.begin(); it != mTimers.end();) {
                auto t = it->lock();
                if (!t) {
                    it = mTimers.erase(it);
                    continue;
                }
                if (t->armed && t->dueUs <= mNowUs.load()) {
                    t->armed = false;
                    due.push_back(t);
                }
                ++it;
            }
        }
        for (auto& t : due) {
            Expiry fire = t->onExpiry;
            t->thread->post([fire] { fire(0); });
        }
    }
    void setNowUs(std::int64_t us) { mNowUs = us; }

    // The wait of the last set of every live timer that is armed.
    std::vector<unsigned int> armedWaitsMs() {
        std::vector<unsigned int> out;
        std::lock_guard<std::mutex> g(mLock);
        for (auto& w : mTimers) {
            if (auto t = w.lock()) {
                if (t->armed) out.push_back(t->waitMs);
            }
        }
        return out;
    }
    // Deadline of the armed timer, microseconds; -1 when none is armed.
    std::int64_t firstDueUs() {
        std::lock_guard<std::mutex> g(mLock);
        for (auto& w : mTimers) {
            if (auto t = w.lock()) {
                if (t->armed) return t->dueUs;
            }
        }
        return -1;
    }

private:
    struct Timer final : JdaTimer {
        Timer(std::shared_ptr<ManualKacheClock> c, JpsThread::Ptr th, Expiry e)
            : clock(std::move(c)), thread(std::move(th)), onExpiry(std::move(e)) {}
        void setOneShot(unsigned int ms) override {
            std::lock_guard<std::mutex> g(clock->mLock);
            waitMs = ms;
            dueUs = clock->nowUs() + static_cast<std::int64_t>(ms) * 1000;
            armed = true;
        }
        unsigned int getWaitMs() const override {
            std::lock_guard<std::mutex> g(clock->mLock);
            return waitMs;
        }
        void clear() override {
            std::lock_guard<std::mutex> g(clock->mLock);
            armed = false;
        }
        std::shared_ptr<ManualKacheClock> clock;
        JpsThread::Ptr thread;
        Expiry onExpiry;
        unsigned int waitMs = 0;
        std::int64_t dueUs = 0;
        bool armed = false;
    };

    std::atomic<std::int64_t> mNowUs;
    std::mutex mLock;
    std::vector<std::weak_ptr<Timer>> mTimers;
};

}  // namespace kachetest
