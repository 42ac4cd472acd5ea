/*
 * Builds the buddy request dialog and sends the user's answer to the back end's requests. The base
 * form lays out the controls and binds both buttons to handlers that forward to virtual methods;
 * the derived dialog fills in the name and overrides those methods. It is shown modeless, so
 * create returns while the question is still open and the answer comes later as a button event.
 * The shared pointer's deleter, not the click, ends the dialog's life.
 */
#include "NewPALDialog.h"

#include "JgmConstants.h"

#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statline.h>

#include "JelvanSkin.h"
#include "JprLog.h"

namespace jelvan {

namespace {
// These are not the toolkit's stock OK and Cancel ids, so wxDialog's built-in handling of those
// buttons does not step in.
const int kAcceptId = 1000;
const int kDenyId = 1001;
// Expanded rows: their texts centre themselves.
const int kRowFlags = wxEXPAND | wxALL;
}  // namespace

NewPALDialog::NewPALDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                           const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style, "dialog") {
    auto* box = new wxBoxSizer(wxVERTICAL);
    mHeading = new wxStaticText(this, wxID_ANY, _("You have received a new buddy request from:"),
                                wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL, "staticText");
    box->Add(mHeading, 0, kRowFlags, 5);
    mUserName = new wxStaticText(this, wxID_ANY, _("username"), wxDefaultPosition, wxDefaultSize,
                                 wxALIGN_CENTRE_HORIZONTAL, "staticText");
    mUserName->SetFont(wxFont(11, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "Arial"));
    box->Add(mUserName, 0, kRowFlags, 5);
    mQuestion = new wxStaticText(this, wxID_ANY, _("Will you accept or deny this request? *"), wxDefaultPosition,
                                 wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL, "staticText");
    box->Add(mQuestion, 0, kRowFlags, 5);
    auto* grid = new wxFlexGridSizer(1, 2, 0, 0);
    mAccept = new wxButton(this, kAcceptId, _("Accept"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                           "button");
    grid->Add(mAccept, 0, wxALL, 5);
    mDeny = new wxButton(this, kDenyId, _("Deny"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
    grid->Add(mDeny, 0, wxEXPAND | wxALL, 5);
    box->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    box->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"), 0,
             kRowFlags, 5);
    mNote = new wxStaticText(this, wxID_ANY, _("* Only accept requests from people you know and trust."),
                             wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL, "staticText");
    box->Add(mNote, 0, kRowFlags, 5);
    SetSizer(box);
    Layout();
    mAccept->Bind(wxEVT_BUTTON, &NewPALDialog::onAccept, this);
    mDeny->Bind(wxEVT_BUTTON, &NewPALDialog::onDeny, this);
}

// The buttons are children of the dialog and are deleted by the base window's destructor, which
// runs after this body, so both pointers are still valid here.
NewPALDialog::~NewPALDialog() {
    mAccept->Unbind(wxEVT_BUTTON, &NewPALDialog::onAccept, this);
    mDeny->Unbind(wxEVT_BUTTON, &NewPALDialog::onDeny, this);
}

void JelvanNewPALDialog::Deleter4wxWindow::operator()(JelvanNewPALDialog* d) const {
    // A shared_ptr built with a deleter calls it even for a null pointer.
    if (!d) return;
    // Close(false) sends a close event that can be vetoed, and the dialog's own handler vetoes it.
    // The removal therefore rests on Destroy, which queues the deletion so that events still
    // pending for the window can finish.
    d->Close(false);
    d->Destroy();
}

JelvanNewPALDialog::JelvanNewPALDialog(wxWindow* parent, wxWindowID id, const std::string& palName,
                                       JgmRequests::Ptr requests)
    : NewPALDialog(parent, id, _("New Buddy Request"), wxDefaultPosition,
                   wxSize(jgm::kNewPalDialogW, jgm::kNewPalDialogH),
                   wxCAPTION | wxSTAY_ON_TOP),
      mPalName(palName),
      mRequests(std::move(requests)) {
    mUserName->SetLabel(jelvanFromUtf8(palName));
    // The base constructor laid the form out around the placeholder name, so the real one needs a
    // second pass.
    Layout();
    // Only Accept and Deny leave the dialog: Escape or a window manager's
    // close would hide a request that no later list shows again.
    SetEscapeId(wxID_NONE);
    Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& e) {
        if (e.CanVeto()) {
            e.Veto();
        } else {
            e.Skip();
        }
    });
}

JelvanNewPALDialog::Ptr JelvanNewPALDialog::create(wxWindow* parent, wxWindowID id, const std::string& palName,
                                                   const JgmRequests::Ptr& requests, const wxPoint& pos) {
    Ptr dlg(new JelvanNewPALDialog(parent, id, palName, requests), Deleter4wxWindow());
    if (!dlg) {
        JLOG_WARNING("cannot create Peer-Invite Dialog Window");
        return dlg;
    }
    // Passed to the constructor, a place is lost: GTK centres a dialog on
    // its parent as it maps it unless it was moved there since.
    if (pos != wxDefaultPosition) dlg->Move(pos);
    dlg->Raise();
    dlg->SetFocus();
    dlg->Show(true);
    return dlg;
}

// The dialog hides before the request goes out, so it cannot be clicked twice. It stays allocated
// until its owner drops the pointer. Without a requests object the click only hides it.
void JelvanNewPALDialog::OnAcceptButton(wxCommandEvent&) {
    Hide();
    if (mRequests) mRequests->acceptPeer(mPalName);
}

void JelvanNewPALDialog::OnDenyButton(wxCommandEvent&) {
    Hide();
    if (mRequests) mRequests->rejectPeer(mPalName);
}

}  // namespace jelvan
