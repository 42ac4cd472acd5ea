#pragma once
// Test support: runs a function on a work thread (anything with a post that
// takes a function object and returns 0 when it queued it, such as
// JpsThread) and waits for its result, or its exception, on the caller's.
//
// A call site's own lambda is all that is compiled per call: the wait is
// one plain class. A packaged_task and its future made every call site
// instantiate their shared state, which was a large part of what the test
// programs that run much on threads took to compile.
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace jelvan {
namespace testsupport {

// The meeting of one call: the work thread ends it, the caller waits.
class ThreadCall {
public:
    void end(std::exception_ptr error) {
        {
            std::lock_guard<std::mutex> lock(mLock);
            if (mEnded) return;
            mEnded = true;
            mError = std::move(error);
        }
        mCv.notify_all();
    }
    // Rethrows what the function threw, or that the thread dropped it unrun.
    void wait() {
        std::unique_lock<std::mutex> lock(mLock);
        mCv.wait(lock, [this] { return mEnded; });
        if (mError) std::rethrow_exception(mError);
    }

private:
    std::mutex mLock;
    std::condition_variable mCv;
    bool mEnded = false;
    std::exception_ptr mError;
};

// Held by the posted job: a job the thread destroys without running it
// (stopped meanwhile) ends the call too, so the caller never waits forever.
class ThreadCallEnd {
public:
    explicit ThreadCallEnd(std::shared_ptr<ThreadCall> call) : mCall(std::move(call)) {}
    ThreadCallEnd(ThreadCallEnd&& other) noexcept : mCall(std::move(other.mCall)) {}
    ThreadCallEnd(const ThreadCallEnd&) = delete;
    ThreadCallEnd& operator=(const ThreadCallEnd&) = delete;
    ThreadCallEnd& operator=(ThreadCallEnd&&) = delete;
    ~ThreadCallEnd() {
        if (mCall) mCall->end(std::make_exception_ptr(std::runtime_error("the thread dropped the job unrun")));
    }
    void end(std::exception_ptr error) {
        if (mCall) mCall->end(std::move(error));
        mCall.reset();
    }

private:
    std::shared_ptr<ThreadCall> mCall;
};

// Runs f on thread and returns its result; what f throws is thrown here.
// Throws std::runtime_error when the thread takes no job or drops it.
template <class Thread, class F>
auto onThread(const std::shared_ptr<Thread>& thread, F f) -> decltype(f()) {
    using R = decltype(f());
    auto call = std::make_shared<ThreadCall>();
    // The caller waits for the end, so the job may refer to its locals.
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
    const int posted = thread->post([&f, &result, end = ThreadCallEnd(call)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                f();
            } else {
                result.emplace(f());
            }
            end.end(nullptr);
        } catch (...) {
            end.end(std::current_exception());
        }
    });
    if (posted != 0) throw std::runtime_error("the thread takes no job");
    call->wait();
    if constexpr (!std::is_void_v<R>) return std::move(*result);
}

}  // namespace testsupport
}  // namespace jelvan
