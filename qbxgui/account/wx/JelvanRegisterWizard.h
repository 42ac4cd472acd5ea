#pragma once
// The account registration wizard: page 1 explains, page 2 takes user name,
// password (twice) and e-mail address, and leaving it sends the account
// request and waits for the answer; only a success goes on to page 3, which
// confirms the account. Forward only (no page has a previous one). The
// decisions are JgwRegisterFlow's. GUI thread only.
#include <wx/wizard.h>

#include <memory>
#include <string>
#include <vector>

#include "JgwAccountFlows.h"
#include "JgwWxAccountUi.h"

class wxStaticText;
class wxTextCtrl;

namespace jelvan {

class JelvanRegisterWizard : public wxWizard {
public:
    JelvanRegisterWizard(wxWindow* parent, const std::string& domain, JgwAccountPoster& poster, JgwLateAnswers& late,
                         const std::string& supportContact);
    ~JelvanRegisterWizard() override;

    // Modal, from page 1: whether it was finished.
    bool runWizard();

    std::string getUserNameStr() const;  // lower-cased
    std::string getPasswordStr() const;
    std::string getPassword2Str() const;
    std::string getEmailStr() const;  // lower-cased

    int gotHttpResp(const JwsHttpReq::ConstPtr& req, const JwsHttpResp::ConstPtr& resp) {
        return mFlow.gotHttpResp(req, resp);
    }

private:
    void OnWizardPageChanging(wxWizardEvent& e);
    void OnWizardPageChanged(wxWizardEvent& e);
    wxStaticText* addLabel(wxWizardPageSimple* page, const std::string& text, int x, int y);
    wxTextCtrl* addField(wxWizardPageSimple* page, int x, int y, long style, const wxValidator& validator);

    std::string mDomain;
    wxString mUserNameStr, mEmailStr;  // the validators' targets
    wxWizardPageSimple* mPage1;
    wxWizardPageSimple* mPage2;
    wxWizardPageSimple* mPage3;
    wxTextCtrl* mUserField;
    wxTextCtrl* mPasswordField;
    wxTextCtrl* mPassword2Field;
    wxTextCtrl* mEmailField;
    std::vector<wxStaticText*> mLabels;
    JgwWxAccountUi mUi;
    JgwRegisterFlow mFlow;
};

}  // namespace jelvan
