/*
 * Weighs each I2's costly checks against three budgets: its puzzle's count, its source's bucket
 * and the common bucket. A bucket is one timestamp, the time it will be full again, so it refills
 * without a timer and tokens() works out its content from the caller's time. admit() ages out
 * puzzles, caps the timestamps, tests the three budgets and charges them only when all pass. Its
 * refusals leave times that raised() reads to choose the harder puzzle. Nothing here locks, so
 * calls must not overlap.
 */
#include "JscI2Gate.h"

#include <algorithm>
#include <cstring>

#include "JscConstants.h"

namespace jelvan {

const JscI2Gate::Limits JscI2Gate::kDefaults{kI2SourceBurst,  kI2SourceEveryUs, kI2Sources,
                                              kI2AllBurst,     kI2AllEveryUs,    kI2RoundUs,
                                              kI2PerPuzzle,    kI2Puzzles,       kI2PuzzleKeepUs,
                                              kI2RaiseForUs};

JscI2Gate::PuzzleKey JscI2Gate::puzzleKey(const std::uint8_t* hit16, std::uint8_t k, std::uint16_t opaque,
                                          const std::uint8_t* i8) {
    PuzzleKey key{};
    if (hit16) std::memcpy(key.data(), hit16, 16);
    key[16] = k;
    key[17] = static_cast<std::uint8_t>(opaque);
    key[18] = static_cast<std::uint8_t>(opaque >> 8);
    if (i8) std::memcpy(key.data() + 19, i8, 8);
    return key;
}

const char* JscI2Gate::text(Verdict v) {
    switch (v) {
        case Verdict::kAdmit: return "admitted";
        case Verdict::kPuzzleSpent: return "its puzzle was answered too often";
        case Verdict::kSourceBusy: return "more I2s than the rate of one source";
        case Verdict::kAllBusy: return "more I2s than the rate of all sources";
    }
    return "?";
}

JscI2Gate::JscI2Gate(const Limits& limits) : mLimits(limits) {
    // A burst of 0 would never hold a token and refuse every I2; a source limit of 0 would make
    // sourceOf() evict from an empty list.
    mLimits.sourceBurst = std::max<std::uint32_t>(1, mLimits.sourceBurst);
    mLimits.allBurst = std::max<std::uint32_t>(1, mLimits.allBurst);
    mLimits.sources = std::max<std::size_t>(1, mLimits.sources);
    mLimits.puzzles = std::max<std::size_t>(1, mLimits.puzzles);
}

// Missing tokens are rounded up, so one counts only after its whole interval: with burst 4, one
// per 500000 us and a bucket full in 700000 us, (700000 + 499999) / 500000 = 2 are missing and 2
// remain.
std::int64_t JscI2Gate::tokens(std::int64_t fullAtUs, std::int64_t nowUs, std::uint32_t burst, std::int64_t everyUs) {
    if (fullAtUs <= nowUs || everyUs <= 0) return burst;
    const std::int64_t missing = (fullAtUs - nowUs + everyUs - 1) / everyUs;
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(burst) - missing);
}

void JscI2Gate::take(std::int64_t& fullAtUs, std::int64_t nowUs, std::uint32_t burst, std::int64_t everyUs) {
    // A full bucket counts from now, not from its old timestamp, so idle time never saves up more
    // than burst tokens.
    fullAtUs = std::min(std::max(fullAtUs, nowUs) + everyUs, emptyAt(nowUs, burst, everyUs));
}

void JscI2Gate::settle(std::int64_t& fullAtUs, std::int64_t nowUs, std::uint32_t burst, std::int64_t everyUs) {
    // A clock that stepped back leaves at most an empty bucket, never one
    // empty for as long as the step.
    fullAtUs = std::min(fullAtUs, emptyAt(nowUs, burst, everyUs));
}

JscI2Gate::Source& JscI2Gate::sourceOf(const std::string& key) {
    const auto it = mByKey.find(key);
    if (it != mByKey.end()) {
        // Moving the node keeps the iterator stored in mByKey valid.
        mRecency.splice(mRecency.begin(), mRecency, it->second);
        return mRecency.front();
    }
    if (mByKey.size() >= mLimits.sources) {
        // The map entry goes first, because the key it is looked up by lives in the list node.
        mByKey.erase(mRecency.back().key);
        mRecency.pop_back();
    }
    mRecency.push_front(Source{key});
    mByKey.emplace(key, mRecency.begin());
    return mRecency.front();
}

