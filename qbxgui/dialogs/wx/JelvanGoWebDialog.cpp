/*
 * Fills the base form with the caller's texts and hides the caption or link that is empty.
 * ShowModal() then fits the window to what is left visible.
 */
#include "JelvanGoWebDialog.h"

#include "JgdWx.h"

namespace jelvan {

JelvanGoWebDialog::JelvanGoWebDialog(wxWindow* parent, wxWindowID id, const std::string& title,
                                     const std::string& message, const std::string& linkCaption,
                                     const std::string& linkTarget)
    : GoWebDialog(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                  wxCAPTION | wxCLOSE_BOX | wxSTAY_ON_TOP | wxSYSTEM_MENU),
      mTitle(jgdWide(title)),
      mMessageText(jgdWide(message)),
      mLinkCaptionText(jgdWide(linkCaption)),
      mLinkTarget(jgdWide(linkTarget)) {
    SetTitle(mTitle);
    mMessage->Show();
    mMessage->ChangeValue(mMessageText);
    mLinkCaption->SetLabel(mLinkCaptionText);
    mLinkCaption->Show(!mLinkCaptionText.empty());
    mLink->SetLabel(mLinkTarget);
    // With an empty target the base's "#" stays as the URL, but the control is hidden below.
    if (!mLinkTarget.empty()) mLink->SetURL(mLinkTarget);
    mLink->Show(!mLinkTarget.empty());
}

JelvanGoWebDialog::~JelvanGoWebDialog() = default;

int JelvanGoWebDialog::ShowModal() {
    // The base constructor fitted the window around its placeholder texts; the real ones were set
    // after that.
    Fit();
    return GoWebDialog::ShowModal();
}

}  // namespace jelvan
