// The main window of qubrix-gui: the main window library's JelvanFrame
// behind the application's JgaMainWindow face, and the session it asks
// for names and exits answered from the application's hooks.
#include <wx/config.h>

#include "JelvanFrame.h"
#include "JgaMainWindow.h"
#include "JgdLoginForm.h"
#include "JprLog.h"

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
    // Neither dialog exists in this program yet: the request is logged so
    // the menu entry is not silently dead.
    void showProperties() override { JLOG_INFO("properties asked; no properties dialog in this build"); }
    void showBuddyServices() override { JLOG_INFO("buddy services asked; no access dialog in this build"); }

private:
    JgaSessionProps props() const { return mHooks.sessionProps ? mHooks.sessionProps() : JgaSessionProps{}; }
    JgaAppHooks mHooks;
};

// One object for both faces: the toolkit's Destroy() of the window ends
// the application's handle with it.
class JgaMainFrame : public JelvanFrame, public JgaMainWindow {
public:
    JgaMainFrame(const std::string& statusText, const JgaAppHooks& hooks)
        : JelvanFrame("", statusText, wxPoint(100, 100), wxSize(170, 300),
                      std::make_shared<JgaFrameSession>(hooks), JgmProxyRequests::create()) {}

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
