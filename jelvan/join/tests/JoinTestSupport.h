#pragma once
// The join tests' harness: the join timer on a clock the test steps, and a fixture
// that starts the join facade with the real seed manager over a chosen DNS
// look-up, a recording packet interface and a recorder of every state move.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "JfsJOIN.h"
#include "JprManualClock.h"
#include "PipeTObj.h"
#include "SeedTestSupport.h"

namespace jelvan {
namespace seedtest {

// The join timer as the test sees it, on the tests' manual clock: fire()
// runs the expiry on the facade thread, as the real timer does, when the
// timer is armed (or, with evenIfCleared, a stale expiry of a cleared one).
class JoinTimerView {
public:
    JasClockTimer::Ptr timer() {
        const auto all = clock->timers();
        return all.empty() ? nullptr : all.back();
    }
    void fire(bool evenIfCleared = false) { clock->fire(timer(), evenIfCleared); }
    // The seed retry timer of state 6: the facade makes it first.
    JasClockTimer::Ptr retryTimer() {
        const auto all = clock->timers();
        return all.size() < 2 ? nullptr : all.front();
    }
    void fireRetry(bool evenIfCleared = false) { clock->fire(retryTimer(), evenIfCleared); }
    bool retryArmed() {
        const auto t = retryTimer();
        return t && t->isArmed();
    }
    std::vector<unsigned> retryArmedMs() {
        std::vector<unsigned> out;
        for (std::uint64_t ms : clock->setsMs(retryTimer())) out.push_back(static_cast<unsigned>(ms));
        return out;
    }
    // The waits of every set, oldest first.
    std::vector<unsigned> armedMs() {
        std::vector<unsigned> out;
        for (std::uint64_t ms : clock->setsMs(timer())) out.push_back(static_cast<unsigned>(ms));
        return out;
    }
    bool armed() {
        const auto t = timer();
        return t && t->isArmed();
    }

    testsupport::ManualClock::Ptr clock = testsupport::ManualClock::create();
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
            timer = std::make_shared<JoinTimerView>();
            deps.clock = timer->clock;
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
    std::shared_ptr<JoinTimerView> timer;
    std::shared_ptr<JpsThread> recorder;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> states;
};

}  // namespace seedtest
}  // namespace jelvan
