/*
 * Rations log lines per time window and totals the bytes held per key, naming the largest holder
 * once the total passes a limit; the caller supplies the time and acts on the answers.
 */
#include "JchInputLimits.h"

namespace jich {

bool JchLogLimiter::admit(std::uint64_t nowMs, std::size_t& suppressedBefore) {
    suppressedBefore = 0;
    if (!mOpen || nowMs >= windowEndMs()) {
        // The count is handed over once: whichever of admit and takeSuppressed first finds the
        // window over resets it.
        suppressedBefore = mSuppressed;
        mSuppressed = 0;
        mOpen = true;
        mWindowStartMs = nowMs;
        mLines = 0;
    }
    if (mLines < mLinesPerWindow) {
        ++mLines;
        return true;
    }
    ++mSuppressed;
    return false;
}

std::size_t JchLogLimiter::takeSuppressed(std::uint64_t nowMs) {
    if (!mOpen || nowMs < windowEndMs()) return 0;
    const std::size_t n = mSuppressed;
    mSuppressed = 0;
    // The window is over: the next line opens a new one.
    mOpen = false;
    return n;
}

JchFrameBudget::Key JchFrameBudget::update(Key key, std::size_t bytes) {
    auto it = mHeld.find(key);
    if (it != mHeld.end()) {
        // Sizes replace, not add: 5 then 8 for one key totals 8.
        mTotal -= it->second;
        if (bytes == 0) {
            mHeld.erase(it);
        } else {
            it->second = bytes;
            mTotal += bytes;
        }
    } else if (bytes != 0) {
        mHeld.emplace(key, bytes);
        mTotal += bytes;
    }
    // The named key stays counted until it is updated to 0; a total equal to the limit still
    // passes.
    if (mTotal <= mLimit) return nullptr;
    Key largest = nullptr;
    std::size_t most = 0;
    for (const auto& [k, n] : mHeld) {
        if (n > most) {
            most = n;
            largest = k;
        }
    }
    return largest;
}

std::size_t JchFrameBudget::held(Key key) const {
    auto it = mHeld.find(key);
    return it == mHeld.end() ? 0 : it->second;
}

}  // namespace jich
