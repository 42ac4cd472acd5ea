/*
 * Runs an R1's puzzle search on a copy of the packet and publishes the result to other threads
 * through an atomic done flag.
 */
#include "JscPuzzleJob.h"

#include "JhcPuzzle.h"
#include "JtvTypes.h"

namespace jelvan {

JscPuzzleJob::Ptr JscPuzzleJob::create(const JipPacket::ConstPtr& r1, const JtvVal_PUZZLE& puzzle,
                                       std::int64_t createdUs) {
    if (!r1 || !r1->refRcvrHITPtr() || !r1->refSndrHITPtr() || puzzle.getK() > kPuzzleMaxK) return {};
    auto job = std::make_shared<JscPuzzleJob>(r1, puzzle, createdUs);
    if (!job->mqR1Copy || !job->mqR1Copy->getParam(JtvTypes::PUZZLE)) return {};
    return job;
}

JscPuzzleJob::JscPuzzleJob(const JipPacket::ConstPtr& r1, const JtvVal_PUZZLE& puzzle, std::int64_t createdUs)
    : mqR1(r1), mqR1Copy(r1->copyGather()), mK(puzzle.getK()), mCreatedUs(createdUs) {}

void JscPuzzleJob::run(const NowMs& nowMs, std::uint64_t capMs) {
    if (isDone()) return;
    if (const auto puzzle = mqR1Copy->getParam(JtvTypes::PUZZLE)) {
        mqSolution = JhcPuzzle::solve(*mqR1Copy, *puzzle, nowMs, capMs);
    }
    // The solution is stored before this release, so a thread whose isDone() reads true also sees
    // mqSolution. A search that gave up sets the flag too, with an empty solution.
    mDone.store(true, std::memory_order_release);
}

}  // namespace jelvan
