#pragma once
// Holds whichever dialog the start-up needs: the log-in dialog for a new
// log-in, or the reconnect dialog for the session a running back end
// carries; one face for both (show, progress, credentials). Kept by the
// application until the final exit, which destroys the dialog.
#include <memory>
#include <string>

#include "JgdLoginActions.h"

namespace jelvan {

class JelvanLoginDialog;
class JelvanReconnDialog;

class JgdAuthDlg {
public:
    using Ptr = std::shared_ptr<JgdAuthDlg>;

    JgdAuthDlg(const std::shared_ptr<JelvanLoginDialog>& login, const std::shared_ptr<JelvanReconnDialog>& reconn);
    JgdAuthDlg(const JgdAuthDlg&) = delete;
    JgdAuthDlg& operator=(const JgdAuthDlg&) = delete;
    virtual ~JgdAuthDlg();

    // attach false: the log-in dialog; true: the reconnect dialog for the
    // recorded session (empty when there is no readable record).
    static Ptr create(bool attach, const JgdLoginActions& actions);
    static std::shared_ptr<JelvanLoginDialog> create_LoginDialog(const JgdLoginActions& actions);
    static std::shared_ptr<JelvanReconnDialog> create_ReconnDialog(const std::string& network,
                                                                   const std::string& location,
                                                                   const std::string& user,
                                                                   const JgdLoginActions& actions);

    int showWindow();
    int updateProgress(int value, const std::string& text);
    std::string getDomainStr() const;
    std::string getUsernameStr() const;
    std::string getPasswordStr() const;
    std::string getLocationStr() const;
    bool holdsLoginDialog() const { return static_cast<bool>(mqLogin); }
    const std::shared_ptr<JelvanLoginDialog>& refLoginDialog() const { return mqLogin; }

private:
    std::shared_ptr<JelvanLoginDialog> mqLogin;
    std::shared_ptr<JelvanReconnDialog> mqReconn;
};

}  // namespace jelvan
