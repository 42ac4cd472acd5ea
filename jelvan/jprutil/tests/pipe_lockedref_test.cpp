#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "JpcSingleton.h"
#include "LockedRef.h"
#include "PipeTObj.h"

using namespace jelvan;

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
    std::atomic<bool> returned{false};
    std::thread reader([&] {
        EXPECT_EQ(pipe->read(-1), 42);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    pipe->write(42);
    reader.join();
    EXPECT_TRUE(returned.load());
}

TEST(PipeTObj, TimedReadTakesAValueWrittenDuringTheWait) {
    auto pipe = PipeTObj<int>::create(-1);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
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
    std::atomic<bool> otherGotIt{false};
    std::thread other;
    {
        LockedRef_Recursive<int> outer(value);
        LockedRef_Recursive<int> inner(value);  // same thread: does not block
        *inner = 5;
        other = std::thread([&] {
            LockedRef_Recursive<int> ref(value);
            otherGotIt = true;
            EXPECT_EQ(*ref, 5);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(otherGotIt.load());
    }
    other.join();
    EXPECT_TRUE(otherGotIt.load());
}

TEST(LockedRef, ValuesOfOneTypeShareTheDefaultMutex) {
    struct Guarded {
        int v = 0;
    };
    Guarded a, b;
    std::atomic<bool> gotB{false};
    std::thread other;
    {
        LockedRef<Guarded> ra(a);
        ra->v = 1;
        other = std::thread([&] {
            LockedRef<Guarded> rb(b);
            gotB = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(gotB.load());
    }
    other.join();
    EXPECT_TRUE(gotB.load());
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
