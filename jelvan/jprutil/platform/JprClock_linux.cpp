/*
 * Turns the system's wall clock and monotonic clock into whole microseconds, dropping the
 * remaining nanoseconds; setting the system time can make only the first jump.
 */
#include <time.h>

#include "JprClock.h"

namespace jelvan {

std::int64_t jprWallUs() {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::uint64_t jprBootUs() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace jelvan
