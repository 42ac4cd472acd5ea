#pragma once
// The GUI's main window: the buddy list on a skinned panel, a caption near
// the bottom edge and a menu button below the list. It owns the
// applications window, the tray icon, one new-buddy-request dialog per
// waiting request and the app-service progress windows. The GUI application
// makes one after the first login and hands it the buddy lists and the
// orders of commands 4 and 5. Everything runs on the GUI main thread;
// requests to the back end only queue (JgmRequests).
//
// Map: JelvanFrame.cpp construction, layout, queued events, exit steps;
// JelvanFrame_cmds.cpp the menu commands, the list's events and the orders.
#include <map>
#include <memory>
#include <string>

#include <wx/bmpbuttn.h>
#include <wx/frame.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/weakref.h>

#include "AppProgressDialog.h"
#include "JcsAmigo.h"
#include "JelvanSubFrame.h"
#include "JgmGeometry.h"
#include "JgmRequests.h"
#include "JuiOrder.h"
#include "NewPALDialog.h"

namespace jelvan {

class JelvanListCtrl;
class JelvanPanel;
class JelvanSystemTray;

wxDECLARE_EVENT(evtStatusText, wxCommandEvent);
wxDECLARE_EVENT(evtMessageBox, wxCommandEvent);
wxDECLARE_EVENT(evtShowProperties, wxCommandEvent);
wxDECLARE_EVENT(evtShowBuddyServices, wxCommandEvent);

class JelvanFrame : public wxFrame {
public:
    // The GUI passes an empty title, the login's status text, (100, 100) and 170 × 300.
    JelvanFrame(const wxString& title, const std::string& statusText, const wxPoint& pos, const wxSize& size,
                JgmSession::Ptr session, JgmRequests::Ptr requests);
    ~JelvanFrame() override;

    void layoutChildren();
    int postStatusText(const std::string& utf8);
    int postMessageBox(const std::string& utf8);
    int postShowProperties();
    int postShowBuddyServices();

    // Back-end orders handed on by the GUI application.
    void updateBuddyList(const std::shared_ptr<const JcsAmigoList>& list);
    int handleOrder(const JuiOrder::Ptr& order);
    void showAddBuddyDialog();

    // The window's steps of the GUI exit.
    int startExit();
    int finishExit();

    // The tray's "Show Buddy List": back in front with the focus.
    void showFromTray();
    void requestExit();

    // For the tests and the program.
    JelvanListCtrl* listCtrl() const { return mList; }
    JelvanSubFrame* subFrame() const { return mSubFrame; }
    JelvanPanel* panel() const { return mPanel; }
    wxBitmapButton* menuButton() const { return mMenuButton; }
    JelvanSystemTray* tray() const { return mTray.get(); }
    const JgdProgDlgMgr::Ptr& progMgr() const { return mProgMgr; }
    const std::map<std::string, JelvanNewPALDialog::Ptr>& requestDialogs() const { return mNewPalDlgs; }
    int getSelectedRow() const { return mSelectedRow; }
    // Copy IP of a row, as the machine menu does for the selected row.
    bool copyIpOfRow(int row);

private:
    void OnSize(wxSizeEvent& e);
    void OnMove(wxMoveEvent& e);
    void OnAbout(wxCommandEvent& e);
    void OnProperties(wxCommandEvent& e);
    void OnBuddyServices(wxCommandEvent& e);
    void OnAddBuddy(wxCommandEvent& e);
    void OnReservedCommand(wxCommandEvent& e);
    void OnCopyIPAddress(wxCommandEvent& e);
    void OnRemoveBuddy(wxCommandEvent& e);
    void OnItemRightClick(wxListEvent& e);
    void OnItemSelected(wxListEvent& e);
    void OnItemDeselected(wxListEvent& e);
    void OnColBeginDrag(wxListEvent& e) { e.Veto(); }
    void OnCloseButton(wxCommandEvent& e);
    void OnMinimizeButton(wxCommandEvent& e);
    void OnMenuButton(wxCommandEvent& e);
    void OnClose(wxCloseEvent& e);
    void OnIconize(wxIconizeEvent& e);
    void OnStatusText(wxCommandEvent& e);
    void OnMessageBox(wxCommandEvent& e);
    void hideApps();
    wxBitmapButton* makeButton(int id, const char* file, const char* downFile, int kindUp, int w, int h);
    // Where a new request's dialog shows: beside those on screen.
    wxPoint placeForRequest() const;

    JgmSession::Ptr mSession;
    JgmRequests::Ptr mRequests;
    std::unique_ptr<JelvanSystemTray> mTray;
    JelvanPanel* mPanel = nullptr;
    wxBitmapButton* mCloseButton = nullptr;
    wxBitmapButton* mMinimizeButton = nullptr;
    wxBitmapButton* mMenuButton = nullptr;
    JelvanListCtrl* mList = nullptr;
    std::unique_ptr<wxImageList> mImages;
    std::unique_ptr<wxMenu> mMainMenu;
    std::unique_ptr<wxMenu> mBuddyMenu;
    std::unique_ptr<wxMenu> mMachineMenu;
    // Cleared by the toolkit should the window ever be destroyed under us.
    wxWeakRef<JelvanSubFrame> mSubFrame;
    // One open dialog per requesting user, by name.
    std::map<std::string, JelvanNewPALDialog::Ptr> mNewPalDlgs;
    // Where each of them was put on the screen.
    std::map<std::string, JgmRect> mNewPalPlaces;
    JgdProgDlgMgr::Ptr mProgMgr;
    int mSelectedRow = 0;
    int mSubDx = 0, mSubDy = 0;
    bool mLayingOut = false;
};

// CMD_FATAL's box: no parent, "Qubrix - Exit Now", OK; returns once closed.
void jelvanShowFatal(const std::string& message);

}  // namespace jelvan
