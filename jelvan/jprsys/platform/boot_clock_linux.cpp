/*
 * Reads CLOCK_MONOTONIC and folds its seconds and nanoseconds into one 64-bit nanosecond count
 * with scale 1/1.
 */
#include "boot_clock_linux.h"

#include <time.h>

namespace jelvan {

JasBootClock jasReadBootClock() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return JasBootClock{static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec),
                        1, 1};
}

}  // namespace jelvan
