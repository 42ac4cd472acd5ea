// The tests' manual clock: time moves only when stepped, and the timers that
// fall due are called in the order of their deadlines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JprManualClock.h"
#include "PipeTObj.h"

using namespace jelvan;
using jelvan::testsupport::ManualClock;

namespace {

// Records what ran, in the order it ran. say() captures this, so a Calls must stay in place and
// outlive the timers made from it; the tests declare it before them.
struct Calls {
    std::vector<std::string> seen;
    JasClock::Callback say(const std::string& name) {
        return [this, name] { seen.push_back(name); };
    }
    // Thread-less timers of clock, each saying its name when called.
    std::vector<JasClockTimer::Ptr> timers(const ManualClock::Ptr& clock, const std::vector<std::string>& names) {
        std::vector<JasClockTimer::Ptr> out;
        for (const std::string& n : names) out.push_back(clock->makeTimer(nullptr, say(n)));
        return out;
    }
};

}  // namespace

TEST(ManualClock, StepsBothClocksAndTheEpochAlone) {
    // Both start values are microseconds and independent of each other. A step of 3 ms adds 3000
    // to each: 5000000 becomes 5003000 and 7 becomes 3007.
    auto clock = ManualClock::create(5000000, 7);
    EXPECT_EQ(clock->epochUs(), 5000000);
    EXPECT_EQ(clock->monoUs(), 7);
    clock->advanceMs(3);
    EXPECT_EQ(clock->epochUs(), 5003000);
    EXPECT_EQ(clock->monoUs(), 3007);
    // Setting the epoch, even backwards, must leave the monotonic clock at 3007, since monotonic
    // waits are measured on it.
    clock->setEpochUs(100);
    EXPECT_EQ(clock->epochUs(), 100);
    EXPECT_EQ(clock->monoUs(), 3007);
    EXPECT_EQ(clock->toUnivPTime(0), boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)));
}

TEST(ManualClock, CallsDueTimersInDeadlineOrderThenSetOrder) {
    auto clock = ManualClock::create();
    Calls calls;
    const auto t = calls.timers(clock, {"late", "early", "tieA", "tieB", "never"});
    const auto &late = t[0], &early = t[1], &tieA = t[2], &tieB = t[3], &never = t[4];
    late->set(30);
    early->set(10);
    // tieB is set before tieA although tieA was made first, so the result tells set order from
    // creation order.
    tieB->set(20);
    tieA->set(20);
    never->set(31);
    EXPECT_EQ(clock->nextDueMonoUs(), 10000);
    // The armed waits are listed in the order the timers were made, not by deadline.
    EXPECT_EQ(clock->armedWaitsMs(), (std::vector<std::uint64_t>{30, 10, 20, 20, 31}));
    clock->advanceMs(9);
    EXPECT_TRUE(calls.seen.empty());
    // 9 + 21 = 30 ms lands exactly on the deadline of late, which counts as due; never, at 31 ms,
    // stays armed.
    clock->advanceMs(21);
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"early", "tieB", "tieA", "late"}));
    EXPECT_FALSE(late->isArmed());
    EXPECT_TRUE(never->isArmed());
    EXPECT_EQ(clock->monoUs(), 30000);
}

TEST(ManualClock, ClearedZeroAndDestroyedTimersAreNotCalled) {
    auto clock = ManualClock::create();
    Calls calls;
    auto t = calls.timers(clock, {"cleared", "zero", "gone", "kept"});
    const auto &cleared = t[0], &zero = t[1], &kept = t[3];
    auto& gone = t[2];
    cleared->set(5);
    cleared->clear();
    EXPECT_FALSE(zero->set(0));
    gone->set(5);
    // The vector held the only reference, so this destroys the timer while its wait is pending.
    gone.reset();
    kept->set(5);
    EXPECT_FALSE(kept->set(0));  // refused: the pending wait goes on
    clock->advanceMs(10);
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"kept"}));
    // Only accepted waits are recorded: the refused 0 is absent here, and a later clear() does not
    // erase the 5 of cleared.
    EXPECT_EQ(clock->setsMs(kept), std::vector<std::uint64_t>{5});
    EXPECT_EQ(clock->setsMs(cleared), std::vector<std::uint64_t>{5});
    EXPECT_TRUE(clock->setsMs(zero).empty());
    EXPECT_EQ(clock->timers().size(), 3u);
}

