#include "JpgEvents.h"

#include <wx/weakref.h>

#include <new>

#include "JprLog.h"

namespace jelvan {

wxDEFINE_EVENT(JPG_EVT_PLUGIN, wxEvent);

namespace {

// The window is wx's: the last owner asks wx to destroy it, unless wx has
// already deleted it (its top-level windows go at the program's end).
JpgWindowPtr ownWindow(wxWindow* w) {
    auto alive = std::make_shared<wxWeakRef<wxWindow>>(w);
    return JpgWindowPtr(w, [alive](wxWindow*) {
        if (alive->get() != nullptr) alive->get()->Destroy();
    });
}

}  // namespace

JpgIncomingEvent::JpgIncomingEvent(const std::string& requester, const std::string& application,
                                   const std::shared_ptr<const JipHIT>& hit, const JpgAnswerCallbackPtr& callback)
    : mRequester(requester), mApplication(application), mHit(hit), mCallback(callback) {}

void JpgIncomingEvent::createWindow() {
    auto* dlg = new (std::nothrow) JelvanIncomingRequestDialog(nullptr, -1);
    if (dlg == nullptr) {
        JLOG_RETURN_ERROR("unable to create Chat Dialog Implementation");
        return;
    }
    mWindow = ownWindow(dlg);
    dlg->setRequest(mRequester, mApplication, mHit, mCallback);
}

void JpgIncomingEvent::showWindow(const JpgWindowPtr& window) {
    auto* dlg = dynamic_cast<JelvanIncomingRequestDialog*>(window.get());
    if (dlg == nullptr) return;
    // The handler keeps its first window for every event: each event puts
    // its own request into it, so the user never answers a later buddy's
    // request under an earlier buddy's name.
    dlg->setRequest(mRequester, mApplication, mHit, mCallback);
    dlg->Centre(wxBOTH);
    dlg->Raise();
    dlg->Show();
    dlg->SetFocus();
}

JpgEvtHandler::JpgEvtHandler() {
    Bind(JPG_EVT_PLUGIN, &JpgEvtHandler::onPluginEvent, this, wxID_ANY);
}

std::shared_ptr<JpgEvtHandler> JpgEvtHandler::create() {
    std::shared_ptr<JpgEvtHandler> h(new (std::nothrow) JpgEvtHandler());
    if (!h) JLOG_RETURN_ERROR("out of memory");
    return h;
}

void JpgEvtHandler::onPluginEvent(wxEvent& event) {
    auto* e = dynamic_cast<JpgEventIface*>(&event);
    if (e == nullptr) return;
    if (!mWindow) {
        e->createWindow();
        mWindow = e->getWindowPtr();
        if (!mWindow) {
            JLOG_RETURN_ERROR("unable to create window Implementation");
            return;
        }
    }
    e->showWindow(mWindow);
}

}  // namespace jelvan
