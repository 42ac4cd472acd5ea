#pragma once
// The one face of the main window that the application uses. The main
// window (the buddy list, its commands and the tray icon) is built apart
// from the application (qbxmainwin); JgaMainFrame.cpp makes it and answers
// this interface over it.
//
// All calls run on the GUI thread. The toolkit owns the window: the
// application ends it with finishExit() and then window()->Destroy().
#include <functional>
#include <memory>
#include <string>

#include "JcsMsgs.h"
#include "JuiOrder.h"

class wxWindow;

namespace jelvan {

class JgaMainWindow {
public:
    virtual ~JgaMainWindow();
    // The top-level window: shown, raised and focused by the application,
    // parent of the exit question.
    virtual wxWindow* window() = 0;
    // A new buddy list (shared, immutable).
    virtual void updateBuddyList(const std::shared_ptr<const JcsAmigoList>& list) = 0;
    // User events and app-service progress once the main window exists.
    virtual void handleOrder(const JuiOrder::Ptr& order) = 0;
    // The exit began: "closing ..." and the tray icon removed.
    virtual void startExit() = 0;
    virtual void postStatusText(const std::string& text) = 0;
    // The final exit: close the sub-windows, write and drop the settings.
    virtual void finishExit() = 0;
    // The tray's "&Properties" and "&Buddy Services": queue the main
    // window's own event that opens the dialog from the event loop.
    virtual void postShowProperties() = 0;
    virtual void postShowBuddyServices() = 0;
};

// The session as the application holds it (JelvanGUI's locked getters).
struct JgaSessionProps {
    std::string domain, user, location, fingerprint, machineId, vips;
    bool loggedIn = false;
};

// What the main window may ask of the application; the main window never
// includes the application.
struct JgaAppHooks {
    // JelvanGUI::requestExit(ask): the close button and "Exit".
    std::function<int(bool)> requestExit;
    // A consistent copy of the session's properties, from any thread.
    std::function<JgaSessionProps()> sessionProps;
    // The tray's requests (JelvanGUI::openProperties, openBuddyServices).
    std::function<void()> openProperties;
    std::function<void()> openBuddyServices;
};

// The main window after the first log-in: the initial status text (the own
// VIPs), position (100, 100), size 170 x 300. Null when none could be made.
JgaMainWindow* jgaCreateMainWindow(const std::string& statusText, const JgaAppHooks& hooks);

}  // namespace jelvan
