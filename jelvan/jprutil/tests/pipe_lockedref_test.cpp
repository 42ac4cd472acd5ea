#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "JpcSingleton.h"
#include "JprThreadState.h"
#include "LockedRef.h"
#include "PipeTObj.h"

using namespace jelvan;
using jelvan::testsupport::currentTid;
using jelvan::testsupport::waitUntilThreadSleeps;

namespace {
// Starts f on a thread and returns once that thread has said who it is.
std::thread startTold(std::atomic<pid_t>& tid, std::function<void()> f) {
    std::thread t([&tid, f] {
        tid = currentTid();
        f();
    });
    while (tid.load() == 0) std::this_thread::yield();
    return t;
}
}  // namespace

TEST(PipeTObj, ReadWithoutWaitGivesValueOrDefault) {
    auto pipe = PipeTObj<int>::create(-10);
    EXPECT_EQ(pipe->read(0), -10);
    pipe->write(4);
    EXPECT_EQ(pipe->read(0), 4);
    EXPECT_EQ(pipe->read(0), -10);
}

TEST(PipeTObj, ValuesAreReadInWritingOrder) {
    auto pipe = PipeTObj<std::string>::create("none");
    pipe->write("1");
    pipe->write("2");
    pipe->write("3");
    EXPECT_EQ(pipe->read(0), "1");
    EXPECT_EQ(pipe->read(-1), "2");
    EXPECT_EQ(pipe->read(1), "3");
    EXPECT_EQ(pipe->read(0), "none");
}

TEST(PipeTObj, UnlimitedReadReturnsOnlyWhenAValueArrives) {
    auto pipe = PipeTObj<int>::create(-1);
    std::atomic<pid_t> tid{0};
    std::atomic<bool> returned{false};
    int got = 0;
    std::thread reader = startTold(tid, [&] {
        got = pipe->read(-1);
        returned = true;
    });
    // The reader sleeps inside its read: a read that came back empty would
    // have returned (the default) and ended the thread instead.
    EXPECT_TRUE(waitUntilThreadSleeps(tid));
    EXPECT_FALSE(returned.load());
    pipe->write(42);
    reader.join();
    EXPECT_EQ(got, 42);
}

TEST(PipeTObj, TimedReadTakesAValueWrittenDuringTheWait) {
    auto pipe = PipeTObj<int>::create(-1);
    const pid_t me = currentTid();
    std::thread writer([&] {
        waitUntilThreadSleeps(me);  // the read below waits
        pipe->write(7);
    });
    EXPECT_EQ(pipe->read(30), 7);  // returns on arrival, not at the deadline
    writer.join();
}

TEST(PipeTObj, TimedReadWithoutWriterGivesDefaultAfterTheDeadline) {
    auto pipe = PipeTObj<int>::create(-5);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pipe->read(1), -5);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    pipe->write(1);  // a late value waits for the next read
    EXPECT_EQ(pipe->read(0), 1);
}

TEST(LockedRef, RecursiveRefNestsOnOneThreadAndExcludesOthers) {
    static int value = 0;
    std::atomic<pid_t> tid{0};
    std::atomic<bool> otherGotIt{false};
    int seen = 0;
    std::thread other;
    {
        LockedRef_Recursive<int> outer(value);
        LockedRef_Recursive<int> inner(value);  // same thread: does not block
        *inner = 5;
        other = startTold(tid, [&] {
            LockedRef_Recursive<int> ref(value);
            otherGotIt = true;
            seen = *ref;
        });
        // The other thread sleeps on the lock held here; one that got it
        // would have run on and ended, having seen 5.
        EXPECT_TRUE(waitUntilThreadSleeps(tid));
        EXPECT_FALSE(otherGotIt.load());
        *inner = 6;
    }
    other.join();
    EXPECT_TRUE(otherGotIt.load());
    EXPECT_EQ(seen, 6);
}

TEST(LockedRef, ValuesOfOneTypeShareTheDefaultMutex) {
    struct Guarded {
        int v = 0;
    };
    Guarded a, b;
    std::atomic<pid_t> tid{0};
    std::atomic<bool> gotB{false};
    int seenA = 0;
    std::thread other;
    {
        LockedRef<Guarded> ra(a);
        ra->v = 1;
        other = startTold(tid, [&] {
            LockedRef<Guarded> rb(b);
            gotB = true;
            seenA = a.v;  // guarded by the same mutex as b
        });
        // Locking b waits for the lock on a.
        EXPECT_TRUE(waitUntilThreadSleeps(tid));
        EXPECT_FALSE(gotB.load());
        ra->v = 2;
    }
    other.join();
    EXPECT_TRUE(gotB.load());
    EXPECT_EQ(seenA, 2);
    EXPECT_EQ(&LockedRef<Guarded>::sref_DefaultMutex(), &LockedRef<Guarded>::sref_DefaultMutex());
}

namespace {
struct Counted {
    static std::atomic<int> built;
    Counted() { ++built; }
};
std::atomic<int> Counted::built{0};
}  // namespace

TEST(JpcSingleton, BuiltOnceUnderConcurrentFirstAccess) {
    std::thread ts[8];
    Counted* seen[8] = {};
    for (int i = 0; i < 8; ++i) ts[i] = std::thread([&, i] { seen[i] = &JpcSingleton<Counted, 0>::instance(); });
    for (auto& t : ts) t.join();
    EXPECT_EQ(Counted::built.load(), 1);
    for (Counted* p : seen) EXPECT_EQ(p, seen[0]);
}
