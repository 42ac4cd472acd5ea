#pragma once
// The shared-files forms: WebSharedDialog (two HTML pages, browse and
// search) and BrowseSharedDialog (buddies and their shared files; a search
// field). Forms only: no behaviour, nothing in the program opens them.
#include <wx/dialog.h>

namespace jelvan {

class WebSharedDialog : public wxDialog {
public:
    WebSharedDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                    const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE);
};

class BrowseSharedDialog : public wxDialog {
public:
    BrowseSharedDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                       const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE);
};

}  // namespace jelvan
