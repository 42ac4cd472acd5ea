/*
 * Builds the main window, keeps its layout and stored position current, and carries out its part
 * of the exit. Texts and requests to show something are posted as events and handled on a later
 * turn of the event loop, not inside the posting call. User attempts to close go to the session as
 * an exit request; the window itself stays until the exit proceeds. For that, startExit comes
 * first and finishExit second, with the event loop running between them if the closing text is to
 * appear. Size and position go to the shared wxConfig object for as long as one is set.
 */
#include "JelvanFrame.h"

#include <wx/config.h>
#include <wx/display.h>

#include "JelvanListCtrl.h"
#include "JelvanPanel.h"
#include "JelvanSkin.h"
#include "JelvanSubFrame.h"
#include "JelvanSystemTray.h"
#include "JgdMsgDlg.h"
#include "JgmConstants.h"
#include "JgmGeometry.h"
#include "JprLog.h"

namespace jelvan {

// The header only declares these event types; each needs exactly one definition in the program.
wxDEFINE_EVENT(evtStatusText, wxCommandEvent);
wxDEFINE_EVENT(evtMessageBox, wxCommandEvent);
wxDEFINE_EVENT(evtShowProperties, wxCommandEvent);
wxDEFINE_EVENT(evtShowBuddyServices, wxCommandEvent);

using namespace jgm;

// Creates all children first, then restores the geometry, then binds the handlers. layoutChildren
// uses the menu button and the list without a null check, so the size handler must not be bound
// before they exist.
JelvanFrame::JelvanFrame(const wxString& title, const std::string& statusText, const wxPoint& pos,
                         const wxSize& size, JgmSession::Ptr session, JgmRequests::Ptr requests)
    : wxFrame(nullptr, wxID_ANY, title, pos, size,
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLOSE_BOX | wxCLIP_CHILDREN |
                  wxBORDER_NONE,
              "frame"),
      mSession(std::move(session)),
      mRequests(std::move(requests)) {
    mTray.reset(new JelvanSystemTray(this));
    mPanel = new JelvanPanel(this, wxID_ANY);
    mList = new JelvanListCtrl(mPanel, 0, wxDefaultPosition, wxDefaultSize,
                               wxLC_REPORT | wxLC_NO_HEADER | wxLC_SINGLE_SEL | wxBORDER_NONE | wxVSCROLL,
                               [this] {
                                   // Read from the session at each call, so the list sees the
                                   // current login and not a copy from construction. Without a
                                   // session the fields stay at their defaults.
                                   JgmSelf me;
                                   if (mSession) {
                                       me.user = mSession->getUsernameStr();
                                       me.location = mSession->getLocationStr();
                                       me.domain = mSession->getDomainStr();
                                   }
                                   return me;
                               });
    // The images are the 16 × 16 crops of the 20 × 16 pictures: GTK's image
    // list takes only images of its own size.
    mImages.reset(new wxImageList(16, 16, true, 1));
    mMainMenu.reset(new wxMenu);
    mBuddyMenu.reset(new wxMenu);
    mMachineMenu.reset(new wxMenu);
    mSubFrame = new JelvanSubFrame(this, wxID_ANY, "Applications", wxPoint(100, 100), wxSize(kSubFrameW, kSubFrameH),
                                   mRequests);
    mProgMgr = JgdProgDlgMgr::create(this, mRequests);

    SetTitle(mSession ? jelvanFromUtf8(mSession->getUsernameStr()) : wxString());
    SetIcon(wxIcon([] {
        wxIcon i;
        i.CopyFromBitmap(jelvanAppIconBitmap());
        return i;
    }()));
    // Only queued here. The handler is bound further down, which is in time because the event is
    // not dispatched before control returns to the event loop.
    postStatusText(statusText.empty() ? std::string(kInitialStatus) : statusText);

    mCloseButton = makeButton(ID_BTN_CLOSE, "btn_close.png", "btn_close_down.png",
                              static_cast<int>(JgmBuiltin::CloseButton), 11, 11);
    mCloseButton->Hide();
    mCloseButton->Disable();
    mMinimizeButton = makeButton(ID_BTN_MINIMIZE, "btn_minimize.png", "btn_minimize_down.png",
                                 static_cast<int>(JgmBuiltin::MinimizeButton), 11, 11);
    mMinimizeButton->Hide();
    mMinimizeButton->Disable();
    mMenuButton = makeButton(ID_BTN_MENU, "btn_menu.png", "btn_menu_down.png", static_cast<int>(JgmBuiltin::MenuButton),
                             78, 15);

    struct ListImage {
        const char* file;
        JgmBuiltin kind;
        int dx, dy;
    };
    const ListImage images[] = {{"online.png", JgmBuiltin::Online, -3, -1},
                                {"offline.png", JgmBuiltin::Offline, -3, -1},
                                {"pending.png", JgmBuiltin::Pending, -3, -1},
                                {"line.png", JgmBuiltin::Line, -4, 0}};
    for (const auto& li : images) {
        mImages->Add(jelvanCropToSquare(jelvanSkinImage(li.file, li.kind, 20, 16), 16, li.dx, li.dy));
    }
    // SetImageList leaves ownership with the frame, unlike AssignImageList, so the destructor has
    // to detach the list again.
    mList->SetImageList(mImages.get(), wxIMAGE_LIST_SMALL);
    mList->SetBackgroundStyle(wxBG_STYLE_COLOUR);
    mList->SetBackgroundColour(*wxWHITE);
    mList->InsertColumn(0, "");

    mMainMenu->Append(ID_ADD_BUDDY, "Add a &Buddy", "");
    mMainMenu->Append(ID_BUDDY_SERVICES, "&Buddy Services", "");
    mMainMenu->Append(ID_PROPERTIES, "&Properties", "");
    mMainMenu->AppendSeparator();
    mMainMenu->Append(ID_ABOUT, "&About Qubrix", "");
    mBuddyMenu->Append(ID_REMOVE_BUDDY, "&Remove Buddy", "");
    mMachineMenu->Append(ID_COPY_IP, "&Copy IP Address", "");

    mSubFrame->Hide();

    int x = pos.x, y = pos.y, w = size.x, h = size.y;
    // Get(false) does not create a config object on demand. Without one the caller's position and
    // size stand; with one, each missing key falls back to the caller's value.
    if (wxConfigBase* cfg = wxConfigBase::Get(false)) {
        x = cfg->ReadLong(kCfgX, pos.x);
        y = cfg->ReadLong(kCfgY, pos.y);
        w = cfg->ReadLong(kCfgWidth, size.x);
        h = cfg->ReadLong(kCfgHeight, size.y);
    }
    const wxRect disp = wxDisplay(0u).GetGeometry();
    // Only the position is passed through jgmStoredCoord, with the extent of display 0; width and
    // height are used as read.
    x = jgmStoredCoord(x, disp.GetWidth(), pos.x);
    y = jgmStoredCoord(y, disp.GetHeight(), pos.y);
    SetSize(x, y, w, h);

    Bind(wxEVT_SIZE, &JelvanFrame::OnSize, this);
    Bind(wxEVT_MOVE, &JelvanFrame::OnMove, this);
    Bind(wxEVT_MENU, &JelvanFrame::OnAbout, this, ID_ABOUT);
    Bind(wxEVT_MENU, &JelvanFrame::OnProperties, this, ID_PROPERTIES);
    Bind(wxEVT_MENU, &JelvanFrame::OnBuddyServices, this, ID_BUDDY_SERVICES);
    Bind(wxEVT_MENU, &JelvanFrame::OnAddBuddy, this, ID_ADD_BUDDY);
    Bind(wxEVT_MENU, &JelvanFrame::OnReservedCommand, this, ID_RESERVED);
    Bind(wxEVT_MENU, &JelvanFrame::OnCopyIPAddress, this, ID_COPY_IP);
    Bind(wxEVT_MENU, &JelvanFrame::OnRemoveBuddy, this, ID_REMOVE_BUDDY);
    // The 0 is the list control's window id, given when it was created above, and not a wildcard.
    // The list's events travel up through the panel to this frame.
    Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &JelvanFrame::OnItemRightClick, this, 0);
    Bind(wxEVT_LIST_ITEM_SELECTED, &JelvanFrame::OnItemSelected, this, 0);
    Bind(wxEVT_LIST_ITEM_DESELECTED, &JelvanFrame::OnItemDeselected, this, 0);
    Bind(wxEVT_LIST_COL_BEGIN_DRAG, &JelvanFrame::OnColBeginDrag, this, 0);
    Bind(wxEVT_BUTTON, &JelvanFrame::OnCloseButton, this, ID_BTN_CLOSE);
    Bind(wxEVT_BUTTON, &JelvanFrame::OnMinimizeButton, this, ID_BTN_MINIMIZE);
    Bind(wxEVT_BUTTON, &JelvanFrame::OnMenuButton, this, ID_BTN_MENU);
    Bind(wxEVT_CLOSE_WINDOW, &JelvanFrame::OnClose, this);
    Bind(wxEVT_ICONIZE, &JelvanFrame::OnIconize, this);
    Bind(evtStatusText, &JelvanFrame::OnStatusText, this);
    Bind(evtMessageBox, &JelvanFrame::OnMessageBox, this);
    // The posted events share their handlers with the menu commands, so both ways of asking open
    // the same thing.
    Bind(evtShowProperties, &JelvanFrame::OnProperties, this);
    Bind(evtShowBuddyServices, &JelvanFrame::OnBuddyServices, this);

