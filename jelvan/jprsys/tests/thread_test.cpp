/*
 * Checks a worker thread that runs posted jobs one at a time on an event loop: its start and end,
 * the order of jobs, the refusal of late posts and the scope that runs jobs early. Jobs hand
 * results back through a pipe, or through locals that the test reads after join(). Accepted jobs
 * finish before join() returns, which is what keeps locals captured by reference valid. join()
 * also ends the loop itself, so most tests need no stop().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "JpcException.h"
#include "JprLogCapture.h"
#include "JprWaitFor.h"
#include "JpsThread.h"
#include "PipeTObj.h"

using namespace jelvan;
using jelvan::testsupport::JprLogCapture;

namespace {

using jelvan::testsupport::waitFor;

}  // namespace

TEST(JpsThread, CreateReturnsARunningThread) {
    JpsThread::Ptr t = JpsThread::create("worker one");
    ASSERT_TRUE(t);
    // The status is already running when create() returns, so a caller need not wait before
    // posting.
    EXPECT_EQ(t->getStatus(), JPS_THREAD_RUNNING);
    EXPECT_EQ(t->getName(), "worker one");
    EXPECT_FALSE(t->isCurrentThread());
    t->join();
    EXPECT_EQ(t->getStatus(), JPS_THREAD_FINISHED);
}

TEST(JpsThread, EmptyIoServiceIsABrokenInvariant) {
    // This overload takes the caller's own event loop; a null one throws instead of making a
    // thread that has nothing to run.
    EXPECT_THROW(JpsThread::create("x", std::shared_ptr<boost::asio::io_context>(), false), JpcException);
}

TEST(JpsThread, JobsFromSeveralPostersRunOneAtATimeInOrderPerPoster) {
    JpsThread::Ptr t = JpsThread::create("ordered");
    constexpr int kPosters = 4;
    constexpr int kJobs = 2000;
    std::vector<std::vector<int>> seen(kPosters);  // touched only on the worker
    std::atomic<int> running{0};
    std::atomic<bool> overlap{false};
    std::atomic<bool> offThread{false};
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        // p is captured by value because the loop goes on changing it; the other locals outlive
        // both joins below.
        posters.emplace_back([&, p] {
            for (int i = 0; i < kJobs; ++i) {
                ASSERT_EQ(t->post([&, p, i] {
                    // The counter is 0 on entry as long as jobs do not overlap; a job that starts
                    // inside another would see 1.
                    if (running.fetch_add(1) != 0) overlap = true;
                    if (!t->isCurrentThread()) offThread = true;
                    seen[p].push_back(i);
                    running.fetch_sub(1);
                }),
                          0);
            }
        });
    }
    // The posters finish first, because once the worker has ended it would refuse their remaining
    // posts.
    for (auto& th : posters) th.join();
    t->join();
    EXPECT_FALSE(overlap.load());
    EXPECT_FALSE(offThread.load());
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kJobs));
        // Job i of a poster must be its i-th entry, 0 to 1999. How the four posters interleave is
        // left open.
        for (int i = 0; i < kJobs; ++i) ASSERT_EQ(seen[p][i], i);
    }
}

TEST(JpsThread, JoinOnTheThreadItselfThrows) {
    JpsThread::Ptr t = JpsThread::create("self join");
    auto pipe = PipeTObj<int>::create(0);
    // Waiting for itself would never end, so join() has to throw here. The pipe gets 2 for the
    // expected message, 3 for another one and 1 if join() returned.
    t->post([&] {
        try {
            t->join();
            pipe->write(1);
        } catch (const JpcException& e) {
            pipe->write(std::string(e.what()).find("cannot wait WITHIN the same thread 'self join'") !=
                                std::string::npos
                            ? 2
                            : 3);
        }
    });
    EXPECT_EQ(pipe->read(-1), 2);
    t->join();
}

TEST(JpsThread, PostAfterTheEndIsRefusedAndLogged) {
    JprLogCapture log;
    JpsThread::Ptr t = JpsThread::create("ended");
    t->join();
    // A refused post returns -1, an accepted one 0; callers rely on this to know whether the job
    // will run.
    EXPECT_EQ(t->post([] {}), -1);
    EXPECT_FALSE(t->stop());
    EXPECT_TRUE(log.contains("postee thread 'ended' is not running (3)."));
    t->join();  // on a finished thread: returns at once
}

TEST(JpsThread, StopRunsEarlierJobsFirstAndAcceptsLaterOnesWhileRunning) {
    JpsThread::Ptr t = JpsThread::create("stopper");
    auto gate = PipeTObj<int>::create(0);
    std::vector<int> order;
    t->post([&] {
        gate->read(-1);  // hold the loop so later posts are accepted
        order.push_back(1);
    });
    // The stop request is queued like a job. The queue becomes job 1, stop, stop, job 2, and job 2
    // still runs because the loop was held in job 1 when it was posted.
    EXPECT_TRUE(t->stop());
    EXPECT_TRUE(t->stop());  // a second, harmless stop job
    EXPECT_EQ(t->post([&] { order.push_back(2); }), 0);
    gate->write(1);
    // Polls the status before join() is called, so that the end is shown to come from stop().
    ASSERT_TRUE(waitFor([&] { return t->getStatus() == JPS_THREAD_FINISHED; }, std::chrono::seconds(20)));
    t->join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(t->stop());
}

TEST(JpsThread, ResetDummyWorkEndsAnIdleLoop) {
    JpsThread::Ptr t = JpsThread::create("idle");
    // This work is what keeps an idle loop alive; once it is released and nothing is queued, the
    // loop returns without stop() or join().
    t->resetDummyWork();
    EXPECT_TRUE(waitFor([&] { return t->getStatus() == JPS_THREAD_FINISHED; }, std::chrono::seconds(20)));
}

TEST(JpsThread, JobPostedFromItsOwnThreadRunsAfterTheCurrentOne) {
    JpsThread::Ptr t = JpsThread::create("reposter");
    std::vector<int> order;
    auto done = PipeTObj<int>::create(0);
    // A post from the thread itself is queued and not run in place; run in place, the order would
    // be 2, 1.
    t->post([&] {
        t->post([&] {
            order.push_back(2);
            done->write(1);
        });
        order.push_back(1);
    });
    // Waits for the inner job, so the result does not depend on how join() treats a job posted
    // while it ends the loop.
    done->read(-1);
    t->join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// Every post that was accepted runs, even when the loop is ending at the same
// moment: no poster is ever left waiting for a job that never comes.
TEST(JpsThread, EveryAcceptedPostRunsWhileTheThreadEnds) {
    for (int round = 0; round < 50; ++round) {
        JpsThread::Ptr t = JpsThread::create("racing end");
        std::atomic<int> accepted{0};
        std::atomic<int> ran{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> posters;
        for (int p = 0; p < 3; ++p) {
            // Each poster spins on go, so that its posts overlap the stop() below and some may
            // meet the ending loop.
            posters.emplace_back([&] {
                while (!go) std::this_thread::yield();
                for (int i = 0; i < 200; ++i) {
                    // The job may run before accepted is raised, so the two counters can be
                    // compared only after the posters and the worker are joined.
                    if (t->post([&] { ran.fetch_add(1); }) == 0) accepted.fetch_add(1);
                }
            });
        }
        go = true;
        t->stop();
        for (auto& th : posters) th.join();
        t->join();
        EXPECT_EQ(ran.load(), accepted.load()) << "round " << round;
    }
}

TEST(JpsThread, StartAndEndAreLogged) {
    // The capture has to exist before create(), or the start message could be missed.
    JprLogCapture log;
    JpsThread::Ptr t = JpsThread::create("logged thread");
    t->join();
    EXPECT_TRUE(log.contains("thread 'logged thread' starts running.\n"));
    EXPECT_TRUE(log.contains("thread 'logged thread' finishs running.\n"));
}

TEST(JpsThread, NullThreadReferenceIsSharedAndEmpty) {
    EXPECT_FALSE(JpsThread::srefNullThrdPtr());
    // The same object is returned each time, so a reference to it can be kept.
    EXPECT_EQ(&JpsThread::srefNullThrdPtr(), &JpsThread::srefNullThrdPtr());
}

// A post moves the function object into the queue: a move-only one goes,
// and a copyable one is never copied on its way to the thread.
TEST(JpsThread, PostMovesTheJobInNeverCopies) {
    // Copies and moved objects share the same counters, so the counts can be read wherever the job
    // ends up. Only the copy constructor raises copies.
    struct Counted {
        std::shared_ptr<std::atomic<int>> copies = std::make_shared<std::atomic<int>>(0);
        std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
        Counted() = default;
        Counted(const Counted& o) : copies(o.copies), runs(o.runs) { ++*copies; }
        Counted(Counted&&) = default;
        void operator()() const { ++*runs; }
    };
    JpsThread::Ptr t = JpsThread::create("mover");
    Counted job;
    // Taken before the move, which leaves the pointers inside job empty.
    auto copies = job.copies;
    auto runs = job.runs;
    ASSERT_EQ(t->post(std::move(job)), 0);
    auto owned = std::make_unique<int>(7);
    auto seen = PipeTObj<int>::create(0);
    // A lambda that owns a unique_ptr cannot be copied, so this compiles only if post() accepts
    // move-only jobs.
    ASSERT_EQ(t->post([owned = std::move(owned), seen] { seen->write(*owned); }), 0);
    EXPECT_EQ(seen->read(-1), 7);
    t->join();
    EXPECT_EQ(runs->load(), 1);
    EXPECT_EQ(copies->load(), 0);
}

// A job that posts itself again and again does not keep the loop's own
// work (timers, I/O completions) from running.
TEST(JpsThread, AReposterDoesNotStarveTheLoop) {
    JpsThread::Ptr t = JpsThread::create("reposter loop");
    std::atomic<bool> timerFired{false};
    std::atomic<long> reposts{0};
    // Bound to the worker's own loop, so it fires only if that loop gets a turn between the
    // reposted jobs.
    boost::asio::steady_timer timer(t->getIoService());
    // Bounded in time, so a loop that starves ends the test instead of hanging it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The function refers to itself by reference and is posted repeatedly, so it must outlive the
    // thread's last job; join() below sees to that.
    std::function<void()> again = [&] {
        ++reposts;
        // The 30 second limit is longer than the 20 seconds waited below: a starved loop fails
        // that check first, then stops reposting, and join() can return.
        if (!timerFired && std::chrono::steady_clock::now() < giveUp) t->post(again);
    };
    // The timer is armed on the worker, because an asio timer must not be used from two threads at
    // once.
    t->post([&] {
        timer.expires_after(std::chrono::milliseconds(1));
        timer.async_wait([&](const boost::system::error_code&) { timerFired = true; });
        t->post(again);
    });
    EXPECT_TRUE(waitFor([&] { return timerFired.load(); }, std::chrono::seconds(20))) << reposts.load() << " reposts";
    t->join();
    EXPECT_GT(reposts.load(), 0);
}

// Jobs posted to a thread while one of its I/O completions holds a
// completion scope run when the scope ends: after the completion's own work,
// before its next statement. Elsewhere a scope changes nothing.
TEST(JpsThread, CompletionScopeRunsItsJobsWhenItEnds) {
    JpsThread::Ptr t = JpsThread::create("completions");
    std::vector<std::string> order;  // touched on the thread only
    auto done = PipeTObj<int>::create(0);
    // Posted straight to the io_context, so it runs as a completion of the loop and not as a job
    // of the thread.
    boost::asio::post(t->getIoService(), [&] {
        {
            JpsThread::CompletionScope scope;
            // Both the job and the one it posts wait for the closing brace, and both run there,
            // before "after the scope" is added.
            t->post([&] {
                order.push_back("job");
                t->post([&] { order.push_back("job's job"); });
            });
            order.push_back("completion");
        }
        order.push_back("after the scope");
        done->write(1);
    });
    EXPECT_EQ(done->read(-1), 1);
    t->join();
    EXPECT_EQ(order, (std::vector<std::string>{"completion", "job", "job's job", "after the scope"}));

    // On a thread that is no JpsThread the scope is empty.
    JpsThread::Ptr other = JpsThread::create("elsewhere");
    auto ran = PipeTObj<int>::create(0);
    {
        JpsThread::CompletionScope scope;
        other->post([&] { ran->write(1); });
        // Read while the scope is still open: if the scope held the job back, the read would give
        // the initial 0.
        EXPECT_EQ(ran->read(20), 1) << "ran without waiting for the scope";
    }
    other->join();
}

TEST(JpsThread, CurrentNameIsTheRunningThreadsOwnAndEmptyElsewhere) {
    EXPECT_EQ(JpsThread::currentName(), "");
    JpsThread::Ptr a = JpsThread::create("name one");
    JpsThread::Ptr b = JpsThread::create("a much longer thread name than fifteen");
    // Asks for the name from inside a job on the given thread and returns what that job saw.
    auto nameOn = [](const JpsThread::Ptr& t) {
        auto pipe = PipeTObj<std::string>::create("(none)");
        t->post([pipe] { pipe->write(JpsThread::currentName()); });
        return pipe->read(20);
    };
    EXPECT_EQ(nameOn(a), "name one");
    // The whole name, not the 15 characters the system keeps.
    EXPECT_EQ(nameOn(b), "a much longer thread name than fifteen");
    // The start value differs from an empty name, so the check cannot pass unless the plain thread
    // ran.
    std::string fromPlain = "(unset)";
    std::thread([&fromPlain] { fromPlain = JpsThread::currentName(); }).join();
    EXPECT_EQ(fromPlain, "");
    a->join();
    b->join();
}
