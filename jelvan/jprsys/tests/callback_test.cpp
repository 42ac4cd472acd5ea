/*
 * Checks the wrappers that carry a call to a JpsThread or to an object that may be gone. The tests
 * build a callback bound to a thread, execute it from the test thread and read what it left in a
 * PipeTObj, where read(-1) waits for a value and read(0) returns the pipe's default if none is
 * there. Locals captured by reference must outlive the queued jobs, so the tests read the result
 * or join the thread before they return.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "JprAsFunc.h"
#include "PipeTObj.h"

using namespace jelvan;

namespace {

struct Target {
    int calls = 0;
    int add(int v) { return calls += v; }
    void touch() { ++calls; }
};

}  // namespace

TEST(JprAsFunc, RunsOnTheBoundThreadWithCopiedArguments) {
    JpsThread::Ptr b = JpsThread::create("callback B");
    auto pipe = PipeTObj<int>::create(-1);
    auto onB = PipeTObj<bool>::create(false);
    auto cb = JprAsFunc1<int>::create(b, [&](int v) {
        onB->write(b->isCurrentThread());
        pipe->write(v);
    });
    ASSERT_TRUE(cb);
    int arg = 7;
    cb->execute(arg);
    arg = 9;  // the call keeps the value it was executed with
    EXPECT_EQ(pipe->read(-1), 7);
    EXPECT_TRUE(onB->read(-1));
    b->join();
}

TEST(JprAsFunc, FourArgumentsAndEmptyThread) {
    // Without a thread, create returns an empty pointer instead of a callback.
    EXPECT_FALSE(JprAsFunc1<int>::create(nullptr, [](int) {}));
    JpsThread::Ptr b = JpsThread::create("callback four");
    auto pipe = PipeTObj<std::string>::create("");
    auto cb = JprAsFunc4<int, const std::string, double, char>::create(
        b, [&](int a, const std::string s, double d, char c) {
            pipe->write(std::to_string(a) + s + std::to_string(static_cast<int>(d)) + c);
        });
    cb->execute(1, "x", 2.0, 'z');
    EXPECT_EQ(pipe->read(-1), "1x2z");
    b->join();
}

TEST(JpcAsFunc2, DirectOnItsOwnThreadPostedElsewhere) {
    JpsThread::Ptr t = JpsThread::create("state cb");
    std::thread::id ranOn;
    auto pipe = PipeTObj<int>::create(-1);
    auto cb = JpcAsFunc2<int, int>::create(t, [&](int o, int n) {
        ranOn = std::this_thread::get_id();
        pipe->write(o * 10 + n);
    });

    // From another thread: posted, result 0.
    EXPECT_EQ(cb->execute(1, 2, true), 0);
    EXPECT_EQ(pipe->read(-1), 12);

    // On its own thread with allowDirect: runs before execute returns.
    auto results = PipeTObj<int>::create(-99);
    t->post([&] {
        // The results pipe receives 1, 34, 0 and -1 in that order: direct run, its value 3 * 10 +
        // 4, posted, and the default of the still empty pipe. The job for 5 and 6 can start only
        // when this one returns, and then gives 56.
        const int r = cb->execute(3, 4, true);
        results->write(r);
        results->write(pipe->read(0));  // already written: it ran inside execute
        const int posted = cb->execute(5, 6, false);
        results->write(posted);
        results->write(pipe->read(0));  // not yet: it was posted behind us
    });
    EXPECT_EQ(results->read(-1), 1);
    EXPECT_EQ(results->read(-1), 34);
    EXPECT_EQ(results->read(-1), 0);
    EXPECT_EQ(results->read(-1), -1);
    EXPECT_EQ(pipe->read(-1), 56);
    t->join();
}

TEST(JpcAsFunc2, ThreadGoneGivesMinusOne) {
    bool called = false;
    std::shared_ptr<JpcAsFunc2<int, int>> cb;
    {
        JpsThread::Ptr t = JpsThread::create("short lived");
        cb = JpcAsFunc2<int, int>::create(t, [&](int, int) { called = true; });
        // After the join and the end of this scope the test holds only the callback, so execute
        // must report -1 without running the lambda.
        t->join();
    }
    EXPECT_EQ(cb->execute(1, 2, true), -1);
    EXPECT_FALSE(called);
}

TEST(JpcWMemFunc, DefaultResultOnceTheObjectIsGone) {
    auto obj = std::make_shared<Target>();
    auto f = makeWMemFunc(&Target::add, obj, -10);
    EXPECT_EQ(f(3), 3);
    EXPECT_EQ(f(4), 7);
    auto g = makeWMemFunc(&Target::touch, obj, -10);
    // touch returns nothing, so a successful call reports 0; calls is then 3 + 4 + 1 = 8.
    EXPECT_EQ(g(), 0);
    EXPECT_EQ(obj->calls, 8);
    obj.reset();
    EXPECT_EQ(f(5), -10);
    EXPECT_EQ(g(), -10);
}

TEST(JpcPost2WMF, ObjectReleasedBeforeTheJobRunsMakesItANoOp) {
    JpsThread::Ptr t = JpsThread::create("post2wmf");
    auto gate = PipeTObj<int>::create(0);
    auto obj = std::make_shared<Target>();
    std::weak_ptr<Target> watch = obj;
    // Holds the thread so that the touch job is still queued when obj is reset; the bound call
    // must not keep the object alive.
    t->post([&] { gate->read(-1); });
    JpcPost2WMF<void (Target::*)(), Target> call(t, &Target::touch, obj);
    EXPECT_EQ(call(), 0);
    obj.reset();  // released while the job waits in the queue
    gate->write(1);
    t->join();
    EXPECT_TRUE(watch.expired());

    auto live = std::make_shared<Target>();
    JpsThread::Ptr t2 = JpsThread::create("post2wmf live");
    JpcPost2WMF<void (Target::*)(), Target> call2(t2, &Target::touch, live);
    EXPECT_EQ(call2(), 0);
    t2->join();
    EXPECT_EQ(live->calls, 1);
    EXPECT_EQ(call2(), -1);  // thread ended: post refused
}
