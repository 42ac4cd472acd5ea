#pragma once
// The form of the log-in dialog: its controls in a two-column grid and a
// virtual handler per control that only lets the event pass on. The
// behaviour is JelvanLoginDialog's.
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/hyperlink.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace jelvan {

class LoginDialog : public wxDialog {
public:
    LoginDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxCAPTION);
    ~LoginDialog() override;

protected:
    virtual void OnClose(wxCloseEvent& e) { e.Skip(); }
    virtual void OnNetworkEnter(wxCommandEvent& e) { e.Skip(); }
    virtual void OnNameEnter(wxCommandEvent& e) { e.Skip(); }
    virtual void OnPasswordEnter(wxCommandEvent& e) { e.Skip(); }
    virtual void OnMIDEnter(wxCommandEvent& e) { e.Skip(); }
    virtual void OnAutoStartCheck(wxCommandEvent& e) { e.Skip(); }
    virtual void OnWhatIsAutoStart(wxHyperlinkEvent& e) { e.Skip(); }
    virtual void OnConnectButton(wxCommandEvent& e) { e.Skip(); }
    virtual void OnExitButton(wxCommandEvent& e) { e.Skip(); }
    virtual void OnRegisterLink(wxHyperlinkEvent& e) { e.Skip(); }
    virtual void OnPasswordLink(wxHyperlinkEvent& e) { e.Skip(); }

    wxStaticText* mNetworkLabel;
    wxComboBox* mNetworkChoice;
    wxComboBox* mUserField;
    wxTextCtrl* mPasswordField;
    wxComboBox* mLocationField;
    wxCheckBox* mAutoStart;
    wxHyperlinkCtrl* mWhatIsLink;
    wxButton* mConnectButton;
    wxButton* mExitButton;
    wxHyperlinkCtrl* mRegisterLink;
    wxHyperlinkCtrl* mPasswordLink;
};

}  // namespace jelvan
