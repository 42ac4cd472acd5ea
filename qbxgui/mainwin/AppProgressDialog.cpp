/*
 * Shows app-service progress windows and carries their Cancel back to the requests. Progress
 * enters through JgdProgDlgMgr::updateProgress and goes to the tracker, which makes windows with
 * the factory set up in create() and reaches them as JgmProgView. Cancel runs the other way, from
 * the window to removeCancelledDlg to the tracker, and ends in close(), which hides the window and
 * schedules its destruction. A window holds its manager weakly, so it can outlive it and then
 * closes itself.
 */
#include "AppProgressDialog.h"

#include <wx/intl.h>
#include <wx/sizer.h>

#include "JelvanSkin.h"
#include "JprLog.h"

namespace jelvan {

namespace {
// The buttons are bound on the button objects, not by id on a shared parent, so several progress
// windows can use the same ids at once.
const int kGaugeId = 1000;
const int kCancelId = 1001;
const int kUpdateId = 1002;
}  // namespace

// Lays out four rows in a vertical sizer: title, message, gauge beside Cancel, and UPDATE. The
// texts and the gauge value are starting values that updateDialog replaces.
AppProgressDialog::AppProgressDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                     const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style, "frame") {
    auto* box = new wxBoxSizer(wxVERTICAL);
    auto* row1 = new wxBoxSizer(wxHORIZONTAL);
    mTitleLabel = new wxStaticText(this, wxID_ANY, _("Outgoing Request for Proxy Browsing Service:"),
                                   wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    mTitleLabel->SetFont(wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL,
                                wxFONTWEIGHT_NORMAL));
    row1->Add(mTitleLabel, 1, wxEXPAND | wxALL, 8);
    box->Add(row1, 0, wxEXPAND | wxALL, 5);
    auto* row2 = new wxBoxSizer(wxHORIZONTAL);
    mMessageLabel = new wxStaticText(this, wxID_ANY, "...", wxDefaultPosition, wxDefaultSize, 0);
    mMessageLabel->SetFont(wxFont(12, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_ITALIC, wxFONTWEIGHT_LIGHT));
    mMessageLabel->SetMinSize(wxSize(-1, 36));
    row2->Add(mMessageLabel, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    box->Add(row2, 0, wxEXPAND | wxALL, 5);
    auto* grid = new wxFlexGridSizer(1, 2, 0, 0);
    grid->AddGrowableCol(0);
    grid->AddGrowableCol(1);
    grid->AddGrowableRow(0);
    grid->SetFlexibleDirection(wxBOTH);
    grid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    // The range is 100, so SetValue takes a percentage directly.
    mGauge = new wxGauge(this, kGaugeId, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL | wxGA_SMOOTH);
    mGauge->SetValue(10);
    mGauge->SetMinSize(wxSize(280, -1));
    grid->Add(mGauge, 0, wxALIGN_CENTER | wxALL, 5);
    mCancel = new wxButton(this, kCancelId, _("Cancel"));
    grid->Add(mCancel, 0, wxEXPAND | wxALL, 5);
    box->Add(grid, 0, wxEXPAND | wxALL, 5);
    auto* row5 = new wxBoxSizer(wxHORIZONTAL);
    mUpdate = new wxButton(this, kUpdateId, _("UPDATE"));
    // A hidden window takes no part in sizer layout, so this row shows no button. Code that shows
    // it must call Layout() again.
    mUpdate->Hide();
    row5->Add(mUpdate, 1, wxALL, 5);
    box->Add(row5, 0, wxEXPAND | wxALL, 5);
    SetSizer(box);
    Layout();
    // onCancel and onUpdate forward to the virtual handlers, so a derived class changes the
    // behaviour by overriding OnButtonCancel or OnUpdateButton without binding anything itself.
    mCancel->Bind(wxEVT_BUTTON, &AppProgressDialog::onCancel, this);
    mUpdate->Bind(wxEVT_BUTTON, &AppProgressDialog::onUpdate, this);
}

AppProgressDialog::~AppProgressDialog() {
    mCancel->Unbind(wxEVT_BUTTON, &AppProgressDialog::onCancel, this);
    mUpdate->Unbind(wxEVT_BUTTON, &AppProgressDialog::onUpdate, this);
}

JelvanAppProgressDialog::JelvanAppProgressDialog(wxWindow* parent, wxWindowID id, std::weak_ptr<JgdProgDlgMgr> mgr,
                                                 const std::string& progId, std::int32_t eventId,
                                                 const std::string& title, const std::string& message,
                                                 bool showCancel)
    : AppProgressDialog(parent, id, _("Qubrix App Service Progress"), wxDefaultPosition, wxSize(440, 140),
                        wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxSTAY_ON_TOP | wxTAB_TRAVERSAL),
      mId(progId),
      mEventId(eventId),
      mMgr(std::move(mgr)) {
    // Replaces the form's starting gauge value and texts. An empty title leaves the form's default
    // title standing.
    updateDialog(5, message, title);
    // No close box, but a window manager may still ask: its close is this
    // window's Cancel where it has one, and refused where it has none. The
    // window is only ever destroyed through close(), after the manager has
    // let it go, so the manager's set never holds a destroyed window.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        // A close that cannot be refused, or one arriving after close() has set mClosing, goes on
        // to the default handling.
        if (!e.CanVeto() || mClosing) {
            e.Skip();
            return;
        }
        // Vetoed before Cancel is tried, so the default handling never destroys the window here;
        // the cancel path does it through close().
        e.Veto();
        if (mCancel->IsShown()) {
            wxCommandEvent cancel(wxEVT_BUTTON, mCancel->GetId());
            OnButtonCancel(cancel);
        }
    });
    // Escape is the close request: Cancel where the window has one.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_ESCAPE) {
            // Close(false) raises a close event that can be vetoed, so Escape follows the handler
            // above. Other keys are skipped on to the focused control.
            Close(false);
            return;
        }
        e.Skip();
    });
    if (!showCancel) {
        // Hiding the button also turns off closing by the window manager and by Escape, since the
        // close handler tests whether Cancel is shown.
        mCancel->Hide();
        Layout();
    }
}

