// The process's clock and its timers on a real thread. What must not run is
// shown by a later sentinel wait on the same thread: the event loop ends the
// shorter wait first, so when the sentinel has run the other would have too.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "JasClock.h"
#include "JprOnThread.h"
#include "PipeTObj.h"

using namespace jelvan;

namespace {

// A system clock whose epoch the test controls, with an owner thread for its timers. The tests
// drop their timers on that thread through run() before the destructor joins it.
struct ClockFixture {
    // Starts at one second, in microseconds. It is atomic and shared because the clock may read it
    // on the owner thread while the test changes it.
    std::shared_ptr<std::atomic<std::int64_t>> epoch = std::make_shared<std::atomic<std::int64_t>>(1000000);
    JasClock::Ptr clock;
    JpsThread::Ptr thread = JpsThread::create("clock owner");
    PipeTObj<std::string>::Ptr calls = PipeTObj<std::string>::create("none");

    explicit ClockFixture(std::uint64_t stepMs = JasSysClock::kEpochStepMs) {
        // The local copy lets the lambda own the counter instead of pointing into the fixture.
        auto e = epoch;
        clock = JasSysClock::create([e] { return e->load(); }, JasSysClock::ToUnivPTime(), stepMs);
    }
    ~ClockFixture() { thread->join(); }
    // A timer whose every call reports its name.
    JasClockTimer::Ptr timer(const std::string& name, JasClock::Base base = JasClock::Base::MONO) {
        // Copied for the same reason: a call holds the pipe itself, not the fixture.
        auto pipe = calls;
        return clock->makeTimer(thread, [pipe, name] { pipe->write(name); }, base);
    }
    template <class Fn>
    void run(Fn fn) {
        testsupport::onThread(thread, fn);
    }
    std::string next() { return calls->read(30); }
};

}  // namespace

TEST(JasSysClock, EmptyThreadOrCallMakesNoTimer) {
    ClockFixture f;
    // Unlike the manual clock, which accepts a null thread, this one needs a thread to run its
    // calls on.
    EXPECT_EQ(f.clock->makeTimer(nullptr, [] {}), nullptr);
    EXPECT_EQ(f.clock->makeTimer(f.thread, JasClock::Callback()), nullptr);
    EXPECT_EQ(f.clock->epochUs(), 1000000);
    const std::int64_t before = f.clock->monoUs();
    EXPECT_LE(before, f.clock->monoUs());
}

TEST(JasSysClock, OneShotCallsOnceOnItsThread) {
    ClockFixture f;
    // Written on the owner thread before the pipe is, so it is already set once the test has read
    // "once".
    std::atomic<bool> onThread{false};
    auto pipe = f.calls;
    JpsThread::Ptr thread = f.thread;
    JasClockTimer::Ptr t = f.clock->makeTimer(f.thread, [&, pipe, thread] {
        onThread = thread->isCurrentThread();
        pipe->write("once");
    });
    JasClockTimer::Ptr sentinel = f.timer("sentinel");
    f.run([&] {
        EXPECT_TRUE(t->set(10));
        // A second call of t would come well before 200 ms and be read in place of the sentinel.
        sentinel->set(200);
    });
    EXPECT_EQ(f.next(), "once");
    EXPECT_TRUE(onThread.load());
    EXPECT_EQ(f.next(), "sentinel");
    EXPECT_FALSE(t->isArmed());
    // The length of the last accepted wait can still be read after that wait has ended.
    EXPECT_EQ(t->getWaitMs(), 10u);
    f.run([&] { t.reset(); sentinel.reset(); });
}

TEST(JasSysClock, ZeroWaitIsRefusedAndThePendingWaitGoesOn) {
    ClockFixture f;
    JasClockTimer::Ptr t = f.timer("pending");
    f.run([&] {
        EXPECT_TRUE(t->set(20));
        // The refusal must neither cancel nor replace the 20 ms wait, or "pending" would not
        // arrive.
        EXPECT_FALSE(t->set(0));
        EXPECT_TRUE(t->isArmed());
    });
    EXPECT_EQ(f.next(), "pending");
    f.run([&] { t.reset(); });
}

