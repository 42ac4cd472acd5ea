#include "JhcPuzzle.h"

#include <cstring>

#include "JhcRandom.h"
#include "JipDH.h"
#include "JipR1Cache.h"
#include "JprClock.h"
#include "JprLog.h"
#include "crypto/JhcCryptoAdapter.h"

namespace jelvan {

namespace {

std::uint64_t steadyNowMs() { return jprBootUs() / 1000; }

// Counts the 8 bytes as one big-endian number: a byte that wraps to 0 carries into the one before
// it, so 01 FF becomes 02 00. All FF wraps to all zero, which lets a random start run on past the
// top.
void increment(std::uint8_t* j8) {
    for (int i = 7; i >= 0; --i) {
        if (++j8[i] != 0) return;
    }
}

}  // namespace

// Leaving early keeps mUsable false, so a refused K never draws random bytes.
JhcPuzzle::Search::Search(const std::uint8_t* i8, const JipHIT& initiator, const JipHIT& responder, unsigned k)
    : mK(k) {
    if (k > kPuzzleMaxK) return;
    std::memcpy(mBlock.data(), i8, 8);
    std::memcpy(mBlock.data() + 8, initiator.data(), JipHIT::kBytes);
    std::memcpy(mBlock.data() + 24, responder.data(), JipHIT::kBytes);
    mUsable = JhcRandom::fill(mBlock.data() + 40, 8);
}

// An unusable search returns false every time, so a loop waiting for true must test usable()
// first. Once J is found the block is no longer changed and j() keeps pointing at the solution.
bool JhcPuzzle::Search::step(std::uint64_t n) {
    if (!mUsable || mFound) return mFound;
    std::uint8_t digest[20];
    for (std::uint64_t t = 0; t < n; ++t) {
        ++mTries;
        if (jhccrypto::sha1(mBlock.data(), mBlock.size(), digest) &&
            JtvVal_SOLUTION::isZeroEnded(digest, sizeof digest, mK)) {
            mFound = true;
            return true;
        }
        // Runs after every miss, the last of a batch included, so the next call starts with an
        // untried J.
        increment(mBlock.data() + 40);
    }
    return false;
}

// The layout must match the one in Search's constructor, or correct solutions would fail. The
// limit on K is the same too, so both sides refuse the same puzzles.
bool JhcPuzzle::check(const std::uint8_t* i8, const JipHIT& initiator, const JipHIT& responder,
                      const std::uint8_t* j8, unsigned k) {
    if (k > kPuzzleMaxK) return false;
    std::uint8_t block[48];
    std::memcpy(block, i8, 8);
    std::memcpy(block + 8, initiator.data(), JipHIT::kBytes);
    std::memcpy(block + 24, responder.data(), JipHIT::kBytes);
    std::memcpy(block + 40, j8, 8);
    std::uint8_t digest[20];
    return jhccrypto::sha1(block, sizeof block, digest) && JtvVal_SOLUTION::isZeroEnded(digest, sizeof digest, k);
}

JtvVal_SOLUTION::Ptr JhcPuzzle::solve(const JipPacket& r1, const JtvVal_PUZZLE& puzzle, const NowMs& nowMs,
                                      std::uint64_t capMs) {
    if (puzzle.solveTried()) return puzzle.cachedSolution();
    const unsigned k = puzzle.getK();
    const JipHIT::ConstPtr& initiator = r1.refRcvrHITPtr();
    const JipHIT::ConstPtr& responder = r1.refSndrHITPtr();
    // Nothing is stored here, unlike the refusals below, so the puzzle can still be tried with a
    // packet that has both HITs.
    if (!initiator || !responder) return {};
    if (k > kPuzzleMaxK) {
        JLOG_NOTICE("puzzle difficulty K=%d above %d refused.\n", static_cast<int>(k), static_cast<int>(kPuzzleMaxK));
        puzzle.setCachedSolution({});
        return {};
    }
    Search search(puzzle.getI(), *initiator, *responder, k);
    if (!search.usable()) {
        JLOG_NOTICE("unable to draw a random start for the puzzle.\n");
        puzzle.setCachedSolution({});
        return {};
    }
    const NowMs clock = nowMs ? nowMs : NowMs(steadyNowMs);
    // K=0 allows 1 second and K=1 allows 2; from K=2 on the default cap of 4 seconds holds. The
    // 64-bit shift matters, as 2^28 times 1000 does not fit in 32 bits.
    const std::uint64_t limitMs = std::min<std::uint64_t>((std::uint64_t{1} << k) * 1000, capMs);
    const std::uint64_t startMs = clock();
    // The time is looked at only after a full batch, so even a tiny limit grants 5000 tries and
    // the search may overrun by one batch.
    while (!search.step(kPuzzleClockEveryTries)) {
        if (clock() - startMs > limitMs) {
            JLOG_NOTICE("cannot solve puzzle within %d sec (%d tries).\n", static_cast<int>(limitMs / 1000),
                        static_cast<long long>(search.tries()));
            puzzle.setCachedSolution({});
            return {};
        }
    }
    const JtvVal_SOLUTION::Ptr sol = JtvVal_SOLUTION::create(puzzle, search.j());
    puzzle.setCachedSolution(sol);
    return sol;
}

std::shared_ptr<JipDH> JhcPuzzle::validate_and_getDH(const JtvVal_SOLUTION& solution, const JipR1CacheSet& caches,
                                                     const JipHIT& peerHIT, std::uint8_t groupId,
                                                     const JipR1Asker& asker, std::int64_t nowUs) {
    if (solution.checked()) return solution.cachedDH();
    std::shared_ptr<JipDH> dh = caches.getR1DH(peerHIT, groupId, solution.getK(), solution.getI(),
                                               solution.getOpaqueLE(), asker, nowUs);
    // The peer is the initiator here and the cache's owner the responder, the order in which the
    // solver hashed them. With no key pair found, the hash is skipped.
    if (dh && !check(solution.getI(), peerHIT, *caches.owner()->refHITPtr(), solution.getJ(), solution.getK())) {
        dh.reset();
    }
    solution.setCachedDH(dh);
    return dh;
}

}  // namespace jelvan
