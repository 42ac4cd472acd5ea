#pragma once
// The form of the reconnect dialog: the running session's network, location
// and user, the password field, and the Reconnect and Close buttons; its
// handlers only let the events pass on. The behaviour is JelvanReconnDialog's.
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace jelvan {

class ReconnectDialog : public wxDialog {
public:
    ReconnectDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                    const wxSize& size, long style);
    ~ReconnectDialog() override;

protected:
    // Grows the dialog to what its controls need, never shrinks it; again
    // once shown, when the toolkit knows their real sizes.
    void fitToContent();

    virtual void OnPasswordEnter(wxCommandEvent& e) { e.Skip(); }
    virtual void OnConnectButton(wxCommandEvent& e) { e.Skip(); }
    virtual void OnExitButton(wxCommandEvent& e) { e.Skip(); }

    wxStaticText* mNetworkValue;
    wxStaticText* mLocationValue;
    wxStaticText* mUserValue;
    wxTextCtrl* mPasswordField;
    wxButton* mConnectButton;
    wxButton* mExitButton;
};

}  // namespace jelvan
