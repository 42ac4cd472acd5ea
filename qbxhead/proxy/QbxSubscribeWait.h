#pragma once
// How a front end waits for the back end to subscribe to attach requests
// once connected: a look every kBackendSubscribePollMs, so a back end that
// subscribes a moment late is taken at once; a log line at the start of
// each of the kBackendSubscribeChecks one-second checks; the end when the
// last check is over. Pure: the time comes in as an argument.
#include <cstdint>

namespace jelvan {

class QbxSubscribeWait {
public:
    // What to do after a look that found no subscription.
    struct Step {
        // Checks begun since the last step, to log: [logFrom, logTo).
        int logFrom = 0;
        int logTo = 0;
        bool giveUp = false;
        unsigned int sleepMs = 0;  // before the next look
    };

    explicit QbxSubscribeWait(std::uint64_t startMs) : mStartMs(startMs) {}

    Step afterMiss(std::uint64_t nowMs);

private:
    std::uint64_t mStartMs;
    int mChecksLogged = 0;
};

}  // namespace jelvan
