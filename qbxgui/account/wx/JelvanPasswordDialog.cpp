#include "JelvanPasswordDialog.h"

#include "JgdWx.h"

namespace jelvan {

JelvanPasswordDialog::JelvanPasswordDialog(wxWindow* parent, wxWindowID id, const std::string& domain,
                                           JgwAccountPoster& poster, JgwLateAnswers& late,
                                           const std::string& supportContact)
    : PasswordDialog(parent, id, "Reset Password", wxDefaultPosition, wxSize(450, 450), wxDEFAULT_DIALOG_STYLE),
      mUi(this),
      mFlow(domain, supportContact, mUi, poster, late) {
    // The form has no button that only closes it: Escape does, as the close
    // box does (the toolkit maps both to a Cancel button, and there is none).
    Bind(wxEVT_CHAR_HOOK, &JelvanPasswordDialog::onCharHook, this);
}

JelvanPasswordDialog::~JelvanPasswordDialog() = default;

void JelvanPasswordDialog::OnChangeButton(wxCommandEvent&) {
    finish(mFlow.change(jgdNarrow(mChangeUserField->GetValue()), jgdNarrow(mCurrentPasswordField->GetValue()),
                        jgdNarrow(mNewPasswordField->GetValue()), jgdNarrow(mNewPassword2Field->GetValue())));
}

void JelvanPasswordDialog::OnResetButton(wxCommandEvent&) {
    finish(mFlow.reset(jgdNarrow(mResetUserField->GetValue()), jgdNarrow(mEmailField->GetValue())));
}

void JelvanPasswordDialog::onCharHook(wxKeyEvent& e) {
    // While a request waits, its progress window has the keyboard.
    if (e.GetKeyCode() == WXK_ESCAPE && !mFlow.isWaiting()) {
        Close(false);
        return;
    }
    e.Skip();
}

void JelvanPasswordDialog::finish(JgwPasswordFlow::Outcome o) {
    // An ordinary close request: it ends the modal show.
    if (JgwPasswordFlow::closesDialog(o)) Close(false);
}

}  // namespace jelvan
