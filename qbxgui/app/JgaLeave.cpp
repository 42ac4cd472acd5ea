#include "JgaLeave.h"

namespace jelvan {

bool jgaEndsLaunchedBackend(int launchedPid, bool loggedIn, bool sessionOnItsPort) {
    return launchedPid > 0 && !loggedIn && !sessionOnItsPort;
}

namespace {
bool endsWithin(const JgaEndSteps& steps, int checks, int pauseMs) {
    for (int i = 0; i < checks; ++i) {
        if (steps.ended()) return true;
        steps.sleepMs(pauseMs);
    }
    return steps.ended();
}
}  // namespace

JgaEndResult jgaEndLaunchedBackend(const JgaEndSteps& steps, const JgaEndLimits& limits) {
    // A child that cannot be signalled has ended and was reaped (or is a
    // zombie): the reap below settles it either way.
    if (!steps.askToEnd()) {
        steps.ended();
        return JgaEndResult::NotSignalled;
    }
    if (endsWithin(steps, limits.checks, limits.pauseMs)) return JgaEndResult::Ended;
    steps.kill();
    return endsWithin(steps, limits.killChecks, limits.pauseMs) ? JgaEndResult::Killed : JgaEndResult::StillRunning;
}

}  // namespace jelvan
