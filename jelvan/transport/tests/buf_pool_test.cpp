// The buffer pool across threads: what one thread lets go another takes
// again, a thread's own free buffers go back to the shared pool when it
// ends, and taking and letting go on several threads at once (the receive
// thread takes, the virtual interface's thread lets go) loses nothing and
// hands no buffer to two holders.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "JioBufPool.h"
#include "JioXportConstants.h"

namespace jelvan {
namespace {

TEST(BufPool, BuffersLetGoOnAnEndedThreadAreTakenAgainElsewhere) {
    constexpr std::size_t kBufs = 3 * kJioBufPoolThreadMax;
    std::set<const JioBytes*> made;
    std::vector<JioBytesPtr> bufs;
    for (std::size_t i = 0; i < kBufs; ++i) {
        bufs.push_back(JioBufPool::take(kJioMaxMsgBytes));
        made.insert(bufs.back().get());
    }
    // Let go on a thread of their own, which then ends.
    std::thread([moved = std::move(bufs)]() mutable { moved.clear(); }).join();
    EXPECT_GE(JioBufPool::freeBuffers(), kBufs);
    std::size_t again = 0;
    std::vector<JioBytesPtr> taken;
    for (std::size_t i = 0; i < kBufs; ++i) {
        taken.push_back(JioBufPool::take(100));
        EXPECT_EQ(taken.back()->size(), 100u);
        if (made.count(taken.back().get())) ++again;
    }
    EXPECT_EQ(again, kBufs);
}

TEST(BufPool, ATakerAndAReleaserOnTwoThreadsShareNoBufferAndLoseNone) {
    constexpr int kRounds = 20000;
    std::atomic<int> mixups{0};
    std::vector<JioBytesPtr> handed[2];
    std::atomic<int> turn{0};
    const std::size_t before = JioBufPool::freeBuffers();
    // The taker fills a batch, the releaser lets it go, in turns.
    std::thread taker([&] {
        for (int r = 0; r < kRounds / 100; ++r) {
            while (turn.load() != 0) std::this_thread::yield();
            std::vector<JioBytesPtr>& out = handed[r % 2];
            for (int i = 0; i < 100; ++i) {
                JioBytesPtr b = JioBufPool::take(64 + static_cast<std::size_t>(i));
                // A buffer still held elsewhere would carry the other holder's mark.
                if (!b->empty() && (*b)[0] == 0xA5) ++mixups;
                (*b)[0] = 0xA5;
                out.push_back(std::move(b));
            }
            turn.store(1);
        }
    });
    std::thread releaser([&] {
        for (int r = 0; r < kRounds / 100; ++r) {
            while (turn.load() != 1) std::this_thread::yield();
            for (JioBytesPtr& b : handed[r % 2]) (*b)[0] = 0;
            handed[r % 2].clear();
            turn.store(0);
        }
    });
    taker.join();
    releaser.join();
    EXPECT_EQ(mixups.load(), 0);
    // Both threads ended: their buffers are in the shared pool, none lost.
    EXPECT_GE(JioBufPool::freeBuffers(), std::min<std::size_t>(before + 100, kJioBufPoolMaxFree));
}

TEST(BufPool, ObjectsMadeOnOneThreadAndFreedOnAnotherAreMadeAgain) {
    struct Obj {
        std::uint64_t words[20];
    };
    std::vector<std::shared_ptr<Obj>> objs;
    for (int i = 0; i < 500; ++i) objs.push_back(JioBufPool::make<Obj>());
    std::set<const void*> made;
    for (const auto& o : objs) made.insert(o.get());
    std::thread([moved = std::move(objs)]() mutable { moved.clear(); }).join();
    std::size_t again = 0;
    for (int i = 0; i < 500; ++i) {
        objs.push_back(JioBufPool::make<Obj>());
        if (made.count(objs.back().get())) ++again;
    }
    EXPECT_EQ(again, 500u);
}

}  // namespace
}  // namespace jelvan
