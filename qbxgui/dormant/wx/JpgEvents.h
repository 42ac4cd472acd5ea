#pragma once
// The GUI's plug-in events: an event that makes its window once and shows
// it (JpgEventIface), the incoming-request event whose window is the
// incoming-request dialog (JpgIncomingEvent), and the handler that keeps the
// first window and shows it for every event (JpgEvtHandler). Nothing in the
// program sends these events yet.
#include <wx/event.h>
#include <wx/window.h>

#include <memory>
#include <string>

#include "JelvanIncomingRequestDialog.h"

namespace jelvan {

// The plug-in event type, made once at program start.
wxDECLARE_EVENT(JPG_EVT_PLUGIN, wxEvent);

// Windows of plug-in events are top-level windows that wx deletes with
// Destroy(): the shared pointer's deleter asks for that.
using JpgWindowPtr = std::shared_ptr<wxWindow>;

class JpgEventIface : public wxEvent {
public:
    JpgEventIface() : wxEvent(0, JPG_EVT_PLUGIN) {}
    virtual void createWindow() = 0;
    virtual void showWindow(const JpgWindowPtr& window) = 0;
    virtual JpgWindowPtr getWindowPtr() = 0;
};

class JpgIncomingEvent : public JpgEventIface {
public:
    JpgIncomingEvent(const std::string& requester, const std::string& application,
                     const std::shared_ptr<const JipHIT>& hit, const JpgAnswerCallbackPtr& callback);

    wxEvent* Clone() const override { return new JpgIncomingEvent(*this); }
    void createWindow() override;
    void showWindow(const JpgWindowPtr& window) override;
    JpgWindowPtr getWindowPtr() override { return mWindow; }

private:
    std::string mRequester;
    std::string mApplication;
    std::shared_ptr<const JipHIT> mHit;
    JpgAnswerCallbackPtr mCallback;
    JpgWindowPtr mWindow;
};

class JpgEvtHandler : public wxEvtHandler {
public:
    static std::shared_ptr<JpgEvtHandler> create();

    JpgEvtHandler(const JpgEvtHandler&) = delete;
    JpgEvtHandler& operator=(const JpgEvtHandler&) = delete;

    void onPluginEvent(wxEvent& event);
    const JpgWindowPtr& window() const { return mWindow; }

private:
    JpgEvtHandler();
    JpgWindowPtr mWindow;
};

}  // namespace jelvan
