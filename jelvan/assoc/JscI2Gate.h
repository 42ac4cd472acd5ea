#pragma once
// The responder's budget for the costly checks of I2s (Diffie-Hellman,
// decryption, certificate, HMAC, signature) whose puzzle is right. A puzzle
// at the usual difficulty costs its sender a few dozen hashes and one R1
// lets it make any number of solutions, or keep one and vary the rest of the
// I2: without a bound one sender could keep the overlay's thread busy with
// public-key work and starve every other machine's log-in.
//
//   per source (an IP address, or the sender HIT of a relayed I2): a token
//     bucket of full checks; a source beyond it is refused before the work;
//   per puzzle issued (sender HIT, K, I, opaque): at most a few full checks,
//     for a while (an initiator checks one I2 per R1, rebuilt once at most);
//   in all: a common bucket whose lower half is kept for sources not served
//     within the last round, so that a crowd of busy sources cannot take
//     the last checks from one that comes afresh (round-robin in time).
//
// While the common bucket runs low, or for a while after a source was
// refused, the responder offers a harder puzzle in its R1s (RFC 5201 section
// 4.1.1 lets it choose K): to every initiator while the common budget is
// short, to that source alone after its own budget ran out. Pure logic: the
// caller passes the time; every table is bounded.
#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>

namespace jelvan {

class JscI2Gate {
public:
    struct Limits {
        std::uint32_t sourceBurst;   // full checks at once for one source
        std::int64_t sourceEveryUs;  // then one per this long
        std::size_t sources;         // sources remembered (the least recently seen forgotten)
        std::uint32_t allBurst;      // full checks at once for all sources together
        std::int64_t allEveryUs;     // then one per this long
        std::int64_t roundUs;        // a source served within this long is "busy" for the lower half
        std::uint32_t perPuzzle;     // full checks per puzzle issued
        std::size_t puzzles;         // puzzles remembered
        std::int64_t puzzleKeepUs;   // how long a puzzle's checks are counted
        std::int64_t raiseForUs;     // the harder puzzle is offered this long after a refusal
    };
    static const Limits kDefaults;

    // Sender HIT (16), K, opaque (2, as on the wire) and I (8) of a SOLUTION.
    using PuzzleKey = std::array<std::uint8_t, 27>;
    static PuzzleKey puzzleKey(const std::uint8_t* hit16, std::uint8_t k, std::uint16_t opaque,
                               const std::uint8_t* i8);

    enum class Verdict { kAdmit, kPuzzleSpent, kSourceBusy, kAllBusy };
    static const char* text(Verdict v);

    explicit JscI2Gate(const Limits& limits = kDefaults);

    // Whether the full checks of one more I2 from source answering puzzle may
    // run at nowUs (counted when admitted).
    Verdict admit(const std::string& source, const PuzzleKey& puzzle, std::int64_t nowUs);
    // Whether an R1 to source at nowUs should carry the harder puzzle.
    bool raised(const std::string& source, std::int64_t nowUs);

    std::size_t trackedSources() const { return mByKey.size(); }
    std::size_t trackedPuzzles() const { return mPuzzles.size(); }
    // Verdicts given so far, by kind.
    struct Counts {
        std::uint64_t admitted = 0;
        std::uint64_t puzzleSpent = 0;
        std::uint64_t sourceBusy = 0;
        std::uint64_t allBusy = 0;
    };
    const Counts& counts() const { return mCounts; }

private:
    struct Source {
        std::string key;
        std::int64_t fullAtUs = 0;      // when its bucket holds sourceBurst again
        std::int64_t servedUs = -1;     // its last admitted check (-1: none)
        std::int64_t refusedUs = -1;    // its last refusal for want of budget
    };
    using Recency = std::list<Source>;  // most recently seen first
    struct Puzzle {
        std::int64_t firstUs;
        std::uint32_t checks;
    };

    Source& sourceOf(const std::string& key);
    // Tokens a bucket full again at fullAtUs holds at nowUs (0..burst).
    static std::int64_t tokens(std::int64_t fullAtUs, std::int64_t nowUs, std::uint32_t burst, std::int64_t everyUs);
    static void take(std::int64_t& fullAtUs, std::int64_t nowUs, std::uint32_t burst, std::int64_t everyUs);
    static void settle(std::int64_t& fullAtUs, std::int64_t nowUs, std::uint32_t burst, std::int64_t everyUs);
    static std::int64_t emptyAt(std::int64_t nowUs, std::uint32_t burst, std::int64_t everyUs) {
        return nowUs + static_cast<std::int64_t>(burst) * everyUs;
    }
    void forgetOldPuzzles(std::int64_t nowUs);

    Limits mLimits;
    Recency mRecency;
    std::map<std::string, Recency::iterator> mByKey;
    std::int64_t mAllFullAtUs = 0;
    std::int64_t mAllRefusedUs = -1;
    std::map<PuzzleKey, Puzzle> mPuzzles;
    std::list<PuzzleKey> mPuzzleAges;  // oldest first
    Counts mCounts;
};

}  // namespace jelvan
