#pragma once
// The association timers a test program may shorten. Each default is the
// protocol's own value (JscConstants.h), and the product never sets another.
// A test that waits out a schedule (heartbeats, a heartbeat's attempts, a
// sticky link's I1s, the responder's R2 wait) divides them all by one number:
// every schedule keeps its shape (the same attempts, doublings and cap) in a
// fraction of the time. Retry counts and lifetimes stay as they are.
#include <cstdint>

#include "JscConstants.h"

namespace jelvan {

struct JscTimers {
    std::uint32_t unassocWaitMs = kUnassocWaitMs;
    std::uint32_t i1FirstMs = kI1FirstMs;
    std::uint32_t i1StickyCapMs = static_cast<std::uint32_t>(-kI1StickyLimit);
    std::uint32_t r2WaitMs = kR2WaitMs;
    std::uint32_t idleMaxMs = kIdleMaxMs;
    std::uint32_t idleSpreadMs = kIdleSpreadMs;
    std::uint32_t delayedAckMs = kDelayedAckMs;
    std::uint32_t updateReqFirstMs = kUpdateReqFirstMs;

    // Every value divided by divisor, at least 1 ms each; 0 and 1 change nothing.
    JscTimers dividedBy(std::uint32_t divisor) const;
};

}  // namespace jelvan
