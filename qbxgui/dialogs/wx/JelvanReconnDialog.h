#pragma once
// The reconnect dialog: the password of the session a running back end
// carries, sent as an attach request in daemon mode; waits up to 5 s in a
// progress dialog. Quit (Close, the close box) ends the GUI.
#include <string>

#include "JelvanProgressDialog.h"
#include "JgdLoginActions.h"
#include "ReconnectDialog.h"

namespace jelvan {

class JelvanReconnDialog : public ReconnectDialog {
public:
    static constexpr int kReconnectWaitMs = 5000;

    JelvanReconnDialog(wxWindow* parent, wxWindowID id, const std::string& network, const std::string& location,
                       const std::string& user, const JgdLoginActions& actions);
    ~JelvanReconnDialog() override;

    std::string getDomainStr() const;
    std::string getLocationStr() const;
    std::string getUsernameStr() const;
    std::string getPasswordStr() const;
    int updateProgress(int percent, const std::string& text);

    bool TransferDataToWindow() override { return true; }
    bool TransferDataFromWindow() override { return true; }

    int reconnect();

private:
    void OnPasswordEnter(wxCommandEvent&) override { reconnect(); }
    void OnConnectButton(wxCommandEvent&) override { reconnect(); }
    void OnExitButton(wxCommandEvent&) override { quit(); }
    void onClose(wxCloseEvent&) { quit(); }
    void onShow(wxShowEvent& e);
    void quit();

    JelvanProgressDialog::Ptr mqProgress;
    JgdLoginActions mActions;
    bool mConnecting = false;
};

}  // namespace jelvan
