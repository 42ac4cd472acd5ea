#pragma once
// A named worker thread that runs one event loop and nothing but the jobs
// posted to it, one at a time, in posting order. A keep-alive work item holds
// the loop open; once it is dropped the loop ends as soon as its queue is
// empty. A thread never waits for its own end.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

    // Makes the object and its system thread; returns once the thread runs.
    static Ptr create(const std::string& name, const std::shared_ptr<IoService>& rqIoService,
                      bool withoutKeepAlive = false);
    // The same on a new I/O service of its own.
    static Ptr create(const std::string& name);

    JpsThread(const JpsThread&) = delete;
    JpsThread& operator=(const JpsThread&) = delete;
    virtual ~JpsThread();

    // Queues a copy of f: 0 when queued, -1 when the thread is not running.
    template <class F>
    int post(F f) {
        return postJob(std::function<void()>(std::move(f)));
    }
    int postJob(std::function<void()> job);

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

private:
    struct KeepAlive;

    JpsThread(const std::string& name, const std::shared_ptr<IoService>& rqIoService, bool withoutKeepAlive);
    static void threadMain(Ptr self, Ptr keep);

    const std::string mName;
    mutable std::mutex mLock;
    std::condition_variable_any mStatusSignal;
    JpsThreadStatus mStatus = JPS_THREAD_CREATED;
    std::shared_ptr<IoService> mqIoService;
    std::mutex mWorkLock;  // guards mqDummyWork, dropped from any thread
    std::unique_ptr<KeepAlive> mqDummyWork;
    std::weak_ptr<JpsThread> mSelf;
    std::mutex mJoinLock;  // one joiner of the system thread at a time
    std::thread mSysThread;
    std::atomic<std::thread::id> mSysThreadId{};
};

}  // namespace jelvan
