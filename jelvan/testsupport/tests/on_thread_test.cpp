// The tests' call of a function on a work thread: its result, its
// exception, and a thread that refuses or drops the job.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "JprOnThread.h"

using jelvan::testsupport::onThread;

namespace {

// A work thread as the kits' JpsThread is one: post queues a job and says 0,
// or refuses it (-1); run off, it drops what it holds without running it.
class Worker {
public:
    enum class Mode { kRun, kRefuse, kDrop };
    explicit Worker(Mode mode) : mMode(mode), mThread([this] { loop(); }) {}
    ~Worker() {
        {
            std::lock_guard<std::mutex> lock(mLock);
            mEnd = true;
        }
        mCv.notify_all();
        mThread.join();
    }
    template <class F>
    int post(F&& f) {
        if (mMode == Mode::kRefuse) return -1;
        {
            std::lock_guard<std::mutex> lock(mLock);
            mJobs.push_back(std::make_unique<JobOf<std::decay_t<F>>>(std::forward<F>(f)));
        }
        mCv.notify_all();
        return 0;
    }
    std::thread::id id() const { return mThread.get_id(); }

private:
    struct Job {
        virtual ~Job() = default;
        virtual void run() = 0;
    };
    // Held by value and moved, as JpsThread holds its jobs: the call's
    // function object may be move-only.
    template <class F>
    struct JobOf : Job {
        template <class G>
        explicit JobOf(G&& g) : mF(std::forward<G>(g)) {}
        void run() override { mF(); }
        F mF;
    };
    void loop() {
        std::unique_lock<std::mutex> lock(mLock);
        for (;;) {
            mCv.wait(lock, [this] { return mEnd || !mJobs.empty(); });
            if (mJobs.empty()) return;
            std::unique_ptr<Job> job = std::move(mJobs.front());
            mJobs.pop_front();
            lock.unlock();
            if (mMode == Mode::kRun) job->run();
            job.reset();  // a dropped job is destroyed unrun
            lock.lock();
        }
    }

    const Mode mMode;
    std::mutex mLock;
    std::condition_variable mCv;
    std::deque<std::unique_ptr<Job>> mJobs;
    bool mEnd = false;
    std::thread mThread;
};

}  // namespace

TEST(OnThread, TheFunctionRunsOnTheThreadAndItsResultComesBack) {
    auto worker = std::make_shared<Worker>(Worker::Mode::kRun);
    EXPECT_EQ(onThread(worker, [&] { return std::this_thread::get_id(); }), worker->id());
    EXPECT_EQ(onThread(worker, [] { return std::string("made there"); }), "made there");
    int touched = 0;
    onThread(worker, [&] { touched = 7; });  // a function without a result
    EXPECT_EQ(touched, 7);
    // A result that cannot be copied, only moved.
    EXPECT_EQ(*onThread(worker, [] { return std::make_unique<int>(42); }), 42);
}

TEST(OnThread, WhatTheFunctionThrowsIsThrownToTheCaller) {
    auto worker = std::make_shared<Worker>(Worker::Mode::kRun);
    EXPECT_THROW(onThread(worker, []() -> int { throw std::out_of_range("from the thread"); }), std::out_of_range);
    // The thread goes on with the next call.
    EXPECT_EQ(onThread(worker, [] { return 1; }), 1);
}

TEST(OnThread, AThreadThatRefusesOrDropsTheJobEndsTheCallWithAnError) {
    for (const Worker::Mode mode : {Worker::Mode::kRefuse, Worker::Mode::kDrop}) {
        auto worker = std::make_shared<Worker>(mode);
        bool ran = false;
        EXPECT_THROW(onThread(worker, [&] { ran = true; }), std::runtime_error)
            << (mode == Worker::Mode::kRefuse ? "refused" : "dropped");
        EXPECT_FALSE(ran);
    }
}
