#pragma once
// The form of the password dialog: change a password (user, current, new
// twice) above a line, reset a forgotten one (user, e-mail address) below
// it, in a two-column grid; a virtual handler per button that only lets
// the event pass on. The behaviour is JelvanPasswordDialog's.
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

namespace jelvan {

class PasswordDialog : public wxDialog {
public:
    static constexpr int kChangeButtonId = 1000;
    static constexpr int kResetButtonId = 1001;

    PasswordDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                   const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE);
    ~PasswordDialog() override;

protected:
    virtual void OnChangeButton(wxCommandEvent& e) { e.Skip(); }
    virtual void OnResetButton(wxCommandEvent& e) { e.Skip(); }

    wxTextCtrl* mChangeUserField;
    wxTextCtrl* mCurrentPasswordField;
    wxTextCtrl* mNewPasswordField;
    wxTextCtrl* mNewPassword2Field;
    wxButton* mChangeButton;
    wxTextCtrl* mResetUserField;
    wxTextCtrl* mEmailField;
    wxButton* mResetButton;
};

}  // namespace jelvan
