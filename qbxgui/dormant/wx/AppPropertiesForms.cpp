/*
 * Builds the application properties form and routes its three buttons to virtual handlers, which a
 * derived dialog overrides to give them an effect. The constructor creates the controls, hands the
 * finished grid to jgxLayoutForm and connects the buttons last; the destructor undoes the
 * connections. The controls are children of the dialog, which destroys them, so the member
 * pointers are never deleted here.
 */
#include "AppPropertiesForms.h"

#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statline.h>


#include "JgxFormLayout.h"

namespace jelvan {

AppPropertiesDialog::AppPropertiesDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                         const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style, "dialog") {
    // Cells fill from left to right in the order of the Add calls, so moving one call shifts
    // everything after it. Eight items take four of the five rows.
    auto* grid = new wxFlexGridSizer(5, 2, 0, 0);
    grid->SetFlexibleDirection(wxBOTH);
    grid->Add(new wxStaticText(this, wxID_ANY, _("Application Name:"), wxDefaultPosition, wxDefaultSize,
                               wxST_NO_AUTORESIZE),
              0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    mNameField = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(250, -1));
    grid->Add(mNameField, 0, wxEXPAND | wxALL, 5);
    grid->Add(new wxStaticText(this, wxID_ANY, _("Application Path:"), wxDefaultPosition, wxDefaultSize,
                               wxST_NO_AUTORESIZE),
              0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    mPathField = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(250, -1));
    grid->Add(mPathField, 0, wxEXPAND | wxALL, 5);
    grid->Add(new wxButton(this, ID_BROWSE, _("Browse...")), 0, wxALL, 5);
    // Only as wide as its cell: stretched both ways a line becomes a block.
    grid->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxSize(250, -1), wxLI_HORIZONTAL), 0,
              wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* buttons = new wxFlexGridSizer(2, 2, 0, 0);
    mSaveButton = new wxButton(this, ID_SAVE, _("Save"));
    mSaveButton->SetFont(wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL,
                                wxFONTWEIGHT_BOLD));
    buttons->Add(mSaveButton, 0, wxALIGN_RIGHT | wxALL, 5);
    buttons->Add(new wxButton(this, ID_CANCEL, _("Cancel")), 0, wxALIGN_RIGHT | wxALL, 5);
    // An empty spacer takes the left cell, which puts the buttons in the right column under the
    // fields.
    grid->Add(0, 0);
    grid->Add(buttons, 1, wxALIGN_RIGHT | wxALL, 5);

    jgxLayoutForm(this, grid);
    // The handlers are virtual, so these pointers reach the override of a derived class although
    // they name this one.
    Connect(ID_BROWSE, wxEVT_BUTTON, wxCommandEventHandler(AppPropertiesDialog::OnBrowseButton));
    Connect(ID_SAVE, wxEVT_BUTTON, wxCommandEventHandler(AppPropertiesDialog::OnSaveButton));
    Connect(ID_CANCEL, wxEVT_BUTTON, wxCommandEventHandler(AppPropertiesDialog::OnCancelButton));
}

AppPropertiesDialog::~AppPropertiesDialog() {
    // Disconnect finds an entry by id, event type and handler, so each line must mirror its
    // Connect.
    Disconnect(ID_BROWSE, wxEVT_BUTTON, wxCommandEventHandler(AppPropertiesDialog::OnBrowseButton));
    Disconnect(ID_SAVE, wxEVT_BUTTON, wxCommandEventHandler(AppPropertiesDialog::OnSaveButton));
    Disconnect(ID_CANCEL, wxEVT_BUTTON, wxCommandEventHandler(AppPropertiesDialog::OnCancelButton));
}

}  // namespace jelvan
