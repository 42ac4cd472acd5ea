#pragma once
// The fixed numbers and texts of the buddy manager.
#include "JcsTypes.h"

namespace jelvan {

// The title of every text the buddy logic shows the user.
constexpr const char* kJghAlertTitle = "Qubrix Message";

// Categories of the front-end events the buddy logic raises: the front ends
// choose how to show each (2 progress, 3 notice, 4 error, 5 internal error).
constexpr GSUCategoryType kJghCatProgress = 2;
constexpr GSUCategoryType kJghCatNotice = 3;
constexpr GSUCategoryType kJghCatError = 4;
constexpr GSUCategoryType kJghCatInternal = 5;

// The renewal step set of the periodic renewal: a failure of it is a
// presence error, any other a pairing error.
constexpr unsigned kJghAllRenewalSteps = 15;

}  // namespace jelvan