void JscI2Gate::forgetOldPuzzles(std::int64_t nowUs) {
    while (!mPuzzleAges.empty()) {
        const auto it = mPuzzles.find(mPuzzleAges.front());
        // Ages are in order of first admission, so the first puzzle still in its time ends the
        // sweep. One dated after nowUs, left by a clock that stepped back, is dropped as well.
        if (it != mPuzzles.end() && nowUs - it->second.firstUs < mLimits.puzzleKeepUs &&
            it->second.firstUs <= nowUs) {
            break;
        }
        if (it != mPuzzles.end()) mPuzzles.erase(it);
        mPuzzleAges.pop_front();
    }
}

JscI2Gate::Verdict JscI2Gate::admit(const std::string& source, const PuzzleKey& puzzle, std::int64_t nowUs) {
    forgetOldPuzzles(nowUs);
    Source& src = sourceOf(source);
    settle(src.fullAtUs, nowUs, mLimits.sourceBurst, mLimits.sourceEveryUs);
    settle(mAllFullAtUs, nowUs, mLimits.allBurst, mLimits.allEveryUs);
    const auto known = mPuzzles.find(puzzle);
    // Tested before the buckets, so a spent puzzle costs no token.
    if (known != mPuzzles.end() && known->second.checks >= mLimits.perPuzzle) {
        src.refusedUs = nowUs;
        ++mCounts.puzzleSpent;
        return Verdict::kPuzzleSpent;
    }
    if (tokens(src.fullAtUs, nowUs, mLimits.sourceBurst, mLimits.sourceEveryUs) < 1) {
        src.refusedUs = nowUs;
        ++mCounts.sourceBusy;
        return Verdict::kSourceBusy;
    }
    const std::int64_t all = tokens(mAllFullAtUs, nowUs, mLimits.allBurst, mLimits.allEveryUs);
    const bool busy = src.servedUs >= 0 && nowUs - src.servedUs < mLimits.roundUs && src.servedUs <= nowUs;
    // With allBurst 32, a source served within the last round is refused at 16 common tokens or
    // fewer; another is served down to the last one.
    if (all < 1 || (busy && all <= static_cast<std::int64_t>(mLimits.allBurst / 2))) {
        src.refusedUs = nowUs;
        // This time raises the puzzle for every source; refusedUs does so for one source only.
        mAllRefusedUs = nowUs;
        ++mCounts.allBusy;
        return Verdict::kAllBusy;
    }
    take(src.fullAtUs, nowUs, mLimits.sourceBurst, mLimits.sourceEveryUs);
    take(mAllFullAtUs, nowUs, mLimits.allBurst, mLimits.allEveryUs);
    src.servedUs = nowUs;
    if (known != mPuzzles.end()) {
        ++known->second.checks;
    } else {
        if (mPuzzles.size() >= mLimits.puzzles && !mPuzzleAges.empty()) {
            mPuzzles.erase(mPuzzleAges.front());
            mPuzzleAges.pop_front();
        }
        mPuzzleAges.push_back(puzzle);
        mPuzzles.emplace(puzzle, Puzzle{nowUs, 1});
    }
    ++mCounts.admitted;
    return Verdict::kAdmit;
}

bool JscI2Gate::raised(const std::string& source, std::int64_t nowUs) {
    const auto recent = [&](std::int64_t at) { return at >= 0 && at <= nowUs && nowUs - at < mLimits.raiseForUs; };
    if (recent(mAllRefusedUs)) return true;
    if (tokens(mAllFullAtUs, nowUs, mLimits.allBurst, mLimits.allEveryUs) <
        static_cast<std::int64_t>(mLimits.allBurst / 2)) {
        return true;
    }
    // Looked up without sourceOf(), so that asking neither adds a source nor makes it recent.
    const auto it = mByKey.find(source);
    return it != mByKey.end() && recent(it->second->refusedUs);
}

}  // namespace jelvan
