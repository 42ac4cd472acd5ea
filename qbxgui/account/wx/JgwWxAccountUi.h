#pragma once
// The window side of the account flows for a wx dialog or wizard: message
// boxes with the caption "Message" over it, progress windows with it as
// their parent.
#include <wx/window.h>

#include "JgwAccountFlows.h"

namespace jelvan {

class JgwWxAccountUi : public JgwAccountUi {
public:
    explicit JgwWxAccountUi(wxWindow* owner) : mOwner(owner) {}
    void showMessage(const std::string& text) override;
    JelvanProgressDialog::Ptr createProgress(const std::string& title, const std::string& message) override;

private:
    wxWindow* mOwner;
};

// The web client's posts through JfsWEB, each answer handed to callback.
class JgwWebPoster : public JgwAccountPoster {
public:
    using Callback = std::function<void(const JwsHttpReq::ConstPtr&, const JwsHttpResp::ConstPtr&)>;
    explicit JgwWebPoster(Callback callback) : mCallback(std::move(callback)) {}
    int createUser(const std::string& domain, const std::string& user, const std::string& password,
                   const std::string& email) override;
    int resetPasswd(const std::string& domain, const std::string& user, const std::string& email) override;
    int changePasswd(const std::string& domain, const std::string& user, const std::string& oldPassword,
                     const std::string& newPassword) override;

private:
    Callback mCallback;
};

}  // namespace jelvan
