/*
 * Checks a timer that belongs to a worker thread: single and periodic expiry, clearing, setting
 * again and control from another thread. The callback writes each error code to a pipe, and the
 * test reads the codes in order of arrival. Success is an expiry, operation_aborted is a wait that
 * a new one replaced, and timed_out is the pipe's own answer when nothing came. The timer is set,
 * cleared and destroyed on its owner thread, through run() or the post2 calls.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include <boost/asio/error.hpp>

#include "JasTimer.h"
#include "JprLogCapture.h"
#include "PipeTObj.h"

using namespace jelvan;
using jelvan::testsupport::JprLogCapture;
using Clock = std::chrono::steady_clock;

namespace {

// A timer owned by a worker thread, with its expiries queued for the test.
struct TimerFixture {
    JpsThread::Ptr thread = JpsThread::create("timer owner");
    PipeTObj<boost::system::error_code>::Ptr fired =
        PipeTObj<boost::system::error_code>::create(boost::asio::error::timed_out);
    JasTimer::Ptr timer;

    TimerFixture() {
        // Copied so that the callback owns the pipe and does not point into the fixture.
        auto pipe = fired;
        auto cb = JasTimer::Callback::create(thread, [pipe](boost::system::error_code ec) { pipe->write(ec); });
        timer = JasTimer::create(cb);
    }
    ~TimerFixture() {
        // The timer is destroyed on its owner thread, which must happen before join(), as no job
        // runs after it.
        run([this] { timer.reset(); });
        thread->join();
    }
    template <class Fn>
    void run(Fn fn) {
        auto done = PipeTObj<int>::create(0);
        // Capturing by reference works because run() does not return until the job has reported
        // back.
        thread->post([&] {
            fn();
            done->write(1);
        });
        done->read(-1);
    }
    // Nothing more arrives within a short grace period.
    bool quiet() { return fired->read(1) == boost::asio::error::timed_out; }
};

}  // namespace

TEST(JasTimer, OneShotFiresOnceWithSuccessOnItsThread) {
    TimerFixture f;
    const auto start = Clock::now();
    f.run([&] { EXPECT_TRUE(f.timer->set(200, false)); });
    EXPECT_EQ(f.fired->read(20), boost::system::error_code());
    // start is taken before the timer is set, so the measured time cannot fall below the 200 ms
    // wait.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_TRUE(f.quiet());
    EXPECT_EQ(f.timer->getMode(), JasTimer::ONE_SHOT);
}

TEST(JasTimer, PeriodicFiresUntilCleared) {
    TimerFixture f;
    f.run([&] { f.timer->set(20, true); });
    for (int i = 0; i < 5; ++i) EXPECT_EQ(f.fired->read(20), boost::system::error_code());
    f.run([&] { EXPECT_TRUE(f.timer->clear()); });
    // Drain an expiry that may have been queued before the clear.
    while (f.fired->read(0) != boost::asio::error::timed_out) {
    }
    EXPECT_TRUE(f.quiet());
}

TEST(JasTimer, ClearBeforeExpiryAndDestructionWithAWaitPending) {
    {
        TimerFixture f;
        // Set and clear share one job, so the wait cannot end between them.
        f.run([&] {
            f.timer->set(300, false);
            f.timer->clear();
        });
        // Quiet also means no operation_aborted: clearing or destroying drops the wait silently,
        // unlike setting it again.
        EXPECT_TRUE(f.quiet());
    }
    {
        TimerFixture f;
        f.run([&] {
            f.timer->set(300, false);
            f.timer.reset();
        });
        EXPECT_TRUE(f.quiet());
    }
}

TEST(JasTimer, ResetDeliversTheAbortedWaitThenTheNewExpiry) {
    TimerFixture f;
    f.run([&] {
        // The second set() aborts this wait, so its abort is read first and the 100 ms expiry
        // after it.
        f.timer->set(5000, false);
        f.timer->set(100, false);
    });
    EXPECT_EQ(f.fired->read(20), boost::asio::error::operation_aborted);
    EXPECT_EQ(f.fired->read(20), boost::system::error_code());
    EXPECT_TRUE(f.quiet());
}

TEST(JasTimer, ResetOfAPeriodicTimerDoesNotRearmTheAbortedWait) {
    TimerFixture f;
    f.run([&] {
        // If the aborted wait armed itself again, as an expired periodic one does, it would abort
        // the new wait in turn and the codes would not stop.
        f.timer->set(5000, true);
        f.timer->set(50, true);
    });
    EXPECT_EQ(f.fired->read(20), boost::asio::error::operation_aborted);
    // Then only normal periodic expiries, no storm of aborted ones.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f.fired->read(20), boost::system::error_code()) << i;
    f.run([&] { f.timer->clear(); });
}

TEST(JasTimer, ZeroWaitIsRefusedAndAPendingWaitGoesOn) {
    JprLogCapture log;
    TimerFixture f;
    f.run([&] {
        f.timer->set(100, false);
        EXPECT_FALSE(f.timer->set(0, true));
    });
    EXPECT_TRUE(log.contains("cannot set JasTimer with 0 wait time."));
    EXPECT_EQ(f.fired->read(20), boost::system::error_code());
    // The refused call asked for a periodic timer; its mode must not be taken over either.
    EXPECT_EQ(f.timer->getMode(), JasTimer::ONE_SHOT);
}

TEST(JasTimer, PostedSetAndClearFromAnotherThread) {
    TimerFixture f;
    EXPECT_EQ(JasTimer::post2set(f.timer, 50, true), 0);
    EXPECT_EQ(f.fired->read(20), boost::system::error_code());
    EXPECT_EQ(JasTimer::post2clear(f.timer), 0);
    int mode = 0;
    // This job is queued behind the posted clear, so the mode is read after the clear has run.
    f.run([&] { mode = f.timer->getMode(); });
    EXPECT_EQ(mode, JasTimer::IDLE);
}
