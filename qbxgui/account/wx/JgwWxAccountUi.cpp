#include "JgwWxAccountUi.h"

#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "JfsWEB.h"
#include "JgdProgressView.h"
#include "JgdWx.h"
#include "JgwConstants.h"
#include "JprLog.h"

namespace jelvan {

namespace {
void showBox(wxWindow* owner, const std::string& text) {
    // GTK's own box leaves the caption "Message" out of its title (the
    // toolkit takes it for its default): a box of our own shows it.
    wxDialog box(owner, wxID_ANY, "Message");
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(&box, wxID_ANY, jgdWide(text)), 0, wxALL, 15);
    column->Add(box.CreateSeparatedButtonSizer(wxOK), 0, wxEXPAND | wxALL, 10);
    column->SetMinSize(wxSize(account::kMessageBoxMinWidthPx, -1));
    box.SetSizerAndFit(column);
    box.Centre(wxBOTH);
    box.ShowModal();
}
}  // namespace

void JgwWxAccountUi::showMessage(const std::string& text) {
    // Our own texts only (checks, outcomes), never a field's value.
    JLOG_INFO("account dialog message: %s", text);
    showBox(mOwner, text);
}

JelvanProgressDialog::Ptr JgwWxAccountUi::createProgress(const std::string& title, const std::string& message) {
    return jgdCreateProgress(title, message, mOwner);
}

int JgwWebPoster::createUser(const std::string& domain, const std::string& user, const std::string& password,
                             const std::string& email) {
    return JfsWEB::post2createUser(domain, user, password, email, mCallback);
}

int JgwWebPoster::resetPasswd(const std::string& domain, const std::string& user, const std::string& email) {
    return JfsWEB::post2resetPasswd(domain, user, email, mCallback);
}

int JgwWebPoster::changePasswd(const std::string& domain, const std::string& user, const std::string& oldPassword,
                               const std::string& newPassword) {
    return JfsWEB::post2changePasswd(domain, user, oldPassword, newPassword, mCallback);
}

}  // namespace jelvan
