/*
 * Picks the one dialog a start needs and forwards the holder's calls to it. create() sets either
 * the log-in or the reconnect dialog and leaves the other pointer empty; the other methods test
 * mqLogin and fall back to mqReconn. The shared pointers do not own the windows, which end with
 * Destroy in the destructor.
 */
#include "JgdAuthDlg.h"

#include "JelvanLoginDialog.h"
#include "JelvanReconnDialog.h"
#include "JfsPxy2B.h"
#include "JprLog.h"
#include "JzfSessInfo.h"
#include "JzfUtils.h"

namespace jelvan {

namespace {
// The toolkit owns the windows: the holder ends them with Destroy.
void noDelete(void*) {}
}  // namespace

JgdAuthDlg::JgdAuthDlg(const std::shared_ptr<JelvanLoginDialog>& login,
                       const std::shared_ptr<JelvanReconnDialog>& reconn)
    : mqLogin(login), mqReconn(reconn) {}

JgdAuthDlg::~JgdAuthDlg() {
    // Destroy on a top-level window defers the deletion until the event loop is idle. A copy of
    // the pointer taken through refLoginDialog() does not keep the window alive.
    if (mqLogin) mqLogin->Destroy();
    if (mqReconn) mqReconn->Destroy();
    mqLogin.reset();
    mqReconn.reset();
}

JgdAuthDlg::Ptr JgdAuthDlg::create(bool attach, const JgdLoginActions& actions) {
    if (!attach) {
        Ptr holder = std::make_shared<JgdAuthDlg>(create_LoginDialog(actions), nullptr);
        // A holder leaves create() with a dialog in it; showWindow() and the getters rely on this,
        // as they use mqReconn untested when mqLogin is empty.
        return holder->mqLogin ? holder : Ptr();
    }
    const std::shared_ptr<JzfSessInfo> info = JfsPxy2B::loadSessInfo();
    if (!info) {
        JLOG_WARNING("No session info found");
        return Ptr();
    }
    // Network, location and user are plain strings, so a swapped pair would still compile; the
    // order must match create_ReconnDialog.
    Ptr holder = std::make_shared<JgdAuthDlg>(
        nullptr, create_ReconnDialog(info->refDomain(), info->refLocation(), info->refUserName(), actions));
    return holder->mqReconn ? holder : Ptr();
}

std::shared_ptr<JelvanLoginDialog> JgdAuthDlg::create_LoginDialog(const JgdLoginActions& actions) {
    return std::shared_ptr<JelvanLoginDialog>(
        new JelvanLoginDialog(nullptr, wxID_ANY, JzfUtils::getAvailDomainList(), actions), noDelete);
}

std::shared_ptr<JelvanReconnDialog> JgdAuthDlg::create_ReconnDialog(const std::string& network,
                                                                    const std::string& location,
                                                                    const std::string& user,
                                                                    const JgdLoginActions& actions) {
    return std::shared_ptr<JelvanReconnDialog>(
        new JelvanReconnDialog(nullptr, wxID_ANY, network, location, user, actions), noDelete);
}

int JgdAuthDlg::showWindow() { return mqLogin ? mqLogin->ShowModal() : mqReconn->ShowModal(); }

int JgdAuthDlg::updateProgress(int value, const std::string& text) {
    // What the progress window says, for whoever reads the log (the tests do).
    JLOG_INFO("login progress: %d %s", value, text);
    // With no progress window in the log-in dialog the result is -1 and the text reaches the log
    // alone.
    if (mqLogin) {
        const JelvanProgressDialog::Ptr progress = mqLogin->refProgress();
        if (!progress) return -1;
        progress->updateDialog(text, value);
        return 0;
    }
    return mqReconn->updateProgress(value, text);
}

std::string JgdAuthDlg::getDomainStr() const { return mqLogin ? mqLogin->getDomainStr() : mqReconn->getDomainStr(); }
std::string JgdAuthDlg::getUsernameStr() const {
    return mqLogin ? mqLogin->getUsernameStr() : mqReconn->getUsernameStr();
}
std::string JgdAuthDlg::getPasswordStr() const {
    return mqLogin ? mqLogin->getPasswordStr() : mqReconn->getPasswordStr();
}
std::string JgdAuthDlg::getLocationStr() const {
    return mqLogin ? mqLogin->getLocationStr() : mqReconn->getLocationStr();
}

}  // namespace jelvan
