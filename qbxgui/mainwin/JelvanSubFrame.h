#pragma once
// The applications window: a borderless window over the main window that
// lists the app services of one buddy machine; picking one hides the window
// and asks the back end to run that app with the buddy. Its close box,
// Escape and a window manager's close all hide it: the main window keeps
// it for the next machine row.
#include <memory>
#include <string>

#include <wx/bmpbuttn.h>
#include <wx/frame.h>
#include <wx/imaglist.h>

#include "JcsAmigo.h"
#include "JgmRequests.h"

namespace jelvan {

class JelvanListCtrl;
class JelvanSubPanel;

class JelvanSubFrame : public wxFrame {
public:
    JelvanSubFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                   JgmRequests::Ptr requests);
    ~JelvanSubFrame() override;

    void setBuddy(const JcsHitPtr& buddyHIT, const JcsHitPtr& palHIT, const JcsAmigo::AppList& apps);
    void layoutChildren();

    // For the tests.
    JelvanListCtrl* appList() const { return mAppList; }
    int getSelectedIndex() const { return mSelected; }

private:
    void OnSize(wxSizeEvent& e);
    void OnItemSelected(wxListEvent& e);
    void OnRunApp(wxCommandEvent& e);
    void OnColBeginDrag(wxListEvent& e) { e.Veto(); }
    void OnCloseButton(wxCommandEvent&) { Hide(); }
    void OnClose(wxCloseEvent& e);
    void OnCharHook(wxKeyEvent& e);
    void selectIndex(int index, long row);

    JelvanSubPanel* mPanel;
    wxBitmapButton* mClose;
    JelvanListCtrl* mAppList;
    std::unique_ptr<wxImageList> mImages;
    int mSelected = 0;
    JcsHitPtr mBuddyHIT;
    JcsHitPtr mPalHIT;
    JcsAmigo::AppList mApps;
    JgmRequests::Ptr mRequests;
};

}  // namespace jelvan
