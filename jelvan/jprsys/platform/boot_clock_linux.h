#pragma once
#include <cstdint>

namespace jelvan {
// The system's monotonic clock counted from boot, in nanoseconds, with the
// scale of its ticks (1/1 here).
struct JasBootClock {
    std::uint64_t ticks;
    std::uint32_t numer;
    std::uint32_t denom;
};
JasBootClock jasReadBootClock();
}  // namespace jelvan
