/*
 * Builds the reconnect form in a two-column grid, sizes the window to it, and ties the password
 * field and both buttons to virtual handlers. The constructor creates the controls, sets the
 * sizer, fits the window and binds last; the destructor takes the same bindings off. Since the
 * bindings name virtual members, a derived class gets the events by overriding, without binding
 * anything itself.
 */
#include "ReconnectDialog.h"

#include <wx/sizer.h>
#include <wx/statline.h>

#include <algorithm>

namespace jelvan {

ReconnectDialog::ReconnectDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                 const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    // Cells fill from left to right, two to a row, so every row below must add exactly two items.
    // Column 1 takes the extra width.
    auto* grid = new wxFlexGridSizer(2, 5, 5);
    grid->AddGrowableCol(1);
    const auto label = [this, grid](const char* text) {
        grid->Add(new wxStaticText(this, wxID_ANY, text), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    };
    label("Network:");
    mNetworkValue = new wxStaticText(this, wxID_ANY, "network");
    grid->Add(mNetworkValue, 0, wxALL, 5);
    label("Location:");
    mLocationValue = new wxStaticText(this, wxID_ANY, "location");
    grid->Add(mLocationValue, 0, wxALL, 5);
    label("Username:");
    mUserValue = new wxStaticText(this, wxID_ANY, "username");
    grid->Add(mUserValue, 0, wxALL, 5);
    // The empty cell keeps the label column free and puts the line in column 1; without it
    // everything after would shift by one cell.
    grid->AddSpacer(0);
    grid->Add(new wxStaticLine(this), 0, wxEXPAND | wxALL, 5);
    grid->AddSpacer(0);
    grid->Add(new wxStaticText(this, wxID_ANY, "Enter Your Password for \nCurrent Qubrix Session:"), 0, wxALL, 5);
    label("Password:");
    // wxTE_PROCESS_ENTER is what makes the field send wxEVT_TEXT_ENTER, which is bound below.
    mPasswordField = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(150, -1),
                                    wxTE_PASSWORD | wxTE_PROCESS_ENTER);
    grid->Add(mPasswordField, 0, wxALL, 5);
    grid->AddSpacer(0);
    grid->Add(new wxStaticLine(this), 0, wxEXPAND | wxALL, 5);
    grid->AddSpacer(0);
    const wxFont bold(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "Arial");
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    mConnectButton = new wxButton(this, wxID_ANY, "Reconnect");
    mConnectButton->SetFont(bold);
    mExitButton = new wxButton(this, wxID_ANY, "Close");
    mExitButton->SetFont(bold);
    buttons->Add(mConnectButton, 0, wxALL, 5);
    buttons->Add(mExitButton, 0, wxALL, 5);
    grid->Add(buttons, 0, wxALL, 5);
    // The sizer must be set first: fitToContent reads it through GetSizer.
    SetSizer(grid);
    fitToContent();

    mPasswordField->Bind(wxEVT_TEXT_ENTER, &ReconnectDialog::OnPasswordEnter, this);
    mConnectButton->Bind(wxEVT_BUTTON, &ReconnectDialog::OnConnectButton, this);
    mExitButton->Bind(wxEVT_BUTTON, &ReconnectDialog::OnExitButton, this);
}

void ReconnectDialog::fitToContent() {
    // Lays the grid out in the size the dialog has, grown where the texts
    // and fonts of this desktop need more: the buttons must never be cut off.
    const wxSize need = ClientToWindowSize(GetSizer()->GetMinSize());
    // Each direction is settled alone: a 300x200 dialog that needs 260x240 becomes 300x240.
    const wxSize given = GetSize();
    SetSize(wxSize(std::max(given.x, need.x), std::max(given.y, need.y)));
    Layout();
}

ReconnectDialog::~ReconnectDialog() {
    // The controls still exist here, as the wxWindow base destroys its children only after this
    // body has run.
    mPasswordField->Unbind(wxEVT_TEXT_ENTER, &ReconnectDialog::OnPasswordEnter, this);
    mConnectButton->Unbind(wxEVT_BUTTON, &ReconnectDialog::OnConnectButton, this);
    mExitButton->Unbind(wxEVT_BUTTON, &ReconnectDialog::OnExitButton, this);
}

}  // namespace jelvan
