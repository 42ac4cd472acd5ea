/*
 * Shows one machine's apps in a small borderless window and starts the one that is picked.
 * setBuddy stores both HITs and the app list and makes the rows; it has to run before the window
 * is shown. A pick stores the index, hides the window and posts evtRunApp to the window itself,
 * and OnRunApp then checks the stored values and passes them to mRequests. An ordinary close only
 * hides the window, so one object serves one buddy after another. Its size is kept in the
 * configuration.
 */
#include "JelvanSubFrame.h"

#include <wx/config.h>

#include "JelvanListCtrl.h"
#include "JelvanPanel.h"
#include "JelvanSkin.h"
#include "JgmConstants.h"
#include "JprLog.h"

namespace jelvan {

namespace {
const int kAppListId = 1;
const int kCloseId = 3;
// Queued to the window itself after a pick: the app starts once the
// selection event is over.
wxDEFINE_EVENT(evtRunApp, wxCommandEvent);
// Lets the log line in OnRunApp print a HIT that may be null.
std::string hitText(const JcsHitPtr& h) { return h ? to_string(*h) : std::string(); }
}  // namespace

JelvanSubFrame::JelvanSubFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                               const wxSize& size, JgmRequests::Ptr requests)
    : wxFrame(parent, id, title, pos, size, wxSIMPLE_BORDER | wxCLIP_CHILDREN | wxFRAME_FLOAT_ON_PARENT |
                                                wxFRAME_NO_TASKBAR,
              "frame"),
      mRequests(std::move(requests)) {
    mPanel = new JelvanSubPanel(this, wxID_ANY);
    mAppList = new JelvanListCtrl(mPanel, kAppListId, wxDefaultPosition, wxDefaultSize,
                                  wxLC_REPORT | wxLC_NO_HEADER | wxLC_SINGLE_SEL | wxBORDER_NONE);
    // Image handlers are shared by the whole program, so one is added only when none is registered
    // yet.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    const wxImage close = jelvanSkinImage("btn_close.png", JgmBuiltin::CloseButton, 11, 11);
    // The button takes the size of the image as loaded; 11 × 11 holds only for the built-in one.
    mClose = new wxBitmapButton(mPanel, kCloseId, wxBitmap(close), wxPoint(0, 0), close.GetSize(), wxBORDER_NONE,
                                wxDefaultValidator, "button");
    mClose->SetBitmapPressed(wxBitmap(jelvanSkinImage("btn_close_down.png", JgmBuiltin::CloseButtonDown, 11, 11)));
    const wxImage icon = jelvanSkinImage("appicon.png", JgmBuiltin::AppIcon, 24, 16);
    mImages.reset(new wxImageList(16, 16, true, 1));
    // The middle 16 columns of the 24-pixel icon.
    mImages->Add(jelvanCropToSquare(icon, 16, -4, 0));
    // SetImageList does not take ownership: mImages has to outlive its use by the list, which the
    // destructor sees to.
    mAppList->SetImageList(mImages.get(), wxIMAGE_LIST_SMALL);
    mAppList->InsertColumn(0, "Apps");
    mAppList->SetBackgroundColour(*wxWHITE);

    wxSize sz = GetSize();
    // Get(false) creates no configuration object. Without one, or without stored values, the size
    // given to the constructor stays.
    if (wxConfigBase* cfg = wxConfigBase::Get(false)) {
        sz.x = cfg->ReadLong(jgm::kCfgSubWidth, sz.x);
        sz.y = cfg->ReadLong(jgm::kCfgSubHeight, sz.y);
    }
    SetSize(sz);

    // Bound only now that the children exist, because OnSize leads to layoutChildren, which uses
    // the panel, the list and the button.
    Bind(wxEVT_SIZE, &JelvanSubFrame::OnSize, this);
    mAppList->Bind(wxEVT_LIST_ITEM_SELECTED, &JelvanSubFrame::OnItemSelected, this);
    mAppList->Bind(wxEVT_LIST_COL_BEGIN_DRAG, &JelvanSubFrame::OnColBeginDrag, this);
    // An empty handler without Skip: a right click on an app ends here.
    mAppList->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, [](wxListEvent&) {});
    mClose->Bind(wxEVT_BUTTON, &JelvanSubFrame::OnCloseButton, this);
    Bind(evtRunApp, &JelvanSubFrame::OnRunApp, this);
    Bind(wxEVT_CLOSE_WINDOW, &JelvanSubFrame::OnClose, this);
    Bind(wxEVT_CHAR_HOOK, &JelvanSubFrame::OnCharHook, this);
    layoutChildren();
}

void JelvanSubFrame::OnClose(wxCloseEvent& e) {
    // A window manager's close is the close box: hidden, not destroyed. Only
    // a forced close (the main window's exit) destroys it.
    if (e.CanVeto()) {
        e.Veto();
        Hide();
        return;
    }
    e.Skip();
}

