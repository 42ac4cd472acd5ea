#pragma once
// The puzzle of the base exchange (RFC 5201 section 4.1.2): find J so that
// the K lowest bits of SHA-1(I | initiator HIT | responder HIT | J) are zero.
//
// The initiator's search is bounded: K above 28 is refused at once, and a
// search gives up after min(2^K seconds, 4 s) by the caller's clock, read
// every 5000 tries. JhcPuzzle::Search can also run in slices on a worker
// thread, so the overlay thread never waits on it. Departure from RFC 5201
// section 4.1.2: J starts at a random value and counts up instead of being
// drawn afresh for every try (same distribution of work, no generator call
// per try).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "JhcConstants.h"
#include "JipHIT.h"
#include "JipPacket.h"
#include "JtvVal_PUZZLE.h"
#include "JtvVal_SOLUTION.h"

namespace jelvan {

class JipDH;
class JipR1Asker;
class JipR1CacheSet;

class JhcPuzzle {
public:
    using NowMs = std::function<std::uint64_t()>;

    // One search, resumable.
    class Search {
    public:
        // Not usable when K is above 28 or no random start could be drawn.
        Search(const std::uint8_t* i8, const JipHIT& initiator, const JipHIT& responder, unsigned k);
        bool usable() const { return mUsable; }
        // Tries up to n more candidates; true once a J is found.
        bool step(std::uint64_t n);
        bool found() const { return mFound; }
        const std::uint8_t* j() const { return mBlock.data() + 40; }
        std::uint64_t tries() const { return mTries; }

    private:
        std::array<std::uint8_t, 48> mBlock{};  // I | initiator | responder | J
        unsigned mK;
        bool mUsable = false;
        bool mFound = false;
        std::uint64_t mTries = 0;
    };

    // The initiator's answer to a received R1's puzzle, or empty when K is
    // over the ceiling or the time ran out (logged). The first call does the
    // work; later calls return what it found. nowMs defaults to a steady clock.
    static JtvVal_SOLUTION::Ptr solve(const JipPacket& r1, const JtvVal_PUZZLE& puzzle, const NowMs& nowMs = NowMs(),
                                      std::uint64_t capMs = kPuzzleSolveCapMs);

    // Whether J solves the puzzle (I, initiator, responder, K).
    static bool check(const std::uint8_t* i8, const JipHIT& initiator, const JipHIT& responder,
                      const std::uint8_t* j8, unsigned k);

    // The responder's check of an I2's SOLUTION that came from asker at
    // nowUs (monotonic): the DH key pair of the own R1 that issued this
    // puzzle to asker for peerHIT (by K, group, I and opaque) when J is
    // right, else empty. A keyed hash and a hash; the first call's result is
    // kept in the value.
    static std::shared_ptr<JipDH> validate_and_getDH(const JtvVal_SOLUTION& solution, const JipR1CacheSet& caches,
                                                     const JipHIT& peerHIT, std::uint8_t groupId,
                                                     const JipR1Asker& asker, std::int64_t nowUs);
};

}  // namespace jelvan
