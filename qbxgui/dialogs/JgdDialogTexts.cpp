/*
 * Holds the dialog texts as constants. The four failure texts end in "to " because the caller
 * appends kSupportContact, as JelvanLoginDialog::connect() does for the two log-in ones; the last
 * two texts are complete as they stand.
 */
#include "JgdDialogTexts.h"

namespace jelvan {

// Starts in lower case and has no full stop, as it closes a sentence begun by another text.
const char* const JgdDialogTexts::kSupportContact = "the Qubrix support team (support@qubrix.example)";
const char* const JgdDialogTexts::kNoLoginProgress =
    "Cannot create Login Progress Dialog.\n\nPleas report this sympton, along with any log data, to ";
const char* const JgdDialogTexts::kUnableToLogin =
    "Unable to Login.\n\nPlease report the sympton, along with any log data, to ";
const char* const JgdDialogTexts::kNoReconnectProgress =
    "Cannot create Reconnect Progress Dialog.\n\nPleas report this sympton, along with any log data, to ";
const char* const JgdDialogTexts::kUnableToReconnect =
    "Unable to Reconnect.\n\nPlease report the sympton, along with any log data, to ";
const char* const JgdDialogTexts::kNoRegistration =
    "Accounts are made with the network's account service. Until this program offers it, run "
    "qbxweb-client NETWORK create USER EMAIL from a terminal.";
const char* const JgdDialogTexts::kNoPasswordReset =
    "Passwords are reset with the network's account service. Until this program offers it, run "
    "qbxweb-client NETWORK reset USER EMAIL from a terminal.";

}  // namespace jelvan
