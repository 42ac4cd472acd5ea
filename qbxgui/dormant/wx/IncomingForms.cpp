/*
 * Builds three dialogs around incoming requests: a yes or no question, a choice of action and a
 * list of saved actions. Each constructor stacks its controls in a vertical sizer, passes that to
 * jgxLayoutForm and then connects events to virtual handlers, which the destructor disconnects
 * again. The handlers here only skip the event, so closing a dialog or acting on a choice is up to
 * a derived class. The dialogs share no state, and their ids overlap without conflict because each
 * connects only on itself.
 */
#include "IncomingForms.h"

#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>

#include "JgxFormLayout.h"

namespace jelvan {

// Asks whether to run the requested application. ID_YES and ID_NO are the class's own numbers, not
// wxID_YES and wxID_NO, so wxWidgets gives the buttons no standard dialog behaviour.
IncomingRequestDialog::IncomingRequestDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                                             const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style, "dialog") {
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(0, 0, 0, wxEXPAND, 0);

    auto* details = new wxStaticBoxSizer(wxVERTICAL, this, _("Incoming Request Details:"));
    // Both texts are children of the static box rather than of the dialog, as wxWidgets advises
    // for controls inside a wxStaticBoxSizer.
    mRequesterText = new wxStaticText(details->GetStaticBox(), wxID_ANY, _("Request From: someone"));
    mApplicationText = new wxStaticText(details->GetStaticBox(), wxID_ANY, _("Application Name: something"));
    details->Add(mRequesterText, 0, wxEXPAND | wxALL, 5);
    details->Add(mApplicationText, 0, wxEXPAND | wxALL, 5);
    top->Add(details, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);

    top->Add(new wxStaticText(this, wxID_ANY, _("Would you like to run this application?")), 0,
             wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    auto* buttons = new wxFlexGridSizer(1, 2, 0, 0);
    mYesButton = new wxButton(this, ID_YES, _("Yes"));
    mNoButton = new wxButton(this, ID_NO, _("No"));
    buttons->Add(mYesButton, 0, wxALIGN_CENTER | wxALL, 5);
    buttons->Add(mNoButton, 0, wxALIGN_CENTER | wxALL, 5);
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    top->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL), 0,
             wxEXPAND | wxALL, 5);
    mAskBox = new wxCheckBox(this, wxID_ANY, _("Always ask before running applications for incoming requests."));
    // The box starts ticked, so asking again is the preset. No event is connected for it; its
    // state has to be read from mAskBox.
    mAskBox->SetValue(true);
    top->Add(mAskBox, 0, wxEXPAND | wxALL, 5);

    jgxLayoutForm(this, top);
    // Makes Yes the button that Enter presses.
    mYesButton->SetDefault();
    Connect(ID_YES, wxEVT_BUTTON, wxCommandEventHandler(IncomingRequestDialog::OnYesButton));
    Connect(ID_NO, wxEVT_BUTTON, wxCommandEventHandler(IncomingRequestDialog::OnNoButton));
}

IncomingRequestDialog::~IncomingRequestDialog() {
    // Takes the same id, event type and handler as the matching Connect, since Disconnect looks
    // the entry up by them.
    Disconnect(ID_YES, wxEVT_BUTTON, wxCommandEventHandler(IncomingRequestDialog::OnYesButton));
    Disconnect(ID_NO, wxEVT_BUTTON, wxCommandEventHandler(IncomingRequestDialog::OnNoButton));
}

