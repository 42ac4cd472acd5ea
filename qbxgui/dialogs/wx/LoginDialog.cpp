/*
 * The constructor builds the log-in form and connects its controls to virtual handlers, and the
 * destructor disconnects them. This class only lays out the form; a derived class such as
 * JelvanLoginDialog overrides handlers to act on the input. The controls are children of the
 * dialog, which deletes them, so the member pointers do not own them.
 */
#include "LoginDialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statline.h>

namespace jelvan {

namespace {
// A hyperlink needs a target in wx; ours handle the click themselves.
const char* const kNoTarget = "#";

wxFont buttonFont() { return wxFont(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "Arial"); }
}  // namespace

LoginDialog::LoginDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                         const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    // Sets a minimum height of 330 and leaves the width free.
    SetSizeHints(wxSize(-1, 330), wxDefaultSize);
    SetExtraStyle(GetExtraStyle() | wxWS_EX_VALIDATE_RECURSIVELY);
    // The grid has two columns and fills row by row in the order of the Add calls. Each row must
    // therefore add exactly two items; a missing one would shift everything after it into the
    // wrong column.
    auto* grid = new wxFlexGridSizer(2, 5, 5);
    grid->AddGrowableCol(1);
    const wxSize fieldSize(150, -1);

    mNetworkLabel = new wxStaticText(this, wxID_ANY, "Network:");
    // wxTE_PROCESS_ENTER is what makes the field send wxEVT_TEXT_ENTER; without it the Enter
    // handlers bound below would not be called.
    mNetworkChoice = new wxComboBox(this, wxID_ANY, wxEmptyString, wxDefaultPosition, fieldSize, 0, nullptr,
                                    wxCB_DROPDOWN | wxTE_PROCESS_ENTER);
    grid->Add(mNetworkLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    grid->Add(mNetworkChoice, 0, wxALL, 5);

    grid->Add(new wxStaticText(this, wxID_ANY, "Username:"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    mUserField = new wxComboBox(this, wxID_ANY, wxEmptyString, wxDefaultPosition, fieldSize, 0, nullptr,
                                wxCB_DROPDOWN | wxTE_PROCESS_ENTER);
    grid->Add(mUserField, 0, wxALL, 5);

    grid->Add(new wxStaticText(this, wxID_ANY, "Password:"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    mPasswordField =
        new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, fieldSize, wxTE_PASSWORD | wxTE_PROCESS_ENTER);
    grid->Add(mPasswordField, 0, wxALL, 5);

    // An empty item fills the label column, so that the line lands under the fields. The later
    // spacers do the same for their rows.
    grid->Add(5, 0);
    grid->Add(new wxStaticLine(this), 0, wxEXPAND | wxALL, 5);

    grid->AddSpacer(0);
    grid->Add(new wxStaticText(this, wxID_ANY, "Enter a name for your location:"), 0, wxALL, 5);

    grid->Add(new wxStaticText(this, wxID_ANY, "Location:"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    mLocationField = new wxComboBox(this, wxID_ANY, "MyComputer", wxDefaultPosition, fieldSize, 0, nullptr,
                                    wxCB_DROPDOWN | wxTE_PROCESS_ENTER);
    grid->Add(mLocationField, 0, wxALL, 5);

    grid->AddSpacer(0);
    mAutoStart = new wxCheckBox(this, wxID_ANY, "Enable AutoStart-Service");
    grid->Add(mAutoStart, 0, wxALL, 5);

    grid->AddSpacer(0);
    auto* whatRow = new wxBoxSizer(wxHORIZONTAL);
    // Indents the link by 20 pixels below the check box.
    whatRow->Add(20, 0);
    mWhatIsLink = new wxHyperlinkCtrl(this, wxID_ANY, "(What is this?)", kNoTarget);
    mWhatIsLink->SetToolTip("Learn more about \"AutoStart-Service\"");
    whatRow->Add(mWhatIsLink, 0);
    grid->Add(whatRow, 0, wxALL, 5);

    grid->AddSpacer(0);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    mConnectButton = new wxButton(this, wxID_ANY, "Connect");
    mConnectButton->SetFont(buttonFont());
    mExitButton = new wxButton(this, wxID_ANY, "Exit");
    mExitButton->SetFont(buttonFont());
    buttons->Add(mConnectButton, 0, wxALL, 5);
    buttons->Add(mExitButton, 0, wxALL, 5);
    grid->Add(buttons, 0, wxALL, 5);

    grid->AddSpacer(0);
    grid->Add(new wxStaticLine(this), 0, wxEXPAND | wxALL, 5);

    grid->AddSpacer(0);
    auto* links = new wxBoxSizer(wxHORIZONTAL);
    mRegisterLink = new wxHyperlinkCtrl(this, wxID_ANY, "New Account", kNoTarget);
    mRegisterLink->SetToolTip("Sign up to get a Qubrix username.");
    mPasswordLink = new wxHyperlinkCtrl(this, wxID_ANY, "Reset Password", kNoTarget);
    mPasswordLink->SetToolTip("Forgot your password?");
    // The stretch spacer takes the spare width and pushes both links to the right. It needs the
    // wxEXPAND given to this row below, since otherwise there is no spare width.
    links->AddStretchSpacer();
    links->Add(mRegisterLink, 0, wxALL, 5);
    links->Add(mPasswordLink, 0, wxALL, 5);
    grid->Add(links, 0, wxEXPAND | wxALL, 5);

    // The network choice is filled but not shown.
    mNetworkLabel->Hide();
    // Hidden before the fit, so that the network row takes up no space in the computed size.
    mNetworkChoice->Hide();

    SetSizer(grid);
    // Sizes the dialog to its contents, so the size passed to the constructor is only a starting
    // value.
    grid->Fit(this);
    Layout();

    // The handlers are virtual, so naming the base class's functions here still calls the
    // overrides of the derived object once events arrive.
    Bind(wxEVT_CLOSE_WINDOW, &LoginDialog::OnClose, this);
    mNetworkChoice->Bind(wxEVT_TEXT_ENTER, &LoginDialog::OnNetworkEnter, this);
    mUserField->Bind(wxEVT_TEXT_ENTER, &LoginDialog::OnNameEnter, this);
    mPasswordField->Bind(wxEVT_TEXT_ENTER, &LoginDialog::OnPasswordEnter, this);
    mLocationField->Bind(wxEVT_TEXT_ENTER, &LoginDialog::OnMIDEnter, this);
    mAutoStart->Bind(wxEVT_CHECKBOX, &LoginDialog::OnAutoStartCheck, this);
    mWhatIsLink->Bind(wxEVT_HYPERLINK, &LoginDialog::OnWhatIsAutoStart, this);
    mConnectButton->Bind(wxEVT_BUTTON, &LoginDialog::OnConnectButton, this);
    mExitButton->Bind(wxEVT_BUTTON, &LoginDialog::OnExitButton, this);
    mRegisterLink->Bind(wxEVT_HYPERLINK, &LoginDialog::OnRegisterLink, this);
    mPasswordLink->Bind(wxEVT_HYPERLINK, &LoginDialog::OnPasswordLink, this);
}

// Each Unbind must name the same event, function and object as its Bind, or it finds nothing to
// remove. The derived part is already gone at this point, so a late event could no longer reach
// its overrides. The child controls still exist, because the toolkit's base classes destroy them
// after this body. A handler added to the constructor needs its counterpart here.
LoginDialog::~LoginDialog() {
    Unbind(wxEVT_CLOSE_WINDOW, &LoginDialog::OnClose, this);
    mNetworkChoice->Unbind(wxEVT_TEXT_ENTER, &LoginDialog::OnNetworkEnter, this);
    mUserField->Unbind(wxEVT_TEXT_ENTER, &LoginDialog::OnNameEnter, this);
    mPasswordField->Unbind(wxEVT_TEXT_ENTER, &LoginDialog::OnPasswordEnter, this);
    mLocationField->Unbind(wxEVT_TEXT_ENTER, &LoginDialog::OnMIDEnter, this);
    mAutoStart->Unbind(wxEVT_CHECKBOX, &LoginDialog::OnAutoStartCheck, this);
    mWhatIsLink->Unbind(wxEVT_HYPERLINK, &LoginDialog::OnWhatIsAutoStart, this);
    mConnectButton->Unbind(wxEVT_BUTTON, &LoginDialog::OnConnectButton, this);
    mExitButton->Unbind(wxEVT_BUTTON, &LoginDialog::OnExitButton, this);
    mRegisterLink->Unbind(wxEVT_HYPERLINK, &LoginDialog::OnRegisterLink, this);
    mPasswordLink->Unbind(wxEVT_HYPERLINK, &LoginDialog::OnPasswordLink, this);
}

}  // namespace jelvan
