#pragma once
// The texts the GUI's dialogs show, in one place.
namespace jelvan {

struct JgdDialogTexts {
    // Ends the failure messages that ask the user to report a problem.
    static const char* const kSupportContact;
    static const char* const kNoLoginProgress;
    static const char* const kUnableToLogin;
    static const char* const kNoReconnectProgress;
    static const char* const kUnableToReconnect;
    static const char* const kNoRegistration;
    static const char* const kNoPasswordReset;
};

}  // namespace jelvan
