#pragma once
// The search for an R1's puzzle solution, run away from the association's
// thread: the machine makes the job from the R1 on its own thread, the
// link's owner runs run() on any worker thread and then posts
// JevPuzzleSolved back to the machine, which examines the R1 again with the
// solution in hand. The job searches on its own copy of the R1, so the
// worker never touches the packet the machine holds.
//
// The search is JhcPuzzle's bounded one: K above 28 is refused before any
// job is made, and a search gives up after min(2^K s, 4 s).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "JhcConstants.h"
#include "JipHIT.h"
#include "JipPacket.h"
#include "JtvVal_PUZZLE.h"
#include "JtvVal_SOLUTION.h"

namespace jelvan {

class JscPuzzleJob {
public:
    using Ptr = std::shared_ptr<JscPuzzleJob>;
    // Milliseconds of a steady clock (tests step it); empty: the real one.
    using NowMs = std::function<std::uint64_t()>;

    // Empty when the R1 has no HITs or K is above the ceiling.
    static Ptr create(const JipPacket::ConstPtr& r1, const JtvVal_PUZZLE& puzzle, std::int64_t createdUs);
    JscPuzzleJob(const JipPacket::ConstPtr& r1, const JtvVal_PUZZLE& puzzle, std::int64_t createdUs);
    JscPuzzleJob(const JscPuzzleJob&) = delete;
    JscPuzzleJob& operator=(const JscPuzzleJob&) = delete;

    // The bounded search; any thread, once. Logs when it gives up.
    void run(const NowMs& nowMs = NowMs(), std::uint64_t capMs = kPuzzleSolveCapMs);

    bool isDone() const { return mDone.load(std::memory_order_acquire); }
    // The SOLUTION found, or empty (not done, or given up).
    JtvVal_SOLUTION::Ptr solution() const { return isDone() ? mqSolution : JtvVal_SOLUTION::Ptr(); }
    unsigned k() const { return mK; }
    std::int64_t createdUs() const { return mCreatedUs; }
    // The R1 the job answers; only on the association's thread.
    const JipPacket::ConstPtr& refR1() const { return mqR1; }

private:
    const JipPacket::ConstPtr mqR1;
    // The worker's own copy of the R1 (made on the association's thread).
    const JipPacket::Ptr mqR1Copy;
    unsigned mK;
    std::int64_t mCreatedUs;
    // Written by the worker before mDone is released.
    JtvVal_SOLUTION::Ptr mqSolution;
    std::atomic<bool> mDone{false};
};

}  // namespace jelvan
