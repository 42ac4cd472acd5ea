#include "JelvanLaunchingDialog.h"

#include <wx/button.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

namespace jelvan {

JelvanLaunchingDialog::JelvanLaunchingDialog(wxWindow* parent, wxWindowID id)
    : wxDialog(parent, id, "Launching...", wxDefaultPosition, wxSize(300, 120), wxDEFAULT_DIALOG_STYLE,
               "LaunchingDialog") {
    new wxStaticBox(this, wxID_ANY, wxEmptyString, wxPoint(5, 0), wxSize(285, 40));
    new wxStaticText(this, wxID_ANY, "Outgoing request sent. Waiting for reply...", wxPoint(10, 15));
    // Id 0 as the form had it; wx takes 0 as "any id", so the click is bound to this button itself.
    auto* hide = new wxButton(this, wxID_ANY, "Hide", wxPoint(240, 50), wxSize(50, 20));
    hide->Bind(wxEVT_BUTTON, &JelvanLaunchingDialog::OnHideButton, this);
}

void JelvanLaunchingDialog::OnHideButton(wxCommandEvent&) {
    if (IsModal()) EndModal(0);
    Hide();
}

}  // namespace jelvan
