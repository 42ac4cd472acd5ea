#pragma once
// The tray icon and its menu: show the buddy list, properties, buddy
// services, exit. GTK needs an image, so the icon carries the program's
// own; where the desktop has no tray (Xvfb, many Wayland desktops) there is
// no icon, and the main window never hides itself away (JelvanFrame keeps it
// iconised in the task list instead).
#include <wx/taskbar.h>

namespace jelvan {

class JelvanFrame;

class JelvanSystemTray : public wxTaskBarIcon {
public:
    enum MenuId : int { ID_SHOW = 0, ID_PROPERTIES = 1, ID_BUDDY_SERVICES = 2, ID_EXIT = 3 };

    explicit JelvanSystemTray(JelvanFrame* frame);
    // Puts the icon in the tray when the desktop has one; whether it did.
    bool install();
    bool isInstalled() const { return IsIconInstalled(); }

    wxMenu* CreatePopupMenu() override;

    void OnMenuShow(wxCommandEvent&);
    void OnMenuProperties(wxCommandEvent&);
    void OnMenuBuddyServices(wxCommandEvent&);
    void OnMenuExit(wxCommandEvent&);
    void OnLeftDoubleClick(wxTaskBarIconEvent&);

private:
    JelvanFrame* mFrame;
};

}  // namespace jelvan