// Offers doing nothing or running a chosen program. Only Browse and Continue are connected; the
// radio buttons and the save box raise no handler here, so their state is to be read from the
// controls, for example when Continue is pressed.
ServerPromptDialog::ServerPromptDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                       const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style, "dialog") {
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(0, 5, 0, wxEXPAND, 0);

    auto* details = new wxStaticBoxSizer(wxVERTICAL, this, _("Incoming Request Details:"));
    mRequesterText = new wxStaticText(details->GetStaticBox(), wxID_ANY, _("Request From: someone"));
    mApplicationText = new wxStaticText(details->GetStaticBox(), wxID_ANY, _("Application Name: something"));
    details->Add(mRequesterText, 0, wxALL, 5);
    details->Add(mApplicationText, 0, wxALL, 5);
    top->Add(details, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    top->Add(new wxStaticText(this, wxID_ANY, _("Choose an action for this incoming request:")), 0, wxALL, 5);
    // wxRB_GROUP opens a new group, and mRunRadio joins it by following without that style.
    // Selecting one therefore clears the other, and a radio button added in between would join
    // them.
    mNothingRadio = new wxRadioButton(this, ID_NOTHING, _("Don't need to do anything."), wxDefaultPosition,
                                      wxDefaultSize, wxRB_GROUP);
    mNothingRadio->SetValue(true);
    top->Add(mNothingRadio, 0, wxALL, 5);
    mRunRadio = new wxRadioButton(this, ID_RUN, _("Run the following application:"));
    top->Add(mRunRadio, 0, wxALL, 5);

    auto* program = new wxFlexGridSizer(1, 2, 0, 0);
    // The field and its button stay enabled whichever radio button is selected, as nothing here
    // ties them together.
    mProgramField = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(250, -1));
    mBrowseButton = new wxButton(this, ID_BROWSE, _("Browse..."));
    program->Add(mProgramField, 0, wxALL, 5);
    program->Add(mBrowseButton, 0, wxALL, 5);
    top->Add(program, 0, wxALL, 5);

    // The proportion of 1 gives this item all the spare height when the dialog grows, so the save
    // box, the second line and the Continue button move to the bottom. The other items have 0 and
    // keep their height.
    top->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL), 1, wxEXPAND | wxALL,
             5);
    mSaveBox = new wxCheckBox(this, ID_SAVE, _("Save and don't ask again for identical requests from this buddy."));
    top->Add(mSaveBox, 0, wxALL, 5);
    top->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL), 0, wxEXPAND | wxALL,
             5);

    auto* done = new wxFlexGridSizer(1, 1, 0, 0);
    mDoneButton = new wxButton(this, ID_DONE, _("Continue"));
    mDoneButton->SetFont(wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL,
                                wxFONTWEIGHT_BOLD));
    done->Add(mDoneButton, 0, wxALL, 5);
    top->Add(done, 0, wxALIGN_RIGHT | wxALL, 5);

    jgxLayoutForm(this, top);
    Connect(ID_BROWSE, wxEVT_BUTTON, wxCommandEventHandler(ServerPromptDialog::OnBrowseServerButton));
    Connect(ID_DONE, wxEVT_BUTTON, wxCommandEventHandler(ServerPromptDialog::OnDoneButton));
}

ServerPromptDialog::~ServerPromptDialog() {
    Disconnect(ID_BROWSE, wxEVT_BUTTON, wxCommandEventHandler(ServerPromptDialog::OnBrowseServerButton));
    Disconnect(ID_DONE, wxEVT_BUTTON, wxCommandEventHandler(ServerPromptDialog::OnDoneButton));
}

// Shows the saved actions with buttons to edit, delete and finish. Edit and Delete carry no row
// with their events, so a handler has to take the row from the list or remember it from
// OnSelected.
ManageServersDialog::ManageServersDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                         const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style, "dialog") {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* heading = new wxStaticText(this, wxID_ANY, _("Manage your incoming request actions:"));
    // A fixed size and face, unlike the bold button above, which takes its size from the system's
    // normal font.
    heading->SetFont(wxFont(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "Verdana"));
    top->Add(heading, 0, wxALL, 5);
    // Report style shows rows under columns, and none are added here: they must be inserted before
    // the entries can be seen. wxLC_SINGLE_SEL keeps the selection to one row at most.
    mList = new wxListCtrl(this, ID_LIST, wxDefaultPosition, wxDefaultSize,
                           wxLC_REPORT | wxLC_HRULES | wxLC_SINGLE_SEL);
    // The list alone has a proportion above 0, so it takes all the extra height.
    top->Add(mList, 1, wxEXPAND | wxALL, 5);
    top->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL), 0, wxEXPAND | wxALL,
             5);
    // Three buttons fill the first three of four columns; the last stays empty.
    auto* buttons = new wxFlexGridSizer(1, 4, 0, 0);
    buttons->Add(new wxButton(this, ID_EDIT, _("Edit...")), 0, wxALL, 5);
    buttons->Add(new wxButton(this, ID_DELETE, _("Delete...")), 0, wxALL, 5);
    buttons->Add(new wxButton(this, ID_DONE, _("Done")), 0, wxALL, 5);
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);
    jgxLayoutForm(this, top);
    // List events carry a wxListEvent, so this one needs wxListEventHandler rather than the
    // command macro used for the buttons.
    Connect(ID_LIST, wxEVT_LIST_ITEM_SELECTED, wxListEventHandler(ManageServersDialog::OnSelected));
    Connect(ID_EDIT, wxEVT_BUTTON, wxCommandEventHandler(ManageServersDialog::OnEditButton));
    Connect(ID_DELETE, wxEVT_BUTTON, wxCommandEventHandler(ManageServersDialog::OnDeleteButton));
    Connect(ID_DONE, wxEVT_BUTTON, wxCommandEventHandler(ManageServersDialog::OnDoneButton));
}

ManageServersDialog::~ManageServersDialog() {
    // The list entry must be removed with the list event type and macro it was connected with.
    Disconnect(ID_LIST, wxEVT_LIST_ITEM_SELECTED, wxListEventHandler(ManageServersDialog::OnSelected));
    Disconnect(ID_EDIT, wxEVT_BUTTON, wxCommandEventHandler(ManageServersDialog::OnEditButton));
    Disconnect(ID_DELETE, wxEVT_BUTTON, wxCommandEventHandler(ManageServersDialog::OnDeleteButton));
    Disconnect(ID_DONE, wxEVT_BUTTON, wxCommandEventHandler(ManageServersDialog::OnDoneButton));
}

}  // namespace jelvan
