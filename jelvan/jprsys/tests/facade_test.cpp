/*
 * Drives JfsFacade through a small test facade, and JfsBase through a test service, covering
 * start, posted work, state changes and shutdown. A facade is a singleton that lives on a worker
 * thread: startup creates it there, post2run queues a function for it, pipe2run also waits for the
 * result, and shutdown queues its removal behind the work already posted. The singleton, the
 * create mode and the live count are static, so they outlast a test; the fixture resets the mode
 * and waits until the object and its thread are gone.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "JfsFacade.h"
#include "JpcException.h"
#include "JprLogCapture.h"
#include "JprWaitFor.h"

using namespace jelvan;
using jelvan::testsupport::JprLogCapture;

namespace {

enum TestFacadeState : int { TF_NONE, TF_IDLE, TF_BUSY, TF_DONE, TF_COUNT };

enum class CreateMode { Ok, Empty, Throw };

// The facade under test. sMode chooses whether create succeeds, returns an empty pointer or
// throws, and sLive counts the objects alive, so that a test can see when the last reference went.
// Both are atomic because the test thread and the worker thread touch them. The table lists two
// moves: idle to busy and busy to done.
class TestFacade : public JfsFacade<TestFacade, JpcSimpleFSM<TestFacadeState>> {
public:
    static std::atomic<CreateMode> sMode;
    static std::atomic<int> sLive;

    static std::shared_ptr<TestFacade> create(const std::shared_ptr<JpsThread>& thread, int tag = 0) {
        switch (sMode.load()) {
            case CreateMode::Empty: return std::shared_ptr<TestFacade>();
            case CreateMode::Throw: throw std::runtime_error("create failed");
            case CreateMode::Ok: break;
        }
        // The constructor is private, so std::make_shared could not call it.
        return std::shared_ptr<TestFacade>(new TestFacade(thread, tag));
    }
    static const std::string& srefNameStr() {
        static const std::string lsStrName = "Test Facade";
        return lsStrName;
    }
    ~TestFacade() { --sLive; }

    int tag;
    bool createdOnWorkThread;
    // Touched only by functions running on the work thread, so it has no lock.
    std::vector<int> jobs;

private:
    TestFacade(const std::shared_ptr<JpsThread>& thread, int t)
        : JfsFacade(thread, TF_IDLE, FSM::buildTable(TF_COUNT, {{TF_IDLE, TF_BUSY}, {TF_BUSY, TF_DONE}})),
          tag(t),
          createdOnWorkThread(thread->isCurrentThread()) {
        ++sLive;
    }
};
std::atomic<CreateMode> TestFacade::sMode{CreateMode::Ok};
std::atomic<int> TestFacade::sLive{0};

// Counts the threads of this process: /proc/self/task has one directory per thread, and names
// beginning with a dot are skipped. Gives 0 if the directory can't be opened.
int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

using jelvan::testsupport::waitFor;

class FacadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // sMode is static, so a failure mode set by an earlier test would still be in force here.
        TestFacade::sMode = CreateMode::Ok;
        // Runtimes (a sanitizer's, say) may start a helper thread with the
        // first thread of the process: let that happen before anyone counts.
        static const bool warmedUp = [] {
            JpsThread::create("warm-up")->join();
            return true;
        }();
        (void)warmedUp;
    }
    void TearDown() override {
        // Fetched before the shutdown, so that the thread can still be watched once the facade is
        // gone.
        JpsThread::Ptr work = TestFacade::sgetWorkThrdPtr();
        if (TestFacade::isStarted()) TestFacade::shutdown(true);
        EXPECT_TRUE(waitFor([] { return TestFacade::sLive.load() == 0; }, std::chrono::seconds(20)));
        // Let the facade's thread end, so thread counts of the next test hold.
        if (work) {
            EXPECT_TRUE(waitFor([&] { return work->getStatus() == JPS_THREAD_FINISHED; }, std::chrono::seconds(20)));
        }
    }
};

}  // namespace

TEST_F(FacadeTest, StartupBuildsTheSingletonOnItsOwnNamedThread) {
    JprLogCapture log;
    const int before = threadCount();
    EXPECT_EQ(TestFacade::getCurrState(), TF_NONE);
    EXPECT_TRUE(log.contains("No state found for Test Facade"));

    ASSERT_EQ(TestFacade::startup(nullptr, 42), 0);
    EXPECT_TRUE(TestFacade::isStarted());
    EXPECT_EQ(TestFacade::getCurrState(), TF_IDLE);
    JpsThread::Ptr work = TestFacade::sgetWorkThrdPtr();
    ASSERT_TRUE(work);
    EXPECT_EQ(work->getName(), "Test Facade");
    EXPECT_EQ(TestFacade::pipe2run<int>([](const std::shared_ptr<TestFacade>& f) { return f->tag; }, -1, 5), 42);
    EXPECT_TRUE(TestFacade::pipe2run<bool>(
        [](const std::shared_ptr<TestFacade>& f) { return f->createdOnWorkThread; }, false, 5));

    EXPECT_EQ(TestFacade::startup(nullptr, 1), -1);
    EXPECT_TRUE(log.contains("Test Facade is already started (1)"));

    work.reset();
    EXPECT_EQ(TestFacade::shutdown(true), 0);
    EXPECT_FALSE(TestFacade::isStarted());
    EXPECT_EQ(TestFacade::sLive.load(), 0);
    // Another test's thread may still be ending: never more than at the start.
    EXPECT_TRUE(waitFor([&] { return threadCount() <= before; }, std::chrono::seconds(20)))
        << threadCount() << " vs " << before;
    EXPECT_FALSE(log.contains("leaking SObj ref"));
    EXPECT_TRUE(log.contains("facade Test Facade is terminated (0)"));
}

TEST_F(FacadeTest, FailedCreateGivesMinusThreeAndLeavesNoThread) {
    const int before = threadCount();
    // An empty pointer and an exception from create must end alike: -3, nothing started and the
    // thread made for it ended.
    for (CreateMode mode : {CreateMode::Empty, CreateMode::Throw}) {
        JprLogCapture log;
        TestFacade::sMode = mode;
        EXPECT_EQ(TestFacade::startup(nullptr), -3);
        EXPECT_FALSE(TestFacade::isStarted());
        EXPECT_TRUE(log.contains("cannot create Singleton object of facade Test Facade"));
    }
    EXPECT_TRUE(waitFor([&] { return threadCount() <= before; }, std::chrono::seconds(20)));
    TestFacade::sMode = CreateMode::Ok;
    EXPECT_EQ(TestFacade::startup(nullptr), 0);  // may be started again
}

TEST_F(FacadeTest, StartupOnItsOwnGivenThreadIsRefused) {
    JpsThread::Ptr t = JpsThread::create("given");
    auto result = PipeTObj<int>::create(0);
    // Run on the very thread it is given, startup can't wait for work queued behind itself, so it
    // must answer -101 instead of blocking.
    t->post([&] { result->write(TestFacade::startup(t)); });
    EXPECT_EQ(result->read(-1), -101);
    EXPECT_FALSE(TestFacade::isStarted());
    t->join();
}

TEST_F(FacadeTest, StartupOnAnEndedThreadIsAFailedPost) {
    JpsThread::Ptr t = JpsThread::create("ended given");
    t->join();
    EXPECT_EQ(TestFacade::startup(t), -103);
}

TEST_F(FacadeTest, NoCreatorIsMinusTwo) {
    JpsThread::Ptr t = JpsThread::create("no creator");
    auto pipe = PipeTObj<int>::create(-10);
    t->post([pipe] { TestFacade::createObj_8WorkThrd(nullptr, pipe); });
    EXPECT_EQ(pipe->read(-1), -2);
    t->join();
}

TEST_F(FacadeTest, ShutdownOfAFacadeThatIsNotStarted) {
    JprLogCapture log;
    EXPECT_EQ(TestFacade::shutdown(true), -101);
    EXPECT_EQ(TestFacade::shutdown(false), -101);
    EXPECT_TRUE(log.contains("no facade thread: Test Facade"));
}

TEST_F(FacadeTest, ShutdownWithoutWaitAndASecondShutdownBeforeTheRemoval) {
    JprLogCapture log;
    ASSERT_EQ(TestFacade::startup(nullptr), 0);
    auto gate = PipeTObj<int>::create(0);
    // The worker blocks in this job until the gate is written, which keeps the removal queued
    // while the calls below look at the state in between.
    ASSERT_EQ(TestFacade::post2run([gate](const std::shared_ptr<TestFacade>&) { gate->read(-1); }), 0);
    EXPECT_EQ(TestFacade::post2run([](const std::shared_ptr<TestFacade>& f) { f->jobs.push_back(1); }), 0);

    EXPECT_EQ(TestFacade::shutdown(false), 0);
    EXPECT_TRUE(TestFacade::isStarted());            // the removal has not run yet
    EXPECT_EQ(TestFacade::startup(nullptr), -1);     // so it is still started
    EXPECT_EQ(TestFacade::shutdown(false), -101);    // and a second removal is refused
    // Accepted because the facade is still there, but queued behind the removal: when its turn
    // comes the object is gone, so the function is skipped and the null facade object line is
    // logged.
    EXPECT_EQ(TestFacade::post2run([](const std::shared_ptr<TestFacade>&) { ADD_FAILURE() << "ran"; }), 0);
    gate->write(1);

    EXPECT_TRUE(waitFor([] { return !TestFacade::isStarted(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(waitFor([&] { return log.contains("null facade object: Test Facade"); }, std::chrono::seconds(20)));
    EXPECT_FALSE(log.contains("no facade object found"));
    EXPECT_EQ(TestFacade::post2run([](const std::shared_ptr<TestFacade>&) {}), -101);

    // Restart after the removal: a new thread and a new machine at state 1.
    ASSERT_EQ(TestFacade::startup(nullptr), 0);
    EXPECT_EQ(TestFacade::getCurrState(), TF_IDLE);
}

TEST_F(FacadeTest, JobsRunInOrderOnTheWorkThread) {
    ASSERT_EQ(TestFacade::startup(nullptr), 0);
    for (int i = 0; i < 100; ++i) {
        TestFacade::post2run([i](const std::shared_ptr<TestFacade>& f) {
            EXPECT_TRUE(f->getWorkThrd()->isCurrentThread());
            f->jobs.push_back(i);
        });
    }
    // Queued after the 100 jobs, so with jobs run in order it comes last and returns a full copy
    // of the list; f->jobs itself stays on the work thread.
    const std::vector<int> jobs = TestFacade::pipe2run<std::vector<int>>(
        [](const std::shared_ptr<TestFacade>& f) { return f->jobs; }, {}, 5);
    ASSERT_EQ(jobs.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(jobs[i], i);
}

TEST_F(FacadeTest, Pipe2runOnItsOwnThreadRunsDirectly) {
    ASSERT_EQ(TestFacade::startup(nullptr, 5), 0);
    const int v = TestFacade::pipe2run<int>(
        [](const std::shared_ptr<TestFacade>&) {
            // Would deadlock if it posted and waited on its own thread.
            return TestFacade::pipe2run<int>([](const std::shared_ptr<TestFacade>& f) { return f->tag * 2; }, -1, -1);
        },
        -1, 5);
    EXPECT_EQ(v, 10);
}

TEST_F(FacadeTest, Pipe2runGivesTheDefaultWhenStoppedOrTimedOut) {
    JprLogCapture log;
    EXPECT_EQ(TestFacade::pipe2run<std::string>([](const std::shared_ptr<TestFacade>&) { return std::string("x"); },
                                                "Unknown", 5),
              "Unknown");
    EXPECT_TRUE(log.contains("no facade thread: Test Facade"));

    ASSERT_EQ(TestFacade::startup(nullptr), 0);
    auto gate = PipeTObj<int>::create(0);
    TestFacade::post2run([gate](const std::shared_ptr<TestFacade>&) { gate->read(-1); });
    // The worker is held by the gate, so the wait of 1 runs out and the default -7 is returned.
    // The gate must be opened afterwards, or the shutdown in TearDown would wait behind the
    // blocked job.
    EXPECT_EQ(TestFacade::pipe2run<int>([](const std::shared_ptr<TestFacade>&) { return 1; }, -7, 1), -7);
    gate->write(1);
}

TEST_F(FacadeTest, Pipe2runWithARefusedPostReturnsAtOnce) {
    JpsThread::Ptr t = JpsThread::create("given work");
    ASSERT_EQ(TestFacade::startup(t), 0);
    // The facade still exists, but its thread ends under it.
    ASSERT_TRUE(t->stop());
    ASSERT_TRUE(waitFor([&] { return t->getStatus() == JPS_THREAD_FINISHED; }, std::chrono::seconds(20)));
    // With a limit of -1 pipe2run would wait without end for a job that was not queued, so a
    // refused post must return the default at once.
    EXPECT_EQ(TestFacade::pipe2run<int>([](const std::shared_ptr<TestFacade>&) { return 1; }, -3, -1), -3);
    EXPECT_EQ(TestFacade::post2run([](const std::shared_ptr<TestFacade>&) {}), -1);
    // The removal has to be posted as well, so it fails with -103 and the singleton stays.
    EXPECT_EQ(TestFacade::shutdown(true), -103);
    // Drop the stranded singleton so the next test starts clean.
    std::shared_ptr<TestFacade>& inst = TestFacade::sref_DerivedObjPtr();
    { LockedRef_Recursive<std::weak_ptr<TestFacade>> w(TestFacade::sref_DerivedObjWPtr()); inst.reset(); }
}

TEST_F(FacadeTest, StateCallbacksAndIllegalMoves) {
    ASSERT_EQ(TestFacade::startup(nullptr), 0);
    JpsThread::Ptr listener = JpsThread::create("listener");
    auto seen = PipeTObj<int>::create(-1);
    auto cb = JpcAsFunc2<TestFacadeState, TestFacadeState>::create(
        listener, [seen](TestFacadeState o, TestFacadeState n) { seen->write(o * 10 + n); });
    // Registration reports the current state as both old and new: 1 * 10 + 1 = 11.
    EXPECT_EQ(TestFacade::post2regStateUpdateCB(cb), 0);
    EXPECT_EQ(seen->read(-1), 11);

    auto move = [](TestFacadeState s) {
        return TestFacade::pipe2run<int>([s](const std::shared_ptr<TestFacade>& f) { return f->update_MyState(s); },
                                         -99, 5);
    };
    // The refused move must not reach the callback: the next value read from seen is 12, from idle
    // to busy.
    EXPECT_EQ(move(TF_DONE), -1);  // illegal from idle
    EXPECT_EQ(TestFacade::getCurrState(), TF_IDLE);
    EXPECT_EQ(move(TF_BUSY), 0);
    EXPECT_EQ(seen->read(-1), 12);
    EXPECT_EQ(move(TF_DONE), 0);
    EXPECT_EQ(seen->read(-1), 23);
    EXPECT_EQ(TestFacade::getCurrState(), TF_DONE);
    listener->join();
}

TEST_F(FacadeTest, ShutMeDown1WithExactlyTwoReferencesDestroysAtOnce) {
    JprLogCapture log;
    ASSERT_EQ(TestFacade::startup(nullptr), 0);
    auto result = PipeTObj<int>::create(-1);
    TestFacade::post2run([result](const std::shared_ptr<TestFacade>& self) {
        // This copy and the singleton's own pointer are the two references. shut_MeDown1 gives up
        // both, so the object is destroyed inside the call and self must not be used after it.
        std::shared_ptr<TestFacade> ref = self;
        TestFacade::shut_MeDown1(ref);
        result->write(TestFacade::sLive.load());
    });
    EXPECT_EQ(result->read(-1), 0);
    EXPECT_FALSE(log.contains("unaccounted ref found"));
    EXPECT_FALSE(log.contains("leaking SObj ref"));
}

TEST_F(FacadeTest, ShutMeDown1WithAThirdReferenceAndALeakingRemoval) {
    JprLogCapture log;
    ASSERT_EQ(TestFacade::startup(nullptr), 0);
    // Together with the singleton's pointer and ref, this makes the count 3 in the log. The object
    // then outlives the removal, and its destructor runs on the test thread at third.reset().
    std::shared_ptr<TestFacade> third = TestFacade::pipe2run<std::shared_ptr<TestFacade>>(
        [](const std::shared_ptr<TestFacade>& f) { return f; }, nullptr, 5);
    auto done = PipeTObj<int>::create(-1);
    TestFacade::post2run([done](const std::shared_ptr<TestFacade>& self) {
        std::shared_ptr<TestFacade> ref = self;
        TestFacade::shut_MeDown1(ref);
        done->write(1);
    });
    done->read(-1);
    EXPECT_TRUE(log.contains("unaccounted ref found: 3"));
    EXPECT_FALSE(log.contains("leaking SObj ref"));
    EXPECT_EQ(TestFacade::sLive.load(), 1);  // lives until the third reference goes
    third.reset();
    EXPECT_EQ(TestFacade::sLive.load(), 0);

    JprLogCapture log2;
    ASSERT_EQ(TestFacade::startup(nullptr), 0);
    // Two outside references plus the one being removed give the 3 in the leak line. shutdown
    // still returns 0, and the object lives until holders is cleared.
    auto holders = std::make_shared<std::vector<std::shared_ptr<TestFacade>>>();
    for (int i = 0; i < 2; ++i)
        holders->push_back(TestFacade::pipe2run<std::shared_ptr<TestFacade>>(
            [](const std::shared_ptr<TestFacade>& f) { return f; }, nullptr, 5));
    EXPECT_EQ(TestFacade::shutdown(true), 0);
    EXPECT_TRUE(log2.contains("leaking SObj ref: 3"));
    EXPECT_EQ(TestFacade::sLive.load(), 1);
    holders->clear();
}

namespace {

// Stands for a library's per-thread state (OpenSSL's), released at the end of
// the thread that used it. Its release holds the thread until the test has
// looked, or for a while: a shutdown that returns before the thread has ended
// finds it not yet released.
struct ThreadExitProbe {
    // Both are shared pointers because the test still reads them after the thread has destroyed
    // the probe.
    std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<PipeTObj<int>> looked = PipeTObj<int>::create(0);
    ~ThreadExitProbe() {
        // Bounds the wait where shutdown does wait for the thread's end.
        constexpr int kHoldSec = 1;
        // Returns when the test writes to looked, or after a second. A shutdown that waits keeps
        // the test from writing, so there the limit runs out and released becomes true before
        // shutdown returns.
        looked->read(kHoldSec);
        released->store(true);
    }
};

}  // namespace

TEST_F(FacadeTest, ShutdownWithWaitReturnsOnceTheThreadItMadeHasEnded) {
    ASSERT_EQ(TestFacade::startup(nullptr), 0);
    JpsThread::Ptr work = TestFacade::sgetWorkThrdPtr();
    ASSERT_TRUE(work);
    auto probe = TestFacade::pipe2run<std::pair<std::shared_ptr<std::atomic<bool>>, std::shared_ptr<PipeTObj<int>>>>(
        [](const std::shared_ptr<TestFacade>&) {
            // Built when this function first runs on the work thread and destroyed as that thread
            // ends; the returned pointers keep both members reachable.
            thread_local ThreadExitProbe perThread;
            return std::make_pair(perThread.released, perThread.looked);
        },
        {}, 5);
    ASSERT_TRUE(probe.first);

    ASSERT_EQ(TestFacade::shutdown(true), 0);
    // Read before the write below, which would itself let the probe be released and hide a
    // shutdown that came back too early.
    const bool releasedBeforeReturn = probe.first->load();
    const JpsThreadStatus status = work->getStatus();
    probe.second->write(1);
    EXPECT_TRUE(releasedBeforeReturn) << "shutdown(true) returned while the facade's thread still ran";
    EXPECT_EQ(status, JPS_THREAD_FINISHED);
    EXPECT_EQ(TestFacade::joinOwnThread(), 0);
}

TEST_F(FacadeTest, AThreadStoppedWithoutWaitIsJoinedLaterButNeverFromItself) {
    ASSERT_EQ(TestFacade::startup(nullptr), 0);
    JpsThread::Ptr work = TestFacade::sgetWorkThrdPtr();
    ASSERT_TRUE(work);
    // Still started and not told to stop: its thread would never end.
    EXPECT_EQ(TestFacade::joinOwnThread(), -1);
    auto fromItself = PipeTObj<int>::create(0);
    TestFacade::post2run([fromItself](const std::shared_ptr<TestFacade>&) {
        const int r = TestFacade::joinOwnThread();
        TestFacade::shut_MeDown0();
        // Written after shut_MeDown0, so that the test thread calls joinOwnThread only when the
        // stop has been requested; earlier it could get -1 as above.
        fromItself->write(r);
    });
    EXPECT_EQ(fromItself->read(-1), -101);
    EXPECT_EQ(TestFacade::joinOwnThread(), 0);
    EXPECT_EQ(work->getStatus(), JPS_THREAD_FINISHED);
    EXPECT_FALSE(TestFacade::isStarted());
}

// ---------------------------------------------------------------------------

namespace {

// The service that JfsBase<TestService> runs: the thread gets its name from threadName, and
// startup_8WorkThrd is called on the worker. Both hooks set sStatus themselves, and sManagers goes
// up and down with them, so 0 means that starts and stops are balanced.
struct TestService {
    static std::atomic<int> sManagers;
    static const char* threadName() {
        static const char dedicateThreadName[] = "TEST service";
        return dedicateThreadName;
    }
    static void startup_8WorkThrd(std::shared_ptr<JpsThread>& thread) {
        EXPECT_TRUE(thread->isCurrentThread());
        ++sManagers;
        JfsBase<TestService>::sStatus = JFS_BASE_RUNNING;
    }
    static void shutdown() {
        --sManagers;
        JfsBase<TestService>::sStatus = JFS_BASE_STOPPED;
    }
};
std::atomic<int> TestService::sManagers{0};

}  // namespace

TEST(JfsBase, StartAndStopOnADedicatedThread) {
    JprLogCapture log;
    using Base = JfsBase<TestService>;
    // A shutdown in the wrong status returns -1, while a startup in the wrong status throws
    // JpcException.
    EXPECT_EQ(Base::shutdown(true), -1);
    EXPECT_TRUE(log.contains("incorrect status before shutdown: 1.\n"));

    ASSERT_EQ(Base::startup(nullptr), 0);
    // The running status is set by the hook on the worker, so the test polls for it after startup
    // returns.
    ASSERT_TRUE(waitFor([] { return Base::sStatus.load() == JFS_BASE_RUNNING; }, std::chrono::seconds(20)));
    EXPECT_EQ(Base::sqWorkerThd->getName(), "TEST service");
    EXPECT_THROW(Base::startup(nullptr), JpcException);
    EXPECT_TRUE(log.contains("TEST service: incorrect status before startup: 2.\n"));

    JpsThread::Ptr worker = Base::sqWorkerThd;
    EXPECT_EQ(Base::shutdown(true), 0);
    EXPECT_EQ(Base::sStatus.load(), JFS_BASE_STOPPED);
    EXPECT_EQ(worker->getStatus(), JPS_THREAD_FINISHED);
    EXPECT_EQ(TestService::sManagers.load(), 0);

    // Stopped services start again.
    ASSERT_EQ(Base::startup(nullptr), 0);
    ASSERT_TRUE(waitFor([] { return Base::sStatus.load() == JFS_BASE_RUNNING; }, std::chrono::seconds(20)));
    // Without waiting, the stop may complete later on the worker, so the status is polled.
    EXPECT_EQ(Base::shutdown(false), 0);
    EXPECT_TRUE(waitFor([] { return Base::sStatus.load() == JFS_BASE_STOPPED; }, std::chrono::seconds(20)));
}
