#pragma once
// A named worker thread that runs one event loop and nothing but the jobs
// posted to it, one at a time, in posting order. A keep-alive work item holds
// the loop open; once it is dropped the loop ends as soon as its queue is
// empty. A thread never waits for its own end.
//
// Jobs wait in the thread's own queue, each moved into one node: a post
// takes the thread's lock for the status test and the queuing, and wakes the
// loop only when no drain of the queue is pending. A drain runs every job
// queued by then, and those they queue in turn, in a few rounds before it
// lets the loop's I/O and timers in again; so a job posted by a job on the
// same thread costs no trip through the event loop.
//
// An I/O completion on the thread may hold a CompletionScope: the jobs
// posted meanwhile run when the outermost scope ends, right after the
// completion's own work, instead of on the loop's next turn.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace boost {
namespace asio {
class io_context;
}  // namespace asio
}  // namespace boost

namespace jelvan {

enum JpsThreadStatus : int {
    JPS_THREAD_CREATED = 1,
    JPS_THREAD_RUNNING = 2,
    JPS_THREAD_FINISHED = 3,
};

class JpsThread {
public:
    using IoService = boost::asio::io_context;
    using Ptr = std::shared_ptr<JpsThread>;

    // One queued job: the posted function object, moved in once.
    class Job {
    public:
        virtual ~Job() = default;
        virtual void run() = 0;

    private:
        friend class JpsThread;
        Job* mNext = nullptr;
    };

    // Makes the object and its system thread; returns once the thread runs.
    static Ptr create(const std::string& name, const std::shared_ptr<IoService>& rqIoService,
                      bool withoutKeepAlive = false);
    // The same on a new I/O service of its own, run by this thread alone.
    static Ptr create(const std::string& name);

    JpsThread(const JpsThread&) = delete;
    JpsThread& operator=(const JpsThread&) = delete;
    virtual ~JpsThread();

    // Queues f, moved (never copied): 0 when queued, -1 when the thread is
    // not running. The function object's own result, if any, is discarded.
    template <class F>
    int post(F&& f) {
        using Fn = std::decay_t<F>;
        return postJob(std::unique_ptr<Job>(new JobOf<Fn>(std::forward<F>(f))));
    }
    int postJob(std::unique_ptr<Job> job);

    // Asks the thread to end once its queue is empty; false when not running.
    bool stop();
    // Drops the keep-alive work and waits for the thread's end. Never on the thread itself.
    void join();
    // Drops the keep-alive work at once, without waiting.
    void resetDummyWork();

    bool isCurrentThread() const;
    // The name of the JpsThread the caller runs on; empty on any other thread
    // (main, a test's own). Lets a blocking call refuse the threads whose own
    // work it would wait for.
    static const std::string& currentName();
    const std::string& getName() const { return mName; }
    IoService& getIoService() { return *mqIoService; }
    const std::shared_ptr<IoService>& getIoServicePtr() const { return mqIoService; }
    JpsThreadStatus getStatus() const;

    static Ptr& srefNullThrdPtr();

    // Held by an I/O completion on a JpsThread (nothing elsewhere): jobs
    // posted to this thread meanwhile run when the outermost scope ends.
    class CompletionScope {
    public:
        CompletionScope();
        ~CompletionScope();
        CompletionScope(const CompletionScope&) = delete;
        CompletionScope& operator=(const CompletionScope&) = delete;

    private:
        JpsThread* mThread;
    };

private:
    template <class F>
    class JobOf final : public Job {
    public:
        template <class G>
        explicit JobOf(G&& g) : mFunc(std::forward<G>(g)) {}
        void run() override { mFunc(); }

    private:
        F mFunc;
    };

    struct KeepAlive;

    JpsThread(const std::string& name, const std::shared_ptr<IoService>& rqIoService, bool withoutKeepAlive);
    static void threadMain(Ptr self, Ptr keep);
    // Runs the queue on this thread: a few rounds, then the loop again.
    void drain();
    // Runs the jobs queued now and those they queue, until none is left.
    void drainAll();
    // Up to that many rounds of the queue; true when it is empty.
    bool drainRounds(int rounds);
    // Hands a drain to the event loop.
    void postDrain();
    // Takes the whole queue (under mLock).
    Job* takeQueue();
    static void runAndDelete(Job* list);

    const std::string mName;
    mutable std::mutex mLock;  // the status, the queue and the drain state
    std::condition_variable_any mStatusSignal;
    JpsThreadStatus mStatus = JPS_THREAD_CREATED;
    Job* mHead = nullptr;
    Job* mTail = nullptr;
    // A drain will run the queue: posted to the loop, running, or due at the
    // end of a completion scope.
    bool mDrainPending = false;
    int mScopes = 0;  // completion scopes open on the thread
    std::shared_ptr<IoService> mqIoService;
    std::mutex mWorkLock;  // guards mqDummyWork, dropped from any thread
    std::unique_ptr<KeepAlive> mqDummyWork;
    std::weak_ptr<JpsThread> mSelf;
    std::mutex mJoinLock;  // one joiner of the system thread at a time
    std::thread mSysThread;
    std::atomic<std::thread::id> mSysThreadId{};
};

}  // namespace jelvan
