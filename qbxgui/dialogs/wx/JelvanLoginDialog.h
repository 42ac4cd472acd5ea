#pragma once
// The log-in dialog: user name, password and location (with the histories of
// earlier log-ins), the AutoStart choice, and Connect, which sends the attach
// request and waits in a progress dialog until the GUI's order dispatcher
// reports the log-in complete (100) or failed. Runs modally on the GUI
// thread; the decisions are JgdLoginForm's.
#include <memory>
#include <set>
#include <string>

#include "JelvanProgressDialog.h"
#include "JgdLoginActions.h"
#include "LoginDialog.h"

namespace jelvan {

class JelvanLoginDialog : public LoginDialog {
public:
    // The default network's label in the (hidden) network choice.
    static const char* const kDefaultNetworkLabel;
    // Results of connect().
    static constexpr int kDone = 0, kRefused = -1, kProxyRefused = -2, kNotCompleted = -3;
    // How long Connect waits for the log-in (the back end's own limits add up to less).
    static constexpr int kLoginWaitMs = 180000;

    JelvanLoginDialog(wxWindow* parent, wxWindowID id, const std::set<std::string>& domains,
                      const JgdLoginActions& actions);
    ~JelvanLoginDialog() override;

    std::string getUsernameStr() const;
    std::string getPasswordStr() const;
    std::string getLocationStr() const;
    std::string getDomainStr() const { return mDomain; }
    bool isAutoStartEnabled() const;
    // The progress dialog of the running log-in, empty between log-ins.
    const JelvanProgressDialog::Ptr& refProgress() const { return mqProgress; }
    // Hands an answer of the account service to the open registration
    // wizard or password dialog: 0 when one took it, else -1 (logged).
    int gotHttpResp(const JwsHttpReq::ConstPtr& req, const JwsHttpResp::ConstPtr& resp);

    bool TransferDataToWindow() override { return true; }
    bool TransferDataFromWindow() override { return true; }

    int connect();

private:
    void OnClose(wxCloseEvent& e) override;
    void OnNameEnter(wxCommandEvent& e) override { connectFromEvent(e); }
    void OnPasswordEnter(wxCommandEvent& e) override { connectFromEvent(e); }
    void OnMIDEnter(wxCommandEvent& e) override { connectFromEvent(e); }
    void OnConnectButton(wxCommandEvent& e) override { connectFromEvent(e); }
    void OnExitButton(wxCommandEvent& e) override;
    void OnWhatIsAutoStart(wxHyperlinkEvent& e) override;
    void OnRegisterLink(wxHyperlinkEvent& e) override;
    void OnPasswordLink(wxHyperlinkEvent& e) override;

    void connectFromEvent(wxCommandEvent&) { connect(); }
    void quit();
    std::string readDomainStr() const;
    void fillFromDefaultUser();

    JelvanProgressDialog::Ptr mqProgress;
    wxString mLocationText = "mycomputer";
    wxString mUserText;
    std::string mDomain;
    JgdLoginActions mActions;
    bool mConnecting = false;
};

}  // namespace jelvan
