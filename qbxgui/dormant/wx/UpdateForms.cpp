/*
 * Lays out an update form twice, as a dialog and as a frame, and routes the two buttons to handler
 * methods. Each constructor stacks rows in a vertical sizer, sizes the window and then connects
 * ID_CANCEL and ID_UPDATE on the window itself; button events travel up from the child to reach
 * it. The destructors take the same connections off. JelvanUpdateDialog derives from the dialog,
 * overrides its handlers and drives the controls through the member pointers.
 */
#include "UpdateForms.h"

#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "JgxFormLayout.h"

namespace jelvan {

UpdateDialog::UpdateDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                           const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style, "dialog") {
    auto* top = new wxBoxSizer(wxVERTICAL);

    // A one-cell grid added with wxEXPAND spans the dialog's width, so the text is centred in it
    // whatever its length.
    auto* row1 = new wxGridSizer(1, 1, 0, 0);
    mMessageText = new wxStaticText(this, wxID_ANY, _("A new version is available."), wxDefaultPosition,
                                    wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL, "staticText");
    mMessageText->Wrap(320);
    mMessageText->SetFont(wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL,
                                 wxFONTWEIGHT_BOLD));
    row1->Add(mMessageText, 0, wxALL | wxALIGN_CENTER, 5);
    top->Add(row1, 0, wxEXPAND);

    auto* row2 = new wxGridSizer(1, 1, 0, 0);
    mProgressText = new wxStaticText(this, wxID_ANY, _("downloading/installing..."), wxDefaultPosition,
                                     wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL, "staticText");
    mProgressText->SetFont(wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL,
                                  wxFONTWEIGHT_LIGHT));
    row2->Add(mProgressText, 0, wxALL | wxEXPAND, 5);
    top->Add(row2, 0, wxEXPAND);

    auto* row3 = new wxGridSizer(1, 1, 0, 0);
    mGauge = new wxGauge(this, ID_GAUGE, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL,
                         wxDefaultValidator, "gauge");
    row3->Add(mGauge, 0, wxALL | wxEXPAND, 5);
    top->Add(row3, 0, wxEXPAND);

    // Grid columns are equally wide, so each button sits in the middle of its half.
    auto* row4 = new wxGridSizer(1, 2, 0, 0);
    mCancelButton = new wxButton(this, ID_CANCEL, _("Cancel"), wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, "button");
    mUpdateButton = new wxButton(this, ID_UPDATE, _("UPDATE"), wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, "button");
    row4->Add(mCancelButton, 0, wxALL | wxALIGN_CENTER, 5);
    row4->Add(mUpdateButton, 0, wxALL | wxALIGN_CENTER, 5);
    top->Add(row4, 0, wxEXPAND);

    // Needs the rows complete: it keeps the given size unless the contents need more, taken
    // separately for width and height. A given 400 by 180 with contents that need 350 by 210
    // becomes 400 by 210.
    jgxLayoutForm(this, top);
    // The handler is virtual, so the method named here leads to a derived class's override.
    Connect(ID_CANCEL, wxEVT_BUTTON, wxCommandEventHandler(UpdateDialog::OnCancelButton));
    Connect(ID_UPDATE, wxEVT_BUTTON, wxCommandEventHandler(UpdateDialog::OnUpdateButton));
}

UpdateDialog::~UpdateDialog() {
    // Id, event type and method must be those given to Connect(), or no entry matches.
    Disconnect(ID_CANCEL, wxEVT_BUTTON, wxCommandEventHandler(UpdateDialog::OnCancelButton));
    Disconnect(ID_UPDATE, wxEVT_BUTTON, wxCommandEventHandler(UpdateDialog::OnUpdateButton));
}

UpdateFrame::UpdateFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                         const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style, "frame") {
    // A frame has no dialog face of its own: a panel carries it.
    auto* face = new wxPanel(this);
    // Belongs to the panel, not the frame: it is set on face below, and the controls it places are
    // children of face to match.
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* row1 = new wxGridSizer(1, 1, 0, 0);
    mOfferText = new wxStaticText(face, wxID_ANY, _("A new version is available. Update now?"), wxDefaultPosition,
                                  wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL, "staticText");
    row1->Add(mOfferText, 1, wxALL | wxEXPAND, 8);
    top->Add(row1, 0, wxEXPAND);

    auto* row2 = new wxGridSizer(1, 1, 0, 0);
    mStatusText = new wxStaticText(face, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, "staticText");
    mStatusText->SetFont(wxFont(12, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_ITALIC, wxFONTWEIGHT_LIGHT));
    // Holds a height of 17 for the line while its text is empty; -1 sets no least width.
    mStatusText->SetMinSize(wxSize(-1, 17));
    row2->Add(mStatusText, 0, wxLEFT | wxRIGHT | wxEXPAND, 8);
    top->Add(row2, 0, wxEXPAND);

    auto* row3 = new wxFlexGridSizer(1, 2, 0, 0);
    row3->AddGrowableCol(0);
    row3->AddGrowableCol(1);
    row3->AddGrowableRow(0);
    row3->SetFlexibleDirection(wxBOTH);
    mGauge = new wxGauge(face, ID_GAUGE, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL | wxGA_SMOOTH,
                         wxDefaultValidator, "gauge");
    mGauge->SetMinSize(wxSize(280, -1));
    mCancelButton = new wxButton(face, ID_CANCEL, _("Cancel"), wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, "button");
    row3->Add(mGauge, 0, wxALL | wxALIGN_CENTER, 5);
    row3->Add(mCancelButton, 0, wxALL | wxEXPAND, 5);
    top->Add(row3, 0, wxEXPAND);

    auto* row4 = new wxGridSizer(1, 2, 0, 0);
    mUpdateButton = new wxButton(face, ID_UPDATE, _("UPDATE"), wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, "button");
    // Row 4 has no other item, so while the button is hidden the row takes no room and the frame
    // is fitted without it. Showing the button later needs a new layout and room for the row.
    mUpdateButton->Hide();
    row4->Add(mUpdateButton, 1, wxALL | wxALIGN_CENTER, 5);
    top->Add(row4, 0, wxEXPAND);

    face->SetSizer(top);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(face, 1, wxEXPAND);
    // Fits the frame to the panel's contents and makes that its smallest size; the outer sizer
    // then lets the panel fill the frame when it grows.
    SetSizerAndFit(outer);
    Connect(ID_CANCEL, wxEVT_BUTTON, wxCommandEventHandler(UpdateFrame::OnCancelButton));
    Connect(ID_UPDATE, wxEVT_BUTTON, wxCommandEventHandler(UpdateFrame::OnUpdateButton));
}

UpdateFrame::~UpdateFrame() {
    Disconnect(ID_CANCEL, wxEVT_BUTTON, wxCommandEventHandler(UpdateFrame::OnCancelButton));
    Disconnect(ID_UPDATE, wxEVT_BUTTON, wxCommandEventHandler(UpdateFrame::OnUpdateButton));
}

}  // namespace jelvan
