#pragma once
// The join tests' harness: a join timer that the test fires, and a fixture
// that starts the join facade with the real seed manager over a chosen DNS
// look-up, a recording packet interface and a recorder of every state move.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "JfsJOIN.h"
#include "PipeTObj.h"
#include "SeedTestSupport.h"

namespace jelvan {
namespace seedtest {

// A join timer driven by the test: fire() runs the expiry on the facade
// thread, as the real timer does, when the timer is armed.
class ManualTimer : public JfsJOINTimer {
public:
    ManualTimer(const std::shared_ptr<JpsThread>& thread, const Expiry& expiry) : mThread(thread), mExpiry(expiry) {}
    bool set(unsigned int ms) override {
        std::lock_guard<std::mutex> g(mLock);
        mArmedMs.push_back(ms);
        mArmed = true;
        return true;
    }
    void clear() override {
        std::lock_guard<std::mutex> g(mLock);
        mArmed = false;
        ++mClears;
    }
    void fire(bool evenIfCleared = false) {
        mThread->post([this, evenIfCleared] {
            bool armed;
            {
                std::lock_guard<std::mutex> g(mLock);
                armed = mArmed || evenIfCleared;
                mArmed = false;
            }
            if (armed) mExpiry(boost::system::error_code());
        });
    }
    std::vector<unsigned> armedMs() {
        std::lock_guard<std::mutex> g(mLock);
        return mArmedMs;
    }
    bool armed() {
        std::lock_guard<std::mutex> g(mLock);
        return mArmed;
    }
    int clears() {
        std::lock_guard<std::mutex> g(mLock);
        return mClears;
    }

private:
    std::shared_ptr<JpsThread> mThread;
    Expiry mExpiry;
    std::mutex mLock;
    std::vector<unsigned> mArmedMs;
    bool mArmed = false;
    int mClears = 0;
};

class JoinFacadeHarness : public ::testing::Test {
protected:
    void SetUp() override {
        recorder = JpsThread::create("join states");
        linker = std::make_shared<RecordingLinker>();
        JfsJOIN::setBuiltinStaticSeedName("nothere.test");
    }
    void TearDown() override {
        if (JfsJOIN::isStarted()) JfsJOIN::shutdown(true);
        JfsJOIN::resetBuiltinSeeds();
        JprConfig::cleanup();
        recorder->join();
    }

    int start(bool manualTimer = true) {
        JfsJOIN::Deps deps;
        deps.linker = linker;
        deps.seedOptions.lookup = lookup;
        deps.seedOptions.random = [] { return std::uint64_t(0); };
        if (manualTimer) {
            deps.timerMaker = [this](const std::shared_ptr<JpsThread>& t, const JfsJOINTimer::Expiry& e) {
                timer = std::make_shared<ManualTimer>(t, e);
                return timer;
            };
        }
        deps.stateCallback = JpcAsFunc2<JoinStateType, JoinStateType>::create(
            recorder, [this](JoinStateType, JoinStateType now) {
                std::lock_guard<std::mutex> g(lock);
                states.push_back(now);
                changed.notify_all();
            });
        return JfsJOIN::startup(std::shared_ptr<JpsThread>(), deps);
    }

    // Waits (up to 10 s) until the recorded states are exactly want.
    ::testing::AssertionResult statesAre(const std::vector<int>& want) {
        std::unique_lock<std::mutex> g(lock);
        changed.wait_for(g, std::chrono::seconds(10), [&] { return states == want; });
        if (states == want) return ::testing::AssertionSuccess();
        std::string got;
        for (int s : states) got += std::to_string(s) + " ";
        return ::testing::AssertionFailure() << "states: " << got;
    }
    // Lets every job queued on the facade thread before this call run.
    void drain() {
        auto pipe = PipeTObj<int>::create(0);
        JfsJOIN::post2run([pipe](const JfsJOIN::Ptr&) { pipe->write(1); });
        pipe->read(10);
    }

    JdjSeedMgr::LookupFunc lookup;  // empty: the real resolver
    std::shared_ptr<RecordingLinker> linker;
    std::shared_ptr<ManualTimer> timer;
    std::shared_ptr<JpsThread> recorder;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> states;
};

}  // namespace seedtest
}  // namespace jelvan
