#pragma once
// The monotonic clock the module's timers feed to its pure logic, in
// microseconds (never the wall clock, so a clock step neither expires nor
// keeps anything).
#include <chrono>
#include <cstdint>

namespace jelvan {

inline std::uint64_t jioNowUs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace jelvan
