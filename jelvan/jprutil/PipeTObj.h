#pragma once
// A blocking result pipe: a job on one thread writes, another thread reads,
// waiting for ever, a number of seconds or not at all.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace jelvan {

template <class T>
class PipeTObj {
public:
    using Ptr = std::shared_ptr<PipeTObj<T>>;

    static Ptr create(const T& defaultValue) { return Ptr(new PipeTObj(defaultValue)); }

    PipeTObj(const PipeTObj&) = delete;
    PipeTObj& operator=(const PipeTObj&) = delete;

    void write(const T& value) {
        // Signalled under the lock: a reader that takes the value may drop the
        // last reference to the pipe as soon as it returns.
        std::lock_guard<std::mutex> lock(mLock);
        mQueue.push_back(value);
        mArrival.notify_one();
    }

    // seconds < 0: wait without limit; 0: do not wait; > 0: wait until a value
    // arrives or the steady-clock deadline passes (spurious wake-ups do not end
    // the wait early). Yields the default when no value was taken.
    T read(int seconds) {
        std::unique_lock<std::mutex> lock(mLock);
        if (seconds < 0) {
            mArrival.wait(lock, [this] { return !mQueue.empty(); });
        } else if (seconds > 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            mArrival.wait_until(lock, deadline, [this] { return !mQueue.empty(); });
        }
        if (mQueue.empty()) return mDefault;
        T value = std::move(mQueue.front());
        mQueue.pop_front();
        return value;
    }

    const T& defaultValue() const { return mDefault; }

private:
    explicit PipeTObj(const T& defaultValue) : mDefault(defaultValue) {}

    std::mutex mLock;
    std::condition_variable mArrival;
    std::deque<T> mQueue;
    const T mDefault;
};

}  // namespace jelvan
