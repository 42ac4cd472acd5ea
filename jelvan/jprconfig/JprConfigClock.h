#pragma once
// The daemon's clock (JasClock): the network epoch time of the configuration
// (the system clock while no configuration exists) and the runtime's timers.
#include <cstdint>

#include "JasClock.h"

namespace jelvan {

// epochStepMs: the longest single arming of an epoch wait (a test shortens it).
JasClock::Ptr jprConfigClock(std::uint64_t epochStepMs = JasSysClock::kEpochStepMs);

}  // namespace jelvan
