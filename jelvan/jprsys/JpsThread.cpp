#include "JpsThread.h"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "JprLog.h"

namespace jelvan {

namespace {

// Rounds of a drain before the loop's I/O and timers get their turn: a job
// that posts to its own thread again and again must not starve them.
constexpr int kDrainRounds = 16;

// The JpsThread that this system thread runs (for completion scopes and its
// name), set for the life of the system thread; the thread holds its own
// object until it returns.
thread_local JpsThread* tlsCurrent = nullptr;

}  // namespace

struct JpsThread::KeepAlive {
    explicit KeepAlive(IoService& io) : guard(boost::asio::make_work_guard(io)) {}
    boost::asio::executor_work_guard<IoService::executor_type> guard;
};

JpsThread::JpsThread(const std::string& name, const std::shared_ptr<IoService>& rqIoService, bool withoutKeepAlive)
    : mName(name), mqIoService(rqIoService) {
    JPR_FA(mqIoService!=0, "out of memory");
    if (!withoutKeepAlive) {
        mqDummyWork = std::make_unique<KeepAlive>(*mqIoService);
        JPR_FA(mqDummyWork!=0, "out of memory");
    }
}

JpsThread::Ptr JpsThread::create(const std::string& name) {
    // Only this thread runs the loop: Asio may then queue what the thread
    // posts to itself without its lock.
    return create(name, std::make_shared<IoService>(1), false);
}

JpsThread::Ptr JpsThread::create(const std::string& name, const std::shared_ptr<IoService>& rqIoService,
                                 bool withoutKeepAlive) {
    JPR_FA(rqIoService!=0, "I/O Service not found for thread '%s'", name);
    Ptr thrd(new JpsThread(name, rqIoService, withoutKeepAlive));
    thrd->mSelf = thrd;
    try {
        thrd->mSysThread = std::thread(&JpsThread::threadMain, thrd, thrd);
    } catch (const std::system_error&) {
        JLOG_WARNING("error running thread '%s'", name);
        return Ptr();
    }
    std::unique_lock<std::mutex> lock(thrd->mLock);
    // Without keep-alive the loop may end before we look: wait for any start.
    thrd->mStatusSignal.wait(lock, [&] { return thrd->mStatus != JPS_THREAD_CREATED; });
    return thrd;
}

void JpsThread::threadMain(Ptr self, Ptr keep) {
    (void)keep;
    self->mSysThreadId.store(std::this_thread::get_id());
    tlsCurrent = self.get();
    // The OS keeps 15 characters of a thread name; the log keeps the full one.
    ::pthread_setname_np(::pthread_self(), self->mName.substr(0, 15).c_str());
    JLOG_DEBUG("thread '%s' starts running.\n", self->mName);
    {
        std::lock_guard<std::mutex> lock(self->mLock);
        self->mStatus = JPS_THREAD_RUNNING;
    }
    self->mStatusSignal.notify_all();

    // An exception escaping a job ends the program, as a broken invariant must.
    self->mqIoService->run();

    {
        std::lock_guard<std::mutex> lock(self->mLock);
        self->mStatus = JPS_THREAD_FINISHED;
    }
    self->mStatusSignal.notify_all();
    // Jobs accepted after the loop returned but before the status changed
    // still run, so no poster is left waiting for one that never comes.
    self->drainAll();
    self->mqIoService->restart();
    self->mqIoService->poll();
    tlsCurrent = nullptr;

    JLOG_DEBUG("thread '%s' finishs running.\n", self->mName);
    // If ours are the last references, the object dies here, on its own
    // thread, and its destructor detaches the system thread.
}

JpsThread::~JpsThread() {
    const JpsThreadStatus status = getStatus();
    if (status != JPS_THREAD_FINISHED) {
        JLOG_ERROR("Thread '%s' must finish running before JpsThread object can be freed ! (current status=%d)\n",
                   mName, static_cast<int>(status));
    }
    {
        std::lock_guard<std::mutex> lock(mJoinLock);
        if (mSysThread.joinable()) {
            if (mSysThread.get_id() == std::this_thread::get_id()) {
                mSysThread.detach();
            } else {
                mSysThread.join();
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(mWorkLock);
        mqDummyWork.reset();
    }
    // Jobs that no loop ran (refused since, or never started) go unrun.
    std::lock_guard<std::mutex> lock(mLock);
    for (Job* list = takeQueue(); list;) {
        std::unique_ptr<Job> job(list);
        list = list->mNext;
    }
}

int JpsThread::postJob(std::unique_ptr<Job> job) {
    if (!job) return -1;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mStatus != JPS_THREAD_RUNNING) {
            JLOG_DEBUG("postee thread '%s' is not running (%d).", mName, static_cast<int>(mStatus));
            return -1;
        }
        Job* node = job.release();
        if (mTail) {
            mTail->mNext = node;
        } else {
            mHead = node;
        }
        mTail = node;
        if (!mDrainPending) {
            mDrainPending = true;
            // An open completion scope drains when it ends.
            wake = mScopes == 0;
        }
    }
    // Outside the lock: the loop may run the drain at once.
    if (wake) postDrain();
    return 0;
}

void JpsThread::postDrain() {
    // The drain holds the object only weakly: a loop that outlives it (an
    // I/O service shared or polled late) finds it gone and does nothing.
    std::weak_ptr<JpsThread> weak = mSelf;
    boost::asio::post(*mqIoService, [weak] {
        if (Ptr thrd = weak.lock()) thrd->drain();
    });
}

JpsThread::Job* JpsThread::takeQueue() {
    Job* list = mHead;
    mHead = mTail = nullptr;
    return list;
}

void JpsThread::runAndDelete(Job* list) {
    while (list) {
        std::unique_ptr<Job> job(list);
        list = list->mNext;
        // A job that throws ends the program, as a broken invariant must;
        // the rest of the batch goes with it.
        job->run();
    }
}

void JpsThread::drain() {
    // Still more after the rounds: the loop's I/O goes first, the drain
    // stays pending.
    if (!drainRounds(kDrainRounds)) postDrain();
}

void JpsThread::drainAll() {
    while (!drainRounds(kDrainRounds)) {
    }
}

bool JpsThread::drainRounds(int rounds) {
    for (int round = 0; round < rounds; ++round) {
        Job* list = nullptr;
        {
            std::lock_guard<std::mutex> lock(mLock);
            list = takeQueue();
            if (!list) {
                mDrainPending = false;
                return true;
            }
        }
        runAndDelete(list);
    }
    return false;
}

JpsThread::CompletionScope::CompletionScope() : mThread(tlsCurrent) {
    if (!mThread) return;
    std::lock_guard<std::mutex> lock(mThread->mLock);
    ++mThread->mScopes;
}

JpsThread::CompletionScope::~CompletionScope() {
    if (!mThread) return;
    bool run = false;
    {
        std::lock_guard<std::mutex> lock(mThread->mLock);
        run = --mThread->mScopes == 0 && mThread->mHead != nullptr;
    }
    // The jobs posted during the completion run now, after its own work.
    if (run) mThread->drain();
}

bool JpsThread::stop() {
    std::weak_ptr<JpsThread> weak = mSelf;
    // In queue order: every job posted before the stop runs first.
    const int r = post([weak] {
        if (Ptr thrd = weak.lock()) {
            thrd->resetDummyWork();
        } else {
            JLOG_DEBUG("Thread object is already freed");
        }
    });
    return r == 0;
}

void JpsThread::join() {
    JPR_FA(! isCurrentThread(), "cannot wait WITHIN the same thread '%s' for termination (%d).", mName,
           static_cast<int>(getStatus()));
    resetDummyWork();
    std::lock_guard<std::mutex> lock(mJoinLock);
    if (mSysThread.joinable()) mSysThread.join();
}

void JpsThread::resetDummyWork() {
    std::unique_ptr<KeepAlive> work;
    {
        std::lock_guard<std::mutex> lock(mWorkLock);
        work = std::move(mqDummyWork);
    }
    // The guard's destructor tells the loop it may end; done outside the lock.
}

const std::string& JpsThread::currentName() {
    static const std::string* const none = new std::string();
    return tlsCurrent ? tlsCurrent->mName : *none;
}

bool JpsThread::isCurrentThread() const {
    const std::thread::id id = mSysThreadId.load();
    return id != std::thread::id() && id == std::this_thread::get_id();
}

JpsThreadStatus JpsThread::getStatus() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mStatus;
}

JpsThread::Ptr& JpsThread::srefNullThrdPtr() {
    static Ptr* const plsqNull = new Ptr();
    JPR_FA(plsqNull!=0, "anti-compiler-optimization new() failed.\n");
    return *plsqNull;
}

}  // namespace jelvan
