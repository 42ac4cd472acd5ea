#pragma once
// The password dialog: change the password of an account, or have a
// forgotten one reset and mailed. The login dialog shows it modally for
// the network chosen there and hands it the account service's answers
// while it waits; a completed wait (success or not) closes it. The
// decisions are JgwPasswordFlow's. GUI thread only.
#include <memory>
#include <string>

#include "JgwAccountFlows.h"
#include "JgwWxAccountUi.h"
#include "PasswordDialog.h"

namespace jelvan {

class JelvanPasswordDialog : public PasswordDialog {
public:
    JelvanPasswordDialog(wxWindow* parent, wxWindowID id, const std::string& domain, JgwAccountPoster& poster,
                         JgwLateAnswers& late, const std::string& supportContact);
    ~JelvanPasswordDialog() override;

    int gotHttpResp(const JwsHttpReq::ConstPtr& req, const JwsHttpResp::ConstPtr& resp) {
        return mFlow.gotHttpResp(req, resp);
    }

private:
    void OnChangeButton(wxCommandEvent& e) override;
    void OnResetButton(wxCommandEvent& e) override;
    void finish(JgwPasswordFlow::Outcome o);
    void onCharHook(wxKeyEvent& e);

    JgwWxAccountUi mUi;
    JgwPasswordFlow mFlow;
};

}  // namespace jelvan
