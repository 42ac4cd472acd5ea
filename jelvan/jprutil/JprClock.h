#pragma once
// The process's two clocks, read in one place. Pure logic never reads them: it
// takes a time as an argument (nowUs, nowMs), and its callers read it here.
#include <cstdint>

namespace jelvan {

// Wall time: microseconds since 1970-01-01 00:00 UTC. It may step.
std::int64_t jprWallUs();

// Boot time: microseconds on the monotonic clock counted from boot. It never
// steps and only moves forward.
std::uint64_t jprBootUs();

}  // namespace jelvan