std::string JelvanAppProgressDialog::titleText() const { return jelvanToUtf8(mTitleLabel->GetLabel()); }
std::string JelvanAppProgressDialog::messageText() const { return jelvanToUtf8(mMessageLabel->GetLabel()); }

// Applies one progress report. A negative result from jgmGaugeValue rejects the whole report: it
// is logged and the gauge and both texts keep their old values. The return is 0 either way, so a
// caller cannot tell the two apart.
int JelvanAppProgressDialog::updateDialog(std::int8_t percent, const std::string& message, const std::string& title) {
    const int gauge = jgmGaugeValue(percent);
    if (gauge < 0) {
        JLOG_ERROR("bad percent value: %d (%s,%s)", static_cast<int>(percent), title, message);
        return 0;
    }
    mGauge->SetValue(gauge);
    // Label text is shown as it is: an '&' must not become a mnemonic.
    mMessageLabel->SetLabelText(jelvanFromUtf8(message));
    if (!title.empty()) mTitleLabel->SetLabelText(jelvanFromUtf8(title));
    Layout();
    return 0;
}

void JelvanAppProgressDialog::close() {
    // The guard makes repeated calls harmless, for instance when the tracker and the Cancel
    // handler both ask. Hide() takes the window off the screen at once, while Destroy() may leave
    // the object alive until the event loop is idle.
    if (mClosing) return;
    mClosing = true;
    Hide();
    Destroy();
}

void JelvanAppProgressDialog::OnButtonCancel(wxCommandEvent&) {
    // The locked pointer keeps the manager alive until the handler returns, even if its owner lets
    // go of it meanwhile.
    auto mgr = mMgr.lock();
    if (!mgr) {
        JLOG_NOTICE("Progress Dialog Manger is freed");
        close();
        return;
    }
    // The manager answers the request's opening event and closes us.
    if (mgr->removeCancelledDlg(this) == 0) close();
}

JgdProgDlgMgr::JgdProgDlgMgr(wxWindow* parent, const JgmRequests::Ptr& requests)
    : mParent(parent), mRequests(requests) {}

// Built in two steps because the factory needs a weak pointer to the manager, which exists only
// once a shared pointer owns it. The weak capture also avoids a cycle: the manager owns the
// tracker, and the tracker holds the factory. The parent is captured as a raw pointer and must
// outlive any call of the factory.
JgdProgDlgMgr::Ptr JgdProgDlgMgr::create(wxWindow* parent, const JgmRequests::Ptr& requests) {
    Ptr mgr(new JgdProgDlgMgr(parent, requests));
    mgr->mSelf = mgr;
    std::weak_ptr<JgdProgDlgMgr> self = mgr;
    mgr->mTracker.reset(new JgmProgTracker(
        requests, [parent, self](const std::string& id, std::int32_t eventId, const std::string& title,
                                 const std::string& message, bool showCancel) -> JgmProgView::Ptr {
            auto* dlg = new JelvanAppProgressDialog(parent, wxID_ANY, self, id, eventId, title, message, showCancel);
            dlg->Show(true);
            // The toolkit owns the window; the tracker's pointer only closes it.
            return JgmProgView::Ptr(static_cast<JgmProgView*>(dlg), [](JgmProgView*) {});
        }));
    return mgr;
}

int JgdProgDlgMgr::updateProgress(const std::string& title, const std::string& message, std::uint32_t code,
                                  std::int32_t eventId) {
    return mTracker->updateProgress(title, message, code, eventId);
}

// Returns the tracker's count of cancelled entries. With 1 the caller leaves the closing to the
// manager; with 0 the entry was unknown, which is logged, and OnButtonCancel closes the window
// itself. A null dialog gives 0 without a log line.
int JgdProgDlgMgr::removeCancelledDlg(JelvanAppProgressDialog* dlg) {
    if (!dlg) return 0;
    const int n = mTracker->cancel(dlg->refIDStr());
    if (n != 1) {
        JLOG_ERROR("orphaned Progress Dialog: %s,%s (%s, %d)", dlg->titleText(), dlg->messageText(), dlg->refIDStr(),
                   dlg->getEventId());
    }
    return n;
}

// The tracker answers first, so a closed id costs no search. The tracker deals in JgmProgView
// pointers, so the window itself is found among the toolkit's top-level windows. One scheduled for
// destruction is passed over, as it can still be listed beside a newer window with the same id.
JelvanAppProgressDialog* JgdProgDlgMgr::findDialog(const std::string& id) const {
    if (!mTracker->isOpen(id)) return nullptr;
    for (wxWindow* w : wxTopLevelWindows) {
        auto* d = dynamic_cast<JelvanAppProgressDialog*>(w);
        if (d && d->refIDStr() == id && !d->IsBeingDeleted()) return d;
    }
    return nullptr;
}

}  // namespace jelvan
