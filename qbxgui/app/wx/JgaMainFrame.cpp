// The main window of qubrix-gui: the main window library's JelvanFrame
// behind the application's JgaMainWindow face, and the session it asks
// for names, exits and its two dialogs answered from the application's hooks.
#include <wx/config.h>

#include "JelvanBuddyAclDialog.h"
#include "JelvanFrame.h"
#include "JelvanGUI.h"
#include "JelvanPropertySheetDialog.h"
#include "JgaMainWindow.h"
#include "JgdLoginForm.h"
#include "JprLog.h"
#include "JuiService.h"
#include "JzfDefUser.h"
#include "JzfUtils.h"

namespace jelvan {

JgaMainWindow::~JgaMainWindow() = default;

namespace {

// The frame's view of the application. The hooks read the application's
// locked state, so a copy of the properties is taken per call.
class JgaFrameSession : public JgmSession {
public:
    explicit JgaFrameSession(JgaAppHooks hooks) : mHooks(std::move(hooks)) {}
    // The back end knows the user by the name the log-in sent (lower case);
    // the own row of the list is found by it.
    std::string getUsernameStr() const override { return JgdLoginForm::lowerCased(props().user); }
    std::string getLocationStr() const override { return props().location; }
    std::string getDomainStr() const override { return props().domain; }
    bool isLoggedIn() const override { return props().loggedIn; }
    void requestExit() override {
        if (mHooks.requestExit) mHooks.requestExit(true);
    }
    // Both dialogs run modally over the main window, made on this stack. The
    // user is the name the back end knows (lower case), as in the host name
    // and the default-user record.
    void showProperties() override {
        const JgaSessionProps p = props();
        const std::shared_ptr<JzfDefUser> def = JzfDefUser::load_fromFile(JzfUtils::srefDefUserFPathStr());
        const std::string none;
        JelvanPropertySheetDialog dlg(mParent, 0, JuiUtils::isQbxSvcInstalled(JuiUtils::getStrQbxSvcUnitPath()),
                                      def ? def->refUser() : none, def ? def->refLocation() : none,
                                      def ? def->refDomain() : none, p.fingerprint, p.machineId, p.vips,
                                      JgdLoginForm::lowerCased(p.user), JelvanGUI::getPasswordStr(), p.location,
                                      p.domain);
        dlg.Centre(wxBOTH);
        dlg.ShowModal();
    }
    void showBuddyServices() override {
        JelvanBuddyAclDialog dlg(mParent, 0);
        dlg.Centre(wxBOTH);
        dlg.ShowModal();
    }
    void setParent(wxWindow* parent) { mParent = parent; }

private:
    JgaSessionProps props() const { return mHooks.sessionProps ? mHooks.sessionProps() : JgaSessionProps{}; }
    JgaAppHooks mHooks;
    wxWindow* mParent = nullptr;
};

// One object for both faces: the toolkit's Destroy() of the window ends
// the application's handle with it.
class JgaMainFrame : public JelvanFrame, public JgaMainWindow {
public:
    JgaMainFrame(const std::string& statusText, const JgaAppHooks& hooks)
        : JgaMainFrame(statusText, std::make_shared<JgaFrameSession>(hooks)) {}

    wxWindow* window() override { return this; }
    void updateBuddyList(const std::shared_ptr<const JcsAmigoList>& list) override {
        JelvanFrame::updateBuddyList(list);
    }
    void handleOrder(const JuiOrder::Ptr& order) override {
        if (order) JelvanFrame::handleOrder(order);
    }
    void startExit() override { JelvanFrame::startExit(); }
    void postStatusText(const std::string& text) override { JelvanFrame::postStatusText(text); }
    void finishExit() override { JelvanFrame::finishExit(); }
    void postShowProperties() override { JelvanFrame::postShowProperties(); }
    void postShowBuddyServices() override { JelvanFrame::postShowBuddyServices(); }

private:
    // The session opens its dialogs over this window.
    JgaMainFrame(const std::string& statusText, const std::shared_ptr<JgaFrameSession>& session)
        : JelvanFrame("", statusText, wxPoint(100, 100), wxSize(170, 300), session, JgmProxyRequests::create()) {
        session->setParent(this);
    }
};

}  // namespace

JgaMainWindow* jgaCreateMainWindow(const std::string& statusText, const JgaAppHooks& hooks) {
    // The frame keeps its geometry in the global configuration that the
    // application opened at start-up.
    if (wxConfigBase::Get(false) == nullptr) JLOG_WARNING("main window without a configuration store");
    try {
        return new JgaMainFrame(statusText, hooks);
    } catch (const std::exception& e) {
        JLOG_ERROR("main window not made: %s", e.what());
        return nullptr;
    }
}

}  // namespace jelvan
