#pragma once
// The texts the account dialogs show, in one place (message boxes with the
// caption "Message"; the progress windows' titles and first messages).
namespace jelvan {

struct JgwAccountTexts {
    static const char* const kPasswordsDiffer;
    static const char* const kPasswordLength;
    static const char* const kUserLength;
    static const char* const kUserCharacters;
    // The reset form's e-mail check, and the registration's (with its note).
    static const char* const kResetEmailInvalid;
    static const char* const kRegistrationEmailInvalid;

    // Followed by the support contact.
    static const char* const kPasswordInternalError;
    static const char* const kRegistrationInternalError;
    static const char* const kNoChangeProgress;
    static const char* const kNoResetProgress;
    static const char* const kNoRegistrationProgress;

    // Under the reset form: what a reset does (a token by mail, no new password).
    static const char* const kResetHint;

    static const char* const kPasswordChanged;
    static const char* const kPasswordReset;

    static const char* const kChangeProgressTitle;
    static const char* const kChangeProgressMessage;
    static const char* const kResetProgressTitle;
    static const char* const kResetProgressMessage;
    static const char* const kRegistrationProgressTitle;
    static const char* const kRegistrationProgressMessage;

    // A web answer that came after its dialog stopped waiting, before the
    // answer's own text.
    static const char* const kLateAnswer;
};

}  // namespace jelvan
