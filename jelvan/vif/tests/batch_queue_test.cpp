// The queue that hands inbound frames from the packet interface's thread to
// the VIF thread: one drain job per batch, every item once and in order
// under load from another thread, and bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "JpsThread.h"
#include "JprNetLab.h"
#include "detail/JviBatchQueue.h"

using jelvan::JpsThread;
using jelvan::JviBatchQueue;
using jelvan::testsupport::NetLab;

namespace {

TEST(BatchQueue, OnlyThePushIntoAnEmptyQueueAsksForADrain) {
    JviBatchQueue<int> q(3);
    using P = JviBatchQueue<int>::Push;
    EXPECT_EQ(q.push(1), P::First);
    EXPECT_EQ(q.push(2), P::Queued);
    EXPECT_EQ(q.push(3), P::Queued);
    EXPECT_EQ(q.push(4), P::Full);
    std::vector<int> out = {99};
    q.take(out);
    EXPECT_EQ(out, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(q.size(), 0u);
    EXPECT_EQ(q.push(5), P::First);
    q.clear();
    EXPECT_EQ(q.push(6), P::First);
}

// A whole batch under one lock: as much of it as fits, in order; the
// answer tells whether it asks for a drain, and how many were refused.
TEST(BatchQueue, ABatchGoesInAsFarAsTheLimitTakesIt) {
    using P = JviBatchQueue<int>::Push;
    struct Case {
        const char* name;
        std::vector<int> before;  // pushed one by one first
        std::vector<int> batch;
        P want;
        std::size_t refused;
        std::vector<int> queued;
    };
    const Case cases[] = {
        {"into an empty queue", {}, {1, 2}, P::First, 0, {1, 2}},
        {"behind waiting items", {1}, {2, 3}, P::Queued, 0, {1, 2, 3}},
        {"cut at the limit", {1}, {2, 3, 4, 5}, P::Queued, 2, {1, 2, 3}},
        {"cut at the limit of an empty queue", {}, {1, 2, 3, 4}, P::First, 1, {1, 2, 3}},
        {"into a full queue", {1, 2, 3}, {4}, P::Full, 1, {1, 2, 3}},
        {"an empty batch", {}, {}, P::Queued, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JviBatchQueue<int> q(3);
        for (int v : c.before) q.push(v);
        std::vector<int> batch = c.batch;
        std::size_t refused = 99;
        EXPECT_EQ(q.pushAll(batch, refused), c.want);
        EXPECT_EQ(refused, c.refused);
        std::vector<int> out;
        q.take(out);
        EXPECT_EQ(out, c.queued);
    }
}

TEST(BatchQueue, UnderLoadFromAnotherThreadEveryItemArrivesOnceInOrder) {
    constexpr int kItems = 200000;
    JviBatchQueue<std::shared_ptr<int>> q(1u << 20);
    const JpsThread::Ptr consumer = JpsThread::create("VIF Facade");
    std::vector<int> got;
    std::vector<std::shared_ptr<int>> batch;
    std::atomic<int> drains{0};
    std::atomic<int> seen{0};
    const auto drainJob = [&] {
        ++drains;
        q.take(batch);
        for (const auto& p : batch) got.push_back(*p);
        seen += static_cast<int>(batch.size());
        batch.clear();
    };
    int posted = 0;
    std::thread producer([&] {
        for (int i = 0; i < kItems; ++i) {
            if (q.push(std::make_shared<int>(i)) == JviBatchQueue<std::shared_ptr<int>>::Push::First) {
                ++posted;
                consumer->post(drainJob);
            }
        }
    });
    producer.join();
    ASSERT_TRUE(NetLab::waitFor([&] { return seen.load() == kItems; }, 30000)) << seen.load();
    consumer->join();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kItems));
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(got[i], i) << "at " << i;
    EXPECT_EQ(drains.load(), posted);
    EXPECT_EQ(q.size(), 0u);
}

}  // namespace