// This event comes before the focused list sees the key. Keys other than Escape are skipped on, so
// the list can still be used from the keyboard.
void JelvanSubFrame::OnCharHook(wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_ESCAPE) {
        Hide();
        return;
    }
    e.Skip();
}

JelvanSubFrame::~JelvanSubFrame() {
    // The image list goes after the list that shows it.
    if (mAppList) mAppList->SetImageList(nullptr, wxIMAGE_LIST_SMALL);
}

void JelvanSubFrame::layoutChildren() {
    const wxSize c = GetClientSize();
    mPanel->SetSize(0, 0, c.x, c.y);
    const JgmRect in = jgmInnerRect(c.x, c.y, mPanel->borders());
    // A window smaller than its borders must not pass on a negative size, since wx gives -1 a
    // meaning of its own in SetSize and SetColumnWidth.
    mAppList->SetSize(in.x, in.y, std::max(0, in.w), std::max(0, in.h));
    if (mAppList->GetColumnCount() > 0) mAppList->SetColumnWidth(0, std::max(0, in.w));
    const wxSize b = mClose->GetBitmap().GetSize();
    const JgmRect cb = jgmCloseButtonRect(c.x, b.x, b.y);
    mClose->SetSize(cb.x, cb.y, cb.w, cb.h);
    if (wxConfigBase* cfg = wxConfigBase::Get(false)) {
        // The outer size is stored, because the constructor hands the stored values to SetSize,
        // which sets the outer size.
        const wxSize outer = GetSize();
        cfg->Write(jgm::kCfgSubWidth, static_cast<long>(outer.x));
        cfg->Write(jgm::kCfgSubHeight, static_cast<long>(outer.y));
    }
}

void JelvanSubFrame::OnSize(wxSizeEvent& e) {
    layoutChildren();
    e.Skip();
}

void JelvanSubFrame::setBuddy(const JcsHitPtr& buddyHIT, const JcsHitPtr& palHIT, const JcsAmigo::AppList& apps) {
    mBuddyHIT = buddyHIT;
    mPalHIT = palHIT;
    mApps = apps;
    mAppList->DeleteAllItems();
    long i = 0;
    for (const auto& app : mApps) {
        // A null app still gets a row, with empty text, so that rows and entries of mApps keep the
        // same numbering.
        const long row = mAppList->InsertItem(i, jelvanFromUtf8(app ? app->refNameStr() : std::string()), 0);
        // The row carries its index in mApps, which OnItemSelected reads back.
        if (row >= 0) mAppList->SetItemData(row, i);
        ++i;
    }
    mAppList->logRows("app");
}

void JelvanSubFrame::selectIndex(int index, long row) {
    mSelected = index;
    // With the right button down the index is remembered, but nothing is hidden or started.
    if (wxGetMouseState().RightIsDown()) return;
    Hide();
    // Clearing the selection lets a later pick of the same row raise a selection event again.
    if (row >= 0) mAppList->SetItemState(row, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    wxCommandEvent run(evtRunApp, 0);
    wxPostEvent(this, run);
}

void JelvanSubFrame::OnItemSelected(wxListEvent& e) {
    selectIndex(static_cast<int>(mAppList->GetItemData(e.GetIndex())), e.GetIndex());
}

void JelvanSubFrame::OnRunApp(wxCommandEvent&) {
    // The app runs only after the event queue comes round, so everything it needs is checked here
    // and not at the pick. Each failed check logs a warning and starts nothing.
    if (!mPalHIT) {
        JLOG_WARNING("Pal ID not found; application aborted (%d)", mSelected);
        return;
    }
    if (!mBuddyHIT) {
        JLOG_WARNING("Buddy ID not found; application aborted (%d)", mSelected);
        return;
    }
    // The cast covers negative indices as well: -1 becomes 4294967295, which is beyond the end of
    // the list.
    if (static_cast<unsigned>(mSelected) >= mApps.size()) {
        JLOG_WARNING("No App found at index %d (%d)", mSelected, static_cast<int>(mApps.size()));
        return;
    }
    auto it = mApps.begin();
    std::advance(it, mSelected);
    const JcsApp::Ptr app = *it;
    if (!app) {
        JLOG_WARNING("No App found at index %d (%d)", mSelected, static_cast<int>(mApps.size()));
        return;
    }
    // Without a request object the result is -1, which ends in the same warning as a failed start.
    const int r = mRequests ? mRequests->runApp(app->refAppTypeIdPtr(), mPalHIT, mBuddyHIT) : -1;
    if (r < 0) {
        JLOG_WARNING("cannot launch application for menu index '%d' (%d, %s, %s, %s)", mSelected, r,
                     app->refNameStr(), hitText(mPalHIT), hitText(mBuddyHIT));
    }
}

}  // namespace jelvan
