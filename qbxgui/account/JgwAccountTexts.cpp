/*
 * Supplies the wording of the account forms and flows as constant pointers to string literals,
 * which need no run-time initialisation and can be read at any time. Some texts are whole
 * messages; others are openings that end in a blank, so that a caller can append the support
 * contact or an answer's text. The tests spell several of them out word for word, so a change of
 * wording can need a change there.
 */
#include "JgwAccountTexts.h"

namespace jelvan {

const char* const JgwAccountTexts::kPasswordsDiffer = "Your passwords to not match.\nPlease try again...";
// The 5 and 20 are typed into the text, not derived: change them together with kMinPasswordLength
// and kMaxPasswordLength, or the user is told a range that the checks do not apply.
const char* const JgwAccountTexts::kPasswordLength =
    "Your password should be 5 - 20 characters long.\nPlease try again with a different password...";
// The same holds here for 3 and 25 with kMinUserLength and kMaxUserLength.
const char* const JgwAccountTexts::kUserLength =
    "Your username should be 3 - 25 characters long.\nPlease try again with a different name...";
const char* const JgwAccountTexts::kUserCharacters =
    "Your username should only contain letters and numbers.\nPlease try again with a different name...";
const char* const JgwAccountTexts::kResetEmailInvalid =
    "Your e-mail address does not appear to be valid.\nPlease try again...";
const char* const JgwAccountTexts::kRegistrationEmailInvalid =
    "Your e-mail address does not appear to be valid.\nPlease try again...\n\nNote: The e-mail is used for "
    "password retrieval\nand important system messages only.";

// Keep the closing blank: the contact is appended directly and would otherwise run into the last
// word.
const char* const JgwAccountTexts::kPasswordInternalError =
    "Internal Error.\n\nPleas report this sympton, along with any log data, to ";
const char* const JgwAccountTexts::kRegistrationInternalError =
    "Internal Error.\n\nPlease report the sympton, along with any log data, to ";
// Shown when the request has already gone out, unlike the internal errors above: the flow posts
// first and opens the progress window second.
const char* const JgwAccountTexts::kNoChangeProgress =
    "Cannot create Change-Password Progress Dialog.\n\nPleas report this sympton, along with any log data, to ";
const char* const JgwAccountTexts::kNoResetProgress =
    "Cannot create Reset-Password Progress Dialog.\n\nPleas report this sympton, along with any log data, to ";
const char* const JgwAccountTexts::kNoRegistrationProgress =
    "Cannot create Registration Progress Dialog.\n\nPleas report this sympton, along with any log data, to ";

// The service mails a token, never a new password; the change form above
// takes it as the current password.
const char* const JgwAccountTexts::kResetHint =
    "If it matches our records, we will e-mail you a\nreset token: enter it as the Current Password above.";

const char* const JgwAccountTexts::kPasswordChanged = "Password successfully changed...";
// The mail holds a token, not a password: the user must learn where it goes.
const char* const JgwAccountTexts::kPasswordReset =
    "Password successfully reset.\nPlease check your Email for a reset token: enter it as the Current Password "
    "under \"Change Your Password:\" to choose a new password...";

const char* const JgwAccountTexts::kChangeProgressTitle = "Change-Password Progress";
const char* const JgwAccountTexts::kChangeProgressMessage = "Starting change password. This may take a few seconds...";
const char* const JgwAccountTexts::kResetProgressTitle = "Reset-Password Progress";
const char* const JgwAccountTexts::kResetProgressMessage = "Starting reset password. This may take a few seconds...";
const char* const JgwAccountTexts::kRegistrationProgressTitle = "Registration Progress";
const char* const JgwAccountTexts::kRegistrationProgressMessage =
    "Starting registration. This may take a few seconds...";

// Put before the text an answer in time would have had: the body "0:created" reads "Late answer
// after the timeout: OK: created".
const char* const JgwAccountTexts::kLateAnswer = "Late answer after the timeout: ";

}  // namespace jelvan
