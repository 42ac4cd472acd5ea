/*
 * Lays out the link dialog in one column and routes its two events to virtual handlers. The texts
 * and the link target are placeholders that the derived constructor replaces, so the size fitted
 * here is provisional.
 */
#include "GoWebDialog.h"

#include <wx/settings.h>
#include <wx/sizer.h>

namespace jelvan {

GoWebDialog::GoWebDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                         const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    const wxColour window = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    SetBackgroundColour(window);
    auto* column = new wxBoxSizer(wxVERTICAL);
    mMessage = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(260, 160),
                              wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP | wxTE_AUTO_URL | wxTE_NO_VSCROLL |
                                  wxBORDER_NONE);
    mMessage->SetBackgroundColour(window);
    // Keeps Fit from shrinking the message area below 260 x 160.
    mMessage->SetMinSize(wxSize(260, 160));
    column->Add(mMessage, 1, wxEXPAND | wxALL, 10);
    mLinkCaption = new wxStaticText(this, wxID_ANY, "link caption");
    mLinkCaption->Wrap(310);
    column->Add(mLinkCaption, 0, wxALL, 10);
    // The placeholder target; the derived dialog sets the real one.
    mLink = new wxHyperlinkCtrl(this, wxID_ANY, "#", "#");
    column->Add(mLink, 0, wxALL, 10);
    mCloseButton = new wxButton(this, wxID_CLOSE, "Close");
    mCloseButton->SetDefault();
    column->Add(mCloseButton, 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizer(column);
    column->Fit(this);
    Centre(wxBOTH);
    Bind(wxEVT_INIT_DIALOG, &GoWebDialog::OnInitDialog, this);
    // A pointer to a virtual method dispatches at run time, so a derived OnButtonClick gets the
    // click without binding again.
    mCloseButton->Bind(wxEVT_BUTTON, &GoWebDialog::OnButtonClick, this);
}

GoWebDialog::~GoWebDialog() {
    // Unbind must name the same event, method and object as Bind. The button still exists here, as
    // child windows go in the base destructor.
    Unbind(wxEVT_INIT_DIALOG, &GoWebDialog::OnInitDialog, this);
    mCloseButton->Unbind(wxEVT_BUTTON, &GoWebDialog::OnButtonClick, this);
}

}  // namespace jelvan
