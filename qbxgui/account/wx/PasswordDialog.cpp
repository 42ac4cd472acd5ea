/*
 * Builds the password form in one two-column grid and connects its two buttons to virtual
 * handlers. The grid fills its cells from left to right, so the order of the Add calls is the
 * layout: each row needs exactly two items, and a missing one shifts all that follows by a column.
 * The controls are children of the dialog, which deletes them.
 */
#include "PasswordDialog.h"

#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "JgwAccountTexts.h"

namespace jelvan {

namespace {
wxFont headingFont() { return wxFont(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "Arial"); }
}  // namespace

PasswordDialog::PasswordDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                               const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    auto* grid = new wxFlexGridSizer(2, 0, 0);
    grid->SetFlexibleDirection(wxBOTH);
    // Only creates the text and leaves adding it to the caller, unlike label and field, which put
    // their control into the grid themselves.
    const auto heading = [this](const char* text) {
        auto* t = new wxStaticText(this, wxID_ANY, text);
        t->SetFont(headingFont());
        t->Wrap(-1);
        return t;
    };
    const auto label = [this, grid](const char* text) {
        auto* t = new wxStaticText(this, wxID_ANY, text);
        t->Wrap(-1);
        grid->Add(t, 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    };
    const auto field = [this, grid](long style, const wxSize& size) {
        auto* f = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, size, style);
        grid->Add(f, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
        return f;
    };
    // Fills the left cell of a row without a label, so that the next item lands in the right
    // column.
    const auto spacer = [grid] { grid->Add(0, 0, 1, wxEXPAND, 0); };

    grid->Add(0, 0, 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL, 0);
    grid->Add(heading("Change Your Password:"), 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    label("Username:");
    // The 175 pixels are a lower bound for the right column; the other fields ask for no width and
    // are stretched to the column by wxEXPAND.
    mChangeUserField = field(0, wxSize(175, -1));
    label("Current Password:");
    mCurrentPasswordField = field(wxTE_PASSWORD, wxDefaultSize);
    label("New Password:");
    mNewPasswordField = field(wxTE_PASSWORD, wxDefaultSize);
    label("New Password Again:");
    mNewPassword2Field = field(wxTE_PASSWORD, wxDefaultSize);
    spacer();
    mChangeButton = new wxButton(this, kChangeButtonId, "Change Password");
    grid->Add(mChangeButton, 0, wxALIGN_RIGHT | wxALL, 5);
    spacer();
    grid->Add(new wxStaticLine(this), 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    spacer();
    grid->Add(heading("Forgot Your Password?"), 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    label("Username:");
    mResetUserField = field(0, wxDefaultSize);
    label("Enter E-Mail Address:");
    mEmailField = field(0, wxDefaultSize);
    spacer();
    auto* note = new wxStaticText(this, wxID_ANY, JgwAccountTexts::kResetHint);
    note->Wrap(-1);
    grid->Add(note, 0, wxALIGN_RIGHT | wxALL, 5);
    spacer();
    mResetButton = new wxButton(this, kResetButtonId, "Reset Password");
    grid->Add(mResetButton, 0, wxALIGN_RIGHT | wxALL, 5);

    SetSizer(grid);
    // Arranges the controls within the dialog's present size; nothing here fits the dialog to the
    // grid.
    Layout();

    // A pointer to a virtual member calls the override, so a derived class gets the clicks without
    // binding anything itself.
    mChangeButton->Bind(wxEVT_BUTTON, &PasswordDialog::OnChangeButton, this);
    mResetButton->Bind(wxEVT_BUTTON, &PasswordDialog::OnResetButton, this);
}

PasswordDialog::~PasswordDialog() {
    // Unbind finds a handler only by the same event, method and object as in Bind. The buttons
    // still exist here, as the base class deletes the children after this body.
    mChangeButton->Unbind(wxEVT_BUTTON, &PasswordDialog::OnChangeButton, this);
    mResetButton->Unbind(wxEVT_BUTTON, &PasswordDialog::OnResetButton, this);
}

}  // namespace jelvan
