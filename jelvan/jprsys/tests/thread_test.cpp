#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "JpcException.h"
#include "JprLogCapture.h"
#include "JpsThread.h"
#include "PipeTObj.h"

using namespace jelvan;
using jelvan::testsupport::JprLogCapture;

namespace {

// Waits for a condition the system reports, under a generous deadline.
template <class Pred>
bool waitFor(Pred pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

TEST(JpsThread, CreateReturnsARunningThread) {
    JpsThread::Ptr t = JpsThread::create("worker one");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->getStatus(), JPS_THREAD_RUNNING);
    EXPECT_EQ(t->getName(), "worker one");
    EXPECT_FALSE(t->isCurrentThread());
    t->join();
    EXPECT_EQ(t->getStatus(), JPS_THREAD_FINISHED);
}

TEST(JpsThread, EmptyIoServiceIsABrokenInvariant) {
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
        posters.emplace_back([&, p] {
            for (int i = 0; i < kJobs; ++i) {
                ASSERT_EQ(t->post([&, p, i] {
                    if (running.fetch_add(1) != 0) overlap = true;
                    if (!t->isCurrentThread()) offThread = true;
                    seen[p].push_back(i);
                    running.fetch_sub(1);
                }),
                          0);
            }
        });
    }
    for (auto& th : posters) th.join();
    t->join();
    EXPECT_FALSE(overlap.load());
    EXPECT_FALSE(offThread.load());
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kJobs));
        for (int i = 0; i < kJobs; ++i) ASSERT_EQ(seen[p][i], i);
    }
}

TEST(JpsThread, JoinOnTheThreadItselfThrows) {
    JpsThread::Ptr t = JpsThread::create("self join");
    auto pipe = PipeTObj<int>::create(0);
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
    EXPECT_TRUE(t->stop());
    EXPECT_TRUE(t->stop());  // a second, harmless stop job
    EXPECT_EQ(t->post([&] { order.push_back(2); }), 0);
    gate->write(1);
    ASSERT_TRUE(waitFor([&] { return t->getStatus() == JPS_THREAD_FINISHED; }));
    t->join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(t->stop());
}

TEST(JpsThread, ResetDummyWorkEndsAnIdleLoop) {
    JpsThread::Ptr t = JpsThread::create("idle");
    t->resetDummyWork();
    EXPECT_TRUE(waitFor([&] { return t->getStatus() == JPS_THREAD_FINISHED; }));
}

TEST(JpsThread, JobPostedFromItsOwnThreadRunsAfterTheCurrentOne) {
    JpsThread::Ptr t = JpsThread::create("reposter");
    std::vector<int> order;
    auto done = PipeTObj<int>::create(0);
    t->post([&] {
        t->post([&] {
            order.push_back(2);
            done->write(1);
        });
        order.push_back(1);
    });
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
            posters.emplace_back([&] {
                while (!go) std::this_thread::yield();
                for (int i = 0; i < 200; ++i) {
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
    JprLogCapture log;
    JpsThread::Ptr t = JpsThread::create("logged thread");
    t->join();
    EXPECT_TRUE(log.contains("thread 'logged thread' starts running.\n"));
    EXPECT_TRUE(log.contains("thread 'logged thread' finishs running.\n"));
}

TEST(JpsThread, NullThreadReferenceIsSharedAndEmpty) {
    EXPECT_FALSE(JpsThread::srefNullThrdPtr());
    EXPECT_EQ(&JpsThread::srefNullThrdPtr(), &JpsThread::srefNullThrdPtr());
}

TEST(JpsThread, CurrentNameIsTheRunningThreadsOwnAndEmptyElsewhere) {
    EXPECT_EQ(JpsThread::currentName(), "");
    JpsThread::Ptr a = JpsThread::create("name one");
    JpsThread::Ptr b = JpsThread::create("a much longer thread name than fifteen");
    auto nameOn = [](const JpsThread::Ptr& t) {
        auto pipe = PipeTObj<std::string>::create("(none)");
        t->post([pipe] { pipe->write(JpsThread::currentName()); });
        return pipe->read(20);
    };
    EXPECT_EQ(nameOn(a), "name one");
    // The whole name, not the 15 characters the system keeps.
    EXPECT_EQ(nameOn(b), "a much longer thread name than fifteen");
    std::string fromPlain = "(unset)";
    std::thread([&fromPlain] { fromPlain = JpsThread::currentName(); }).join();
    EXPECT_EQ(fromPlain, "");
    a->join();
    b->join();
}