    mTray->install();
    // The SetSize above ran before the size handler was bound, so the first layout is done
    // explicitly.
    layoutChildren();
}

JelvanFrame::~JelvanFrame() {
    // Reverse order of the fields, before the base frame goes: the request
    // dialogs and progress windows are closed while their parent still stands.
    mProgMgr.reset();
    mNewPalDlgs.clear();
    // The frame's members go before the base class deletes the child windows. Without this the
    // list would still point at an image list already freed with mImages.
    if (mList) mList->SetImageList(nullptr, wxIMAGE_LIST_SMALL);
    if (mTray) mTray->RemoveIcon();
}

// Makes a button sized to its normal picture. The pressed picture's built-in kind is taken as
// kindUp + 1, so in JgmBuiltin each pressed kind must directly follow its normal one. The panel is
// the parent and owns the result.
wxBitmapButton* JelvanFrame::makeButton(int id, const char* file, const char* downFile, int kindUp, int w, int h) {
    const JgmBuiltin up = static_cast<JgmBuiltin>(kindUp);
    const JgmBuiltin down = static_cast<JgmBuiltin>(kindUp + 1);
    const wxImage normal = jelvanSkinImage(file, up, w, h);
    // Borderless: the skin's picture is the whole button, as GTK would
    // otherwise draw its own frame around it.
    auto* b = new wxBitmapButton(mPanel, id, wxBitmap(normal), wxPoint(0, 0), normal.GetSize(), wxBORDER_NONE,
                                 wxDefaultValidator, "button");
    b->SetBitmapPressed(wxBitmap(jelvanSkinImage(downFile, down, w, h)));
    return b;
}

