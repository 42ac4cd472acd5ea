/*
 * Puts the program's icon in the tray and turns menu picks and a double click into calls on the
 * main frame. The constructor binds the handlers, install() sets the icon, and CreatePopupMenu()
 * supplies entries whose ids match those bindings. The frame pointer is borrowed, and each handler
 * checks it for null first.
 */
#include "JelvanSystemTray.h"

#include <wx/menu.h>

#include "JelvanFrame.h"
#include "JelvanSkin.h"

namespace jelvan {

JelvanSystemTray::JelvanSystemTray(JelvanFrame* frame) : mFrame(frame) {
    Bind(wxEVT_TASKBAR_LEFT_DCLICK, &JelvanSystemTray::OnLeftDoubleClick, this);
    Bind(wxEVT_MENU, &JelvanSystemTray::OnMenuShow, this, ID_SHOW);
    Bind(wxEVT_MENU, &JelvanSystemTray::OnMenuProperties, this, ID_PROPERTIES);
    Bind(wxEVT_MENU, &JelvanSystemTray::OnMenuBuddyServices, this, ID_BUDDY_SERVICES);
    Bind(wxEVT_MENU, &JelvanSystemTray::OnMenuExit, this, ID_EXIT);
}

bool JelvanSystemTray::install() {
    // Without a tray nothing is set, and the false tells the caller so.
    if (!wxTaskBarIcon::IsAvailable()) return false;
    wxIcon icon;
    icon.CopyFromBitmap(jelvanAppIconBitmap());
    return SetIcon(wxBitmapBundle(icon), "Qubrix");
}

// The toolkit deletes the returned menu after showing it, so every call must build a new one on
// the heap.
wxMenu* JelvanSystemTray::CreatePopupMenu() {
    auto* menu = new wxMenu;
    menu->Append(ID_SHOW, "&Show Buddy List", "");
    menu->Append(ID_PROPERTIES, "&Properties", "");
    menu->Append(ID_BUDDY_SERVICES, "&Buddy Services", "");
    menu->Append(ID_EXIT, "E&xit", "");
    return menu;
}

void JelvanSystemTray::OnMenuShow(wxCommandEvent&) {
    if (mFrame) mFrame->showFromTray();
}
void JelvanSystemTray::OnMenuProperties(wxCommandEvent&) {
    if (mFrame) mFrame->postShowProperties();
}
void JelvanSystemTray::OnMenuBuddyServices(wxCommandEvent&) {
    if (mFrame) mFrame->postShowBuddyServices();
}
void JelvanSystemTray::OnMenuExit(wxCommandEvent&) {
    if (mFrame) mFrame->requestExit();
}
void JelvanSystemTray::OnLeftDoubleClick(wxTaskBarIconEvent&) {
    if (mFrame) mFrame->showFromTray();
}

}  // namespace jelvan
