#pragma once
// The join facade's states, and the signals that the registry and the
// network object send it (the registry's own type).
#include "JdhJoinSignal.h"

namespace jelvan {

enum JoinStateType : int {
    JOIN_NONE = 0,       // the state machine's null value; never entered
    JOIN_CREATED = 1,    // nothing tried yet
    JOIN_DYNAMIC = 2,    // trying the seeds published under the seed domain
    JOIN_STATIC = 3,     // trying the built-in seed host names
    JOIN_FIXED = 4,      // trying the configured (or built-in) seed addresses
    JOIN_JOINED = 5,     // the registry reports enough reachable nodes
    JOIN_EXHAUSTED = 6,  // every kind tried without a join; waiting for a signal
    JOIN_ENDED = 7,
    JOIN_STATE_COUNT = 8
};

}  // namespace jelvan
