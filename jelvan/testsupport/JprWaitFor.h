#pragma once
// Test support: the one wait of the tests for a condition the system reports.
// It polls the condition until it holds or the deadline passed; the deadline
// is given for a plain build and stretched by this build's time factor
// (JprTestScale.h). A deadline only fails a broken run, it never paces a
// correct one, so it is generous; the polls come quickly at first (most
// conditions hold within milliseconds) and every 20 ms after a while (some
// conditions read files or run programs). A condition that is dear to poll
// (one that starts a program: a process start costs milliseconds of CPU
// here) is polled less often, so its polls take at most a quarter of the
// wait's time; a wait of minutes must not keep a core busy. A deadline a caller
// has already stretched (scaledMs) goes to waitUntil as a time, so it is not
// stretched twice.
//
//   ASSERT_TRUE(waitFor([&] { return log().find("ready") != npos; }, std::chrono::seconds(30)));
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "JprTestScale.h"

namespace jelvan {
namespace testsupport {

// The longest pause between two polls of a cheap condition.
inline constexpr std::chrono::milliseconds kWaitPollMaxMs{20};
// A dear condition's pause: this many times its poll's time, at most the cap.
inline constexpr int kWaitPollCostFactor = 3;
inline constexpr std::chrono::milliseconds kWaitPollCostCapMs{250};

// The pause after a poll that took took, the cheap conditions' pause being
// pause.
inline std::chrono::steady_clock::duration waitPollPause(std::chrono::milliseconds pause,
                                                         std::chrono::steady_clock::duration took) {
    const std::chrono::steady_clock::duration dear =
        std::min<std::chrono::steady_clock::duration>(took * kWaitPollCostFactor, kWaitPollCostCapMs);
    return std::max<std::chrono::steady_clock::duration>(pause, dear);
}

// True once cond() holds; false when it still does not at end, a time the
// caller has already stretched (a deadline handed down as scaledMs).
template <class Cond>
bool waitUntil(Cond&& cond, std::chrono::steady_clock::time_point end) {
    using Clock = std::chrono::steady_clock;
    std::chrono::milliseconds pause{1};
    for (;;) {
        const Clock::time_point polled = Clock::now();
        if (cond()) return true;
        const Clock::time_point now = Clock::now();
        if (now >= end) return cond();
        // Never past the deadline: the last poll comes at it.
        std::this_thread::sleep_for(std::min<Clock::duration>(waitPollPause(pause, now - polled), end - now));
        pause = std::min(pause * 2, kWaitPollMaxMs);
    }
}

// True once cond() holds; false when it still does not at the deadline,
// given for a plain build.
template <class Cond>
bool waitFor(Cond&& cond, std::chrono::milliseconds deadline) {
    return waitUntil(std::forward<Cond>(cond), std::chrono::steady_clock::now() + deadline * testTimeScale());
}

// True once cond() holds; false when it still does not after ms, a deadline
// the caller has already stretched (scaledMs).
template <class Cond>
bool waitWithinMs(Cond&& cond, long long ms) {
    return waitUntil(std::forward<Cond>(cond), std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
}

}  // namespace testsupport
}  // namespace jelvan
