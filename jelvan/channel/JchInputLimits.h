#pragma once
// Bounds on what a master's peers can cost, as pure logic: time is passed in
// (monotonic milliseconds), the caller acts on the decisions.
//
//  - JchLogLimiter: lines caused by peers' input, at most N per window, and
//    afterwards the number that was left out.
//  - JchFrameBudget: the bytes that partial frames hold, per connection and
//    in total; over the limit it names the connection to close.
#include <cstddef>
#include <cstdint>
#include <map>

namespace jich {

class JchLogLimiter {
public:
    JchLogLimiter(std::size_t linesPerWindow, std::uint64_t windowMs)
        : mLinesPerWindow(linesPerWindow), mWindowMs(windowMs) {}

    // Whether a line may be written now. A line that opens a new window
    // first hands over, in suppressedBefore, the count of the lines left out
    // in the window before (0 when none), to be reported ahead of it.
    bool admit(std::uint64_t nowMs, std::size_t& suppressedBefore);

    // Once the window of a suppression is over: the count left out (and the
    // count starts again); 0 before that or when nothing was left out.
    std::size_t takeSuppressed(std::uint64_t nowMs);

    // When the present window ends (meaningful once a line was admitted).
    std::uint64_t windowEndMs() const { return mWindowStartMs + mWindowMs; }
    std::size_t suppressed() const { return mSuppressed; }

private:
    std::size_t mLinesPerWindow;
    std::uint64_t mWindowMs;
    bool mOpen = false;  // a window has begun
    std::uint64_t mWindowStartMs = 0;
    std::size_t mLines = 0;
    std::size_t mSuppressed = 0;
};

class JchFrameBudget {
public:
    using Key = const void*;

    explicit JchFrameBudget(std::size_t limitBytes) : mLimit(limitBytes) {}

    // Records the bytes that key's partial frame holds now (0 forgets it).
    // Returns the key holding the largest partial frame when the total is
    // over the limit, else nullptr. The caller closes that one and calls
    // forget for it.
    Key update(Key key, std::size_t bytes);
    void forget(Key key) { update(key, 0); }

    std::size_t total() const { return mTotal; }
    std::size_t held(Key key) const;
    std::size_t limit() const { return mLimit; }

private:
    std::size_t mLimit;
    std::size_t mTotal = 0;
    std::map<Key, std::size_t> mHeld;
};

}  // namespace jich