TEST(JasSysClock, ClearedOrDestroyedBeforeTheEndRunsNothing) {
    ClockFixture f;
    JasClockTimer::Ptr cleared = f.timer("cleared");
    JasClockTimer::Ptr destroyed = f.timer("destroyed");
    JasClockTimer::Ptr sentinel = f.timer("sentinel");
    // Everything happens in one job, so the loop cannot end a 10 ms wait before it is cleared or
    // its timer destroyed.
    f.run([&] {
        cleared->set(10);
        destroyed->set(10);
        sentinel->set(100);
        cleared->clear();
        destroyed.reset();
    });
    EXPECT_FALSE(cleared->isArmed());
    EXPECT_EQ(f.next(), "sentinel");
    f.run([&] { cleared.reset(); sentinel.reset(); });
}

TEST(JasSysClock, ReSetReplacesThePendingWait) {
    ClockFixture f;
    JasClockTimer::Ptr t = f.timer("t");
    JasClockTimer::Ptr sentinel = f.timer("sentinel");
    f.run([&] {
        // The sentinel at 100 ms lies between the two waits: had the 10 ms wait survived, "t"
        // would be read first.
        t->set(10);
        t->set(300);
        sentinel->set(100);
    });
    EXPECT_EQ(f.next(), "sentinel");
    EXPECT_EQ(f.next(), "t");
    EXPECT_EQ(t->getWaitMs(), 300u);
    f.run([&] { t.reset(); sentinel.reset(); });
}

// Re-set, clear and destroy from inside the timer's own call.
TEST(JasSysClock, TheCallMayReSetClearOrDestroyItsTimer) {
    ClockFixture f;
    auto pipe = f.calls;
    int rounds = 0;
    JasClockTimer::Ptr again;
    again = f.clock->makeTimer(f.thread, [&, pipe] {
        ++rounds;
        pipe->write("again " + std::to_string(rounds));
        // Rounds 1 and 2 set the timer again and round 3 does not, so there are exactly three
        // calls.
        if (rounds < 3) again->set(5);
    });
    JasClockTimer::Ptr dropped;
    dropped = f.clock->makeTimer(f.thread, [&, pipe] {
        // Destroys the timer while its own call is running. The write that follows uses the
        // captured pipe, so the callable has to stay alive until it returns.
        dropped.reset();
        pipe->write("dropped");
    });
    JasClockTimer::Ptr periodic;
    periodic = f.clock->makeTimer(f.thread, [&, pipe] {
        // Cleared in its first call at 5 ms; if the period went on, more "periodic" entries would
        // come before the 100 ms sentinel.
        periodic->clear();
        pipe->write("periodic");
    });
    f.run([&] { again->set(5); });
    EXPECT_EQ(f.next(), "again 1");
    EXPECT_EQ(f.next(), "again 2");
    EXPECT_EQ(f.next(), "again 3");
    f.run([&] { dropped->set(5); });
    EXPECT_EQ(f.next(), "dropped");
    JasClockTimer::Ptr sentinel = f.timer("sentinel");
    f.run([&] {
        periodic->set(5, true);
        sentinel->set(100);
    });
    EXPECT_EQ(f.next(), "periodic");
    EXPECT_EQ(f.next(), "sentinel");
    f.run([&] { again.reset(); periodic.reset(); sentinel.reset(); });
}

TEST(JasSysClock, PeriodicCallsUntilCleared) {
    ClockFixture f;
    JasClockTimer::Ptr t = f.timer("tick");
    f.run([&] { t->set(5, true); });
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f.next(), "tick") << i;
    EXPECT_TRUE(t->isArmed());
    JasClockTimer::Ptr sentinel = f.timer("sentinel");
    f.run([&] {
        t->clear();
        sentinel->set(100);
    });
    // A call already due when it was cleared may still come once.
    std::string s = f.next();
    // One late tick is tolerated; a second one would be compared with "sentinel" and fail.
    if (s == "tick") s = f.next();
    EXPECT_EQ(s, "sentinel");
    f.run([&] { t.reset(); sentinel.reset(); });
}

// An epoch wait re-reads the epoch clock at each step: a forward jump of the
// network time shortens it.
TEST(JasSysClock, AForwardJumpOfTheEpochShortensAnEpochWait) {
    // Re-reads the epoch every 10 ms instead of at the default step, so the jump is noticed
    // quickly.
    ClockFixture f(10);
    JasClockTimer::Ptr t = f.timer("epoch", JasClock::Base::EPOCH);
    // The wait is one hour in milliseconds, and the jump below is the same hour in microseconds,
    // so the deadline is reached at once.
    f.run([&] { t->set(3600ull * 1000); });
    *f.epoch += 3600ll * 1000000;
    EXPECT_EQ(f.next(), "epoch");
    EXPECT_FALSE(t->isArmed());
    f.run([&] { t.reset(); });
}
