#pragma once
// The holder of the account dialogs for the log-in dialog: it opens the
// registration wizard and the password dialog (at most one of each), hands
// them the account service's answers, and keeps the web client ("WEB
// facade") running while one is open. A request whose dialog stopped
// waiting keeps the facade running until its answer came, which is then
// shown as a late answer: the account may have been made or changed
// although the user saw "Timeout waiting for completion". GUI thread only.
#include <functional>
#include <memory>
#include <string>

#include "JgdAccountDialogs.h"
#include "JgwAccountFlows.h"

namespace jelvan {

class JelvanPasswordDialog;
class JelvanRegisterWizard;

class JgwAccountDialogs : public JgdAccountDialogs {
public:
    using Callback = std::function<void(const JwsHttpReq::ConstPtr&, const JwsHttpResp::ConstPtr&)>;
    // callback: where the web client's answers go (the GUI queues them as
    // events for its main thread).
    static std::shared_ptr<JgwAccountDialogs> create(const Callback& callback, const std::string& supportContact);
    ~JgwAccountDialogs() override;

    bool isRegistrationOpen() const override { return static_cast<bool>(mqWizard); }
    bool runRegistration(const std::string& domain) override;
    void showPasswordDialog(wxWindow* parent, const std::string& domain) override;
    int gotHttpResp(const JwsHttpReq::ConstPtr& req, const JwsHttpResp::ConstPtr& resp) override;

    JgwLateAnswers& refLate() { return mLate; }

private:
    JgwAccountDialogs(const Callback& callback, const std::string& supportContact);
    void startWeb();
    void stopWebWhenIdle();

    std::unique_ptr<JgwAccountPoster> mPoster;
    std::string mSupport;
    JgwLateAnswers mLate;
    std::shared_ptr<JelvanRegisterWizard> mqWizard;
    std::shared_ptr<JelvanPasswordDialog> mqPasswordDlg;
};

}  // namespace jelvan