void JelvanFrame::layoutChildren() {
    // Resizing the children can lead back here through a size event; the flag ends such a nested
    // call at once.
    if (!mPanel || mLayingOut) return;
    mLayingOut = true;
    const wxSize c = GetClientSize();
    mPanel->SetSize(0, 0, c.x, c.y);
    const wxSize b = mMenuButton->GetSize();
    const JgmRect mb = jgmMenuButtonRect(c.x, c.y, b.x, b.y);
    mMenuButton->SetSize(mb.x, mb.y, mb.w, mb.h);
    const JgmRect in = jgmInnerRect(c.x, c.y, mPanel->borders());
    // A client area smaller than the panel's borders can give a negative inner size. An inner
    // width of -4, for example, becomes 0 for both the list and its one column.
    mList->SetSize(in.x, in.y, std::max(0, in.w), std::max(0, in.h));
    mList->SetColumnWidth(0, std::max(0, in.w));
    if (wxConfigBase* cfg = wxConfigBase::Get(false)) {
        // The outer size is stored, not the client size, because the constructor hands it back to
        // SetSize, which takes the outer size. Storing the client size would shrink a decorated
        // window at each start.
        const wxSize outer = GetSize();
        cfg->Write(kCfgWidth, static_cast<long>(outer.x));
        cfg->Write(kCfgHeight, static_cast<long>(outer.y));
    }
    mLayingOut = false;
}

void JelvanFrame::OnSize(wxSizeEvent& e) {
    layoutChildren();
    e.Skip();
}

void JelvanFrame::OnMove(wxMoveEvent& e) {
    const wxPoint p = GetPosition();
    // Keeps the applications window at a fixed offset from the frame. With the frame at (100, 120)
    // and an offset of (20, 30) it goes to (120, 150). The weak reference is null once that window
    // is gone.
    if (mSubFrame) mSubFrame->Move(p.x + mSubDx, p.y + mSubDy);
    if (wxConfigBase* cfg = wxConfigBase::Get(false)) {
        cfg->Write(kCfgX, static_cast<long>(p.x));
        cfg->Write(kCfgY, static_cast<long>(p.y));
    }
    e.Skip();
}