TEST(ManualClock, ACallThatReSetsItsTimerFallsDueWithinTheSameStep) {
    auto clock = ManualClock::create();
    std::vector<std::int64_t> atMs;
    JasClockTimer::Ptr t;
    // The call captures t by reference because t is assigned only after makeTimer() returns.
    t = clock->makeTimer(nullptr, [&] {
        atMs.push_back(clock->monoUs() / 1000);
        // Both timers' entries count here. At 4 ms the size is 1, so t is set again; at 8 ms the
        // periodic entry has made it 3, so t is destroyed inside its own call.
        if (atMs.size() < 3) t->set(4);
        else t.reset();
    });
    // The minus sign marks the periodic timer's entries, so one list shows how the two interleave.
    auto periodic = clock->makeTimer(nullptr, [&] { atMs.push_back(-clock->monoUs() / 1000); });
    t->set(4);
    periodic->set(5, true);
    // The clock must stand at each deadline while its call runs: the re-set at 4 ms then ends at 8
    // ms. Counted from the end of the step it would end at 15 ms.
    clock->advanceMs(11);
    EXPECT_EQ(atMs, (std::vector<std::int64_t>{4, -5, 8, -10}));
    EXPECT_EQ(t, nullptr);
    clock->advanceMs(4);
    EXPECT_EQ(atMs.back(), -15);
    EXPECT_TRUE(periodic->isArmed());
}

TEST(ManualClock, EpochTimersFollowTheEpochClock) {
    auto clock = ManualClock::create(1000000);
    Calls calls;
    auto epoch = clock->makeTimer(nullptr, calls.say("epoch"), JasClock::Base::EPOCH);
    auto mono = clock->makeTimer(nullptr, calls.say("mono"));
    epoch->set(60000);
    mono->set(60000);
    // 59 of the 60 seconds have passed on the epoch clock and none on the monotonic one, so
    // neither wait is over.
    clock->setEpochUs(1000000 + 59000000);
    EXPECT_TRUE(calls.seen.empty());
    clock->setEpochUs(1000000 + 60000000);  // a jump forward ends the epoch wait only
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"epoch"}));
    // The step moves both clocks, but the epoch timer was one-shot and already called, so only
    // mono is added.
    clock->advanceMs(60000);
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"epoch", "mono"}));
}

TEST(ManualClock, FireEndsAnArmedWaitNowOrDeliversAStaleOne) {
    auto clock = ManualClock::create();
    Calls calls;
    auto t = clock->makeTimer(nullptr, calls.say("t"));
    EXPECT_FALSE(clock->fire(t));
    t->set(1000);
    // Ends the 1000 ms wait without moving time, which is why monoUs() is still 0 at the end.
    EXPECT_TRUE(clock->fire(t));
    EXPECT_FALSE(t->isArmed());
    EXPECT_FALSE(clock->fire(t));
    // With true the call is delivered although nothing is armed, like one that was already on its
    // way when the wait ended.
    EXPECT_TRUE(clock->fire(t, true));
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"t", "t"}));
    EXPECT_EQ(clock->monoUs(), 0);
}

TEST(ManualClock, ATimerWithAThreadIsCalledOnThatThread) {
    auto clock = ManualClock::create();
    JpsThread::Ptr thread = JpsThread::create("manual timer owner");
    auto calls = PipeTObj<std::string>::create("none");
    auto onThread = clock->makeTimer(thread, [thread, calls] {
        calls->write(thread->isCurrentThread() ? "on thread" : "elsewhere");
    });
    auto clearedBeforeRun = clock->makeTimer(thread, [calls] { calls->write("stale"); });
    onThread->set(5);
    clock->advanceMs(5);
    EXPECT_EQ(calls->read(30), "on thread");
    // A call posted before its timer was re-set runs nothing.
    auto hold = PipeTObj<int>::create(0);
    // Keeps the thread busy, so the call that falls due at 5 ms stays queued behind this job while
    // the test re-sets its timer.
    thread->post([hold] { hold->read(30); });
    clearedBeforeRun->set(5);
    clock->advanceMs(5);
    // The new 500 ms wait is not reached by the 100 ms step below, so a "stale" could come only
    // from the queued call.
    clearedBeforeRun->set(500);
    hold->write(1);
    onThread->set(100);
    clock->advanceMs(100);
    // The outdated call was queued ahead of this one, so reading "on thread" first shows that it
    // wrote nothing.
    EXPECT_EQ(calls->read(30), "on thread");
    // The timers are destroyed on the thread that owns them; join() lets this job finish, so its
    // references stay valid.
    thread->post([&] {
        onThread.reset();
        clearedBeforeRun.reset();
    });
    thread->join();
}
