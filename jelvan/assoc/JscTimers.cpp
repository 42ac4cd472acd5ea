/*
 * Builds a scaled copy of the waits from defaults, so a field added to the struct also needs a
 * line here, or its copy keeps the undivided default.
 */
#include "JscTimers.h"

namespace jelvan {

JscTimers JscTimers::dividedBy(std::uint32_t divisor) const {
    if (divisor <= 1) return *this;
    const auto div = [divisor](std::uint32_t ms) { return ms / divisor > 0 ? ms / divisor : 1u; };
    JscTimers t;
    t.unassocWaitMs = div(unassocWaitMs);
    t.i1FirstMs = div(i1FirstMs);
    t.i1StickyCapMs = div(i1StickyCapMs);
    t.r2WaitMs = div(r2WaitMs);
    t.idleMaxMs = div(idleMaxMs);
    t.idleSpreadMs = div(idleSpreadMs);
    t.delayedAckMs = div(delayedAckMs);
    t.updateReqFirstMs = div(updateReqFirstMs);
    return t;
}

}  // namespace jelvan
