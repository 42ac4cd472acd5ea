#pragma once
// The web link dialog: a titled message, optionally a caption and a web
// link, and "Close". Made on its caller's stack and shown with ShowModal.
#include <string>

#include "GoWebDialog.h"

namespace jelvan {

class JelvanGoWebDialog : public GoWebDialog {
public:
    JelvanGoWebDialog(wxWindow* parent, wxWindowID id, const std::string& title, const std::string& message,
                      const std::string& linkCaption, const std::string& linkTarget);
    ~JelvanGoWebDialog() override;

    int ShowModal() override;

private:
    void OnButtonClick(wxCommandEvent&) override { Close(); }

    wxString mTitle, mMessageText, mLinkCaptionText, mLinkTarget;
};

}  // namespace jelvan
