#pragma once
// Items handed from one thread to another in batches. push appends under a
// lock and tells the producer whether the queue was empty: only then does it
// post a drain job, so one wake-up of the consumer carries every item pushed
// until that job runs. take swaps everything out, in the order pushed; the
// two vectors trade places, so a steady flow allocates nothing. Bounded: a
// push beyond the limit is refused. pushAll hands over a whole batch under
// one lock, as much of it as fits.
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace jelvan {

template <class T>
class JviBatchQueue {
public:
    enum class Push {
        First,   // the queue was empty: the caller posts one drain
        Queued,  // a drain is already due
        Full,    // refused, nothing queued
    };

    explicit JviBatchQueue(std::size_t maxItems) : mMax(maxItems) {}

    Push push(T item) {
        std::lock_guard<std::mutex> g(mLock);
        if (mItems.size() >= mMax) return Push::Full;
        mItems.push_back(std::move(item));
        return mItems.size() == 1 ? Push::First : Push::Queued;
    }

    // As many of items as the limit takes, moved in order under one lock;
    // how many were refused goes to refused (those stay in items, at its end).
    Push pushAll(std::vector<T>& items, std::size_t& refused) {
        refused = 0;
        std::lock_guard<std::mutex> g(mLock);
        const bool wasEmpty = mItems.empty();
        const std::size_t room = mMax > mItems.size() ? mMax - mItems.size() : 0;
        const std::size_t n = items.size() < room ? items.size() : room;
        refused = items.size() - n;
        // Nothing pushed asks for no drain: refused, or nothing to push.
        if (n == 0) return refused > 0 ? Push::Full : Push::Queued;
        for (std::size_t i = 0; i < n; ++i) mItems.push_back(std::move(items[i]));
        return wasEmpty ? Push::First : Push::Queued;
    }

    // Everything queued, in order, into out (emptied first).
    void take(std::vector<T>& out) {
        out.clear();
        std::lock_guard<std::mutex> g(mLock);
        out.swap(mItems);
    }

    // Drops what waits; the items are released outside the lock.
    void clear() {
        std::vector<T> gone;
        std::lock_guard<std::mutex> g(mLock);
        gone.swap(mItems);
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> g(mLock);
        return mItems.size();
    }

private:
    const std::size_t mMax;
    mutable std::mutex mLock;
    std::vector<T> mItems;
};

}  // namespace jelvan
