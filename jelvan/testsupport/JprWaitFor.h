#pragma once
// Test support: the one wait of the tests for a condition the system reports.
// It polls the condition until it holds or the deadline passed; the deadline
// is given for a plain build and stretched by this build's time factor
// (JprTestScale.h). A deadline only fails a broken run, it never paces a
// correct one, so it is generous; the polls come quickly at first (most
// conditions hold within milliseconds) and every 20 ms after a while (some
// conditions read files or run programs). A deadline a caller has already
// stretched (scaledMs) goes to waitUntil as a time, so it is not stretched twice.
//
//   ASSERT_TRUE(waitFor([&] { return log().find("ready") != npos; }, std::chrono::seconds(30)));
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "JprTestScale.h"

namespace jelvan {
namespace testsupport {

// The longest pause between two polls.
inline constexpr std::chrono::milliseconds kWaitPollMaxMs{20};

// True once cond() holds; false when it still does not at end, a time the
// caller has already stretched (a deadline handed down as scaledMs).
template <class Cond>
bool waitUntil(Cond&& cond, std::chrono::steady_clock::time_point end) {
    std::chrono::milliseconds pause{1};
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) return cond();
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, kWaitPollMaxMs);
    }
    return true;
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
