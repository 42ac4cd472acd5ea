#pragma once
// What drives the session: its states (QubrixStateType, shared with the bus
// payloads, and their transition table in QbxStFlow.h), the codes the network
// object and the user send it, its time limits and event categories.
#include <memory>

#include "JcsTypes.h"
#include "QbxStFlow.h"

namespace jelvan {

enum SessionDriverCode : int {
    SDC_NETWORK_UP = 1,        // peers are connected and the DHT command service runs
    SDC_NETWORK_DETACHED = 2,
    SDC_NETWORK_ERROR = 3,     // the DHT command service failed to start
    SDC_LOGIN_FINISHED = 4,
    SDC_VIF_OPENED = 5,
    SDC_VIF_CLOSED = 6,
    SDC_BUDDIES_PAIRED = 7,
    SDC_LOGOUT_FINISHED = 8,
    SDC_PAIRING_ERROR = 9,
};

// Time limits of the waiting states, in milliseconds.
constexpr unsigned int kLeavingLimitMs = 5000;
constexpr unsigned int kJoiningLimitMs = 40000;
constexpr unsigned int kLoggingInLimitMs = 30000;
constexpr unsigned int kOpeningVifLimitMs = 40000;
constexpr unsigned int kPairingLimitMs = 30000;
constexpr unsigned int kLoggingOutLimitMs = 3000;
constexpr unsigned int kExitingLimitMs = 3000;
constexpr unsigned int kLeavingForExitLimitMs = 5000;

// The event category of the session's reports to the front ends.
constexpr GSUCategoryType kEventCatLogoff = 2;
// A progress line (the join's steps), shown while a log-in runs.
constexpr GSUCategoryType kEventCatStep = 2;
constexpr GSUCategoryType kEventCatProgress = 3;
constexpr GSUCategoryType kEventCatRefused = 4;
constexpr GSUCategoryType kEventCatAlert = 5;

}  // namespace jelvan
