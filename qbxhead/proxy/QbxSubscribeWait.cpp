#include "QbxSubscribeWait.h"

#include <algorithm>

#include "QbxFeConstants.h"

namespace jelvan {

QbxSubscribeWait::Step QbxSubscribeWait::afterMiss(std::uint64_t nowMs) {
    constexpr std::uint64_t totalMs =
        static_cast<std::uint64_t>(kBackendSubscribeChecks) * kBackendSubscribePauseMs;
    const std::uint64_t elapsedMs = nowMs > mStartMs ? nowMs - mStartMs : 0;
    Step step;
    // A check whose start went by unseen (a stalled thread) is still told,
    // so a back end that never subscribes leaves one line per check.
    const std::uint64_t current =
        std::min<std::uint64_t>(elapsedMs / kBackendSubscribePauseMs, kBackendSubscribeChecks - 1);
    step.logFrom = mChecksLogged;
    step.logTo = std::max(mChecksLogged, static_cast<int>(current) + 1);
    mChecksLogged = step.logTo;
    if (elapsedMs >= totalMs) {
        step.giveUp = true;
        return step;
    }
    step.sleepMs = static_cast<unsigned int>(std::min<std::uint64_t>(kBackendSubscribePollMs, totalMs - elapsedMs));
    return step;
}

}  // namespace jelvan
