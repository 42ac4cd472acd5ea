#pragma once
// The form of the web link dialog: a read-only message area, a link caption,
// a web link and a "Close" button stacked vertically; its handlers only let
// the events pass on. The behaviour is JelvanGoWebDialog's.
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/hyperlink.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace jelvan {

class GoWebDialog : public wxDialog {
public:
    GoWebDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                long style);
    ~GoWebDialog() override;

protected:
    virtual void OnInitDialog(wxInitDialogEvent& e) { e.Skip(); }
    virtual void OnButtonClick(wxCommandEvent& e) { e.Skip(); }

    wxTextCtrl* mMessage;
    wxStaticText* mLinkCaption;
    wxHyperlinkCtrl* mLink;
    wxButton* mCloseButton;
};

}  // namespace jelvan