namespace {
// wxQueueEvent takes ownership of a heap event, so the local one is cloned. The clone carries its
// own text, and the caller's string may go as soon as this returns.
void queueText(wxEvtHandler* h, const wxEventTypeTag<wxCommandEvent>& type, const std::string& text, int value) {
    wxCommandEvent ev(type, 0);
    ev.SetString(jelvanFromUtf8(text));
    ev.SetInt(value);
    wxQueueEvent(h, ev.Clone());
}
}  // namespace

int JelvanFrame::postStatusText(const std::string& utf8) {
    queueText(GetEventHandler(), evtStatusText, utf8, 0);
    return 0;
}

// Returns before the box appears, so the caller does not wait for the user to press OK.
int JelvanFrame::postMessageBox(const std::string& utf8) {
    queueText(GetEventHandler(), evtMessageBox, utf8, 1);
    return 0;
}

int JelvanFrame::postShowProperties() {
    queueText(GetEventHandler(), evtShowProperties, std::string(), 0);
    return 0;
}

int JelvanFrame::postShowBuddyServices() {
    queueText(GetEventHandler(), evtShowBuddyServices, std::string(), 0);
    return 0;
}

void JelvanFrame::OnStatusText(wxCommandEvent& e) { mPanel->setText(jelvanToUtf8(e.GetString())); }

void JelvanFrame::OnMessageBox(wxCommandEvent& e) {
    JgdMsgDlg box(this, jelvanToUtf8(e.GetString()), "Qubrix", wxOK);
    box.showModal();
}

// The closing text is only queued, so it shows once the event loop runs again. The tray icon goes
// at once, and from then on the window cannot be called back through it.
int JelvanFrame::startExit() {
    JLOG_DEBUG("start exiting Frame...");
    postStatusText(kClosingStatus);
    if (mTray) mTray->RemoveIcon();
    return 0;
}

int JelvanFrame::finishExit() {
    JLOG_DEBUG("finish exiting from Frame...");
    if (mSubFrame) {
        // Close(true) cannot be vetoed. The reference is cleared by hand because a top-level
        // window may live on until idle time, and OnMove or hideApps must not touch it meanwhile.
        mSubFrame->Close(true);
        mSubFrame = nullptr;
    }
    // Written out now, not at some later destruction.
    delete wxConfigBase::Set(nullptr);
    return 0;
}

void JelvanFrame::hideApps() {
    if (mSubFrame) mSubFrame->Hide();
}

// Undoes each way the window can be out of sight: hidden by the minimise handler, or iconised. It
// also drops a maximised state before taking the focus and coming to the front.
void JelvanFrame::showFromTray() {
    Show(true);
    Maximize(false);
    Iconize(false);
    SetFocus();
    Raise();
}

// Only passes the wish to the session and destroys nothing here. Without a session it does
// nothing.
void JelvanFrame::requestExit() {
    if (mSession) mSession->requestExit();
}

void JelvanFrame::OnCloseButton(wxCommandEvent&) { requestExit(); }

void JelvanFrame::OnMinimizeButton(wxCommandEvent&) {
    hideApps();
    Iconize(true);
    // Without a tray icon a hidden window could not be brought back: it
    // stays iconised in the task list instead.
    if (mTray && mTray->isInstalled()) Hide();
}

void JelvanFrame::OnMenuButton(wxCommandEvent& e) {
    hideApps();
    // PopupMenu returns when the menu has closed and does not take ownership, so the same menu
    // object serves each click.
    PopupMenu(mMainMenu.get());
    e.Skip();
}

// Any close asks for the exit. One that can be vetoed is refused, so the window stays up for the
// exit steps; a forced close goes on to the default handling, which destroys the frame.
void JelvanFrame::OnClose(wxCloseEvent& e) {
    requestExit();
    if (e.CanVeto()) {
        e.Veto();
    } else {
        e.Skip();
    }
}

void JelvanFrame::OnIconize(wxIconizeEvent& e) {
    // Covers minimising by the window manager as well as by the button. Restoring the frame does
    // not bring the applications window back.
    if (e.IsIconized()) hideApps();
    e.Skip();
}

// A free function with no parent window, so it works before a JelvanFrame exists or after it has
// gone.
void jelvanShowFatal(const std::string& message) {
    JgdMsgDlg box(nullptr, message, "Qubrix - Exit Now", wxOK);
    box.showModal();
}

}  // namespace jelvan
