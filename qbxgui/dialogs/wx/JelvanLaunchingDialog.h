#pragma once
// A small notice that an outgoing request was sent and its reply is awaited;
// "Hide" hides it (its owner destroys it).
#include <wx/dialog.h>

namespace jelvan {

class JelvanLaunchingDialog : public wxDialog {
public:
    JelvanLaunchingDialog(wxWindow* parent, wxWindowID id);

private:
    void OnHideButton(wxCommandEvent&);
};

}  // namespace jelvan
