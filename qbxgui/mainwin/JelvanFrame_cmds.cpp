// The main window's commands, its list's events and the back-end orders it
// shows: buddy lists with their request dialogs, notices and questions,
// app-service progress.
#include <algorithm>

#include <wx/clipbrd.h>
#include <wx/gdicmn.h>
#include <wx/textdlg.h>
#include <wx/utils.h>

#include "JelvanFrame.h"
#include "JelvanListCtrl.h"
#include "JelvanPanel.h"
#include "JelvanSkin.h"
#include "JelvanSubFrame.h"
#include "JgdMsgDlg.h"
#include "JgmConstants.h"
#include "JgmGeometry.h"
#include "JgmOrderRoute.h"
#include "JgmRequestSet.h"
#include "JprLog.h"
#include "JpsVersion.h"

namespace jelvan {

// The list control replaces its rows and fills waiting with the names of the records still waiting
// for an answer. jgmDiffRequests compares those names with the dialogs already open. Names to drop
// are handled before names to open, so that a dialog on its way out no longer takes up a place
// when placeForRequest looks for a free one.
void JelvanFrame::updateBuddyList(const std::shared_ptr<const JcsAmigoList>& list) {
    if (!list) {
        JLOG_WARNING("empty buddy list dropped");
        return;
    }
    std::set<std::string> waiting;
    mList->updateAmigos(list->refAmigos(), waiting);
    std::set<std::string> open;
    for (const auto& kv : mNewPalDlgs) open.insert(kv.first);
    const JgmRequestDiff diff = jgmDiffRequests(open, waiting);
    // Dropping the only reference closes and destroys the dialog.
    for (const auto& name : diff.drop) {
        mNewPalDlgs.erase(name);
        mNewPalPlaces.erase(name);
    }
    for (const auto& name : diff.open) {
        const wxPoint at = placeForRequest();
        auto dlg = JelvanNewPALDialog::create(this, wxID_ANY, name, mRequests, at);
        if (dlg) {
            // Entered only when create succeeded: a dialog that could not be made leaves no entry,
            // so its name still counts as not open at the next list.
            mNewPalDlgs[name] = dlg;
            mNewPalPlaces[name] = JgmRect{at.x, at.y, jgm::kNewPalDialogW, jgm::kNewPalDialogH};
        } else {
            JLOG_WARNING("unable to create Peer-Invite Dialog");
        }
    }
    postStatusText(list->refOwnVIPs());
}

wxPoint JelvanFrame::placeForRequest() const {
    // Beside the requests on screen, where this window put them (the toolkit
    // knows a window's place only once the display has shown it): one over
    // another would hide it. The first one over this window's middle.
    std::vector<JgmRect> shown;
    for (const auto& kv : mNewPalDlgs) {
        const auto at = mNewPalPlaces.find(kv.first);
        // A dialog counts only while it is on screen; one that is hidden but still in the map
        // gives its place back.
        if (kv.second && kv.second->IsShown() && at != mNewPalPlaces.end()) shown.push_back(at->second);
    }
    const wxRect d = wxGetClientDisplayRect();
    const JgmRect display{d.x, d.y, d.width, d.height};
    const JgmSize size{jgm::kNewPalDialogW, jgm::kNewPalDialogH};
    int x = 0, y = 0;
    if (!jgmPlaceBeside(shown, size, display, x, y)) {
        const wxRect me = GetScreenRect();
        // Centred over this window, then pushed back inside the display. With a display 1920 wide
        // from 0, this window at x 1700 and 300 wide, and a dialog 400 wide, the centre gives 1650
        // and the limit 1520 wins. The outer max comes last, so a dialog wider than the display
        // keeps its left edge visible.
        x = std::max(display.x, std::min(me.x + (me.width - size.w) / 2, display.x + display.w - size.w));
        y = std::max(display.y, std::min(me.y + (me.height - size.h) / 2, display.y + display.h - size.h));
    }
    return wxPoint(x, y);
}

int JelvanFrame::handleOrder(const JuiOrder::Ptr& order) {
    // The routes other than None dereference order, so a null order has to come back from
    // jgmRouteOrder as None.
    switch (jgmRouteOrder(order.get())) {
        case JgmRoute::None: return 0;
        case JgmRoute::Progress:
            mProgMgr->updateProgress(order->refTitle(), order->refMessage(), order->getAnswerCode(),
                                     order->getEventId());
            return 0;
        case JgmRoute::MessageBox: {
            // For a question the answer code of the order says which buttons to offer; the user's
            // own answer goes back through doneEvent.
            JgdMsgDlg box(this, order->refMessage(), order->refTitle(), jgmButtonsFor(order->getAnswerCode()));
            box.fit();
            const JgmPressed pressed = box.ask();
            const EventAnswerCode answer = jgmAnswerFor(pressed);
            // An unknown button is only logged. The answer that jgmAnswerFor gave for it is still
            // sent with the event id, so the back end is not left without a reply.
            if (pressed == JgmPressed::Other) JLOG_ERROR("cannot map wxID '%d' to AnswerCode", box.lastResult());
            if (mRequests) mRequests->doneEvent(answer, order->getEventId());
            return 0;
        }
        case JgmRoute::StatusText: postStatusText(order->refMessage()); return 0;
    }
    return 0;
}

void JelvanFrame::showAddBuddyDialog() {
    wxTextEntryDialog dlg(this, jgm::kAddBuddyPrompt, "Add a Buddy", wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
    dlg.Centre(wxBOTH);
    if (dlg.ShowModal() != wxID_OK) return;
    // The typed text goes through jgmInviteName first; when nothing is left of it, no invitation
    // is sent.
    const std::string name = jgmInviteName(jelvanToUtf8(dlg.GetValue()));
    if (!name.empty() && mRequests) mRequests->invitePeer(name);
}

void JelvanFrame::OnAddBuddy(wxCommandEvent&) {
    if (mSession && mSession->isLoggedIn()) {
        showAddBuddyDialog();
    } else {
        postMessageBox(jgm::kNotConnected);
    }
}

void JelvanFrame::OnRemoveBuddy(wxCommandEvent&) {
    // mSelectedRow is the row OnItemSelected stored last, and OnItemDeselected does not clear it.
    // An empty name means that no pal belongs to that row, and the user is told so.
    const std::string name = mList->getPalName(mSelectedRow);
    if (!name.empty()) {
        if (mRequests) mRequests->sunderPal(name);
        return;
    }
    JgdMsgDlg box(this, "cannot find selected Buddy", "Qubrix", wxOK);
    box.showModal();
}

bool JelvanFrame::copyIpOfRow(int row) {
    std::string name, vip;
    // A nonzero result means the row has no machine name and address to copy; the clipboard is
    // then left untouched.
    if (mList->getBuddyNameAndVip(row, name, vip) != 0) return false;
    wxClipboard* clip = wxTheClipboard;
    if (!clip || !clip->Open()) return false;
    // The clipboard takes ownership of the data object, so it is not deleted here.
    const bool ok = clip->SetData(new wxTextDataObject(jelvanFromUtf8(vip)));
    // The text stays available after the program ends where a clipboard
    // manager takes it over.
    clip->Flush();
    clip->Close();
    return ok;
}

void JelvanFrame::OnCopyIPAddress(wxCommandEvent&) { copyIpOfRow(mSelectedRow); }

void JelvanFrame::OnReservedCommand(wxCommandEvent&) {
    std::string name, vip;
    if (mList->getBuddyNameAndVip(mSelectedRow, name, vip) == 0) JLOG_ERROR("OSX_TODO");
}

void JelvanFrame::OnItemRightClick(wxListEvent& e) {
    hideApps();
    std::string name, vip;
    // The row comes from mSelectedRow and not from e, so this relies on the selection event having
    // stored it. A row without a machine, or no valid row, gets the buddy menu.
    const bool machine = mList->getBuddyNameAndVip(mSelectedRow, name, vip) == 0;
    PopupMenu(machine ? mMachineMenu.get() : mBuddyMenu.get());
    e.Skip();
}

void JelvanFrame::OnItemSelected(wxListEvent& e) {
    const int r = static_cast<int>(e.GetIndex());
    // Stored before any decision, because the menu commands need the row even when the right
    // button is down and no apps are shown.
    mSelectedRow = r;
    const bool rightDown = wxGetMouseState().RightIsDown();
    JgmBuddyInfo info;
    // With the right button down the lookup is skipped: ok is false and info stays empty.
    const bool ok = !rightDown && mList->getBuddyInfo(r, info) == 0;
    switch (jgmSelectAction(rightDown, ok, info.buddyName, info.vip, info.palName)) {
        case JgmSelectAction::HideApps: hideApps(); break;
        // Returns without Skip, so the event goes no further; the other actions reach the Skip at
        // the end.
        case JgmSelectAction::Stop: return;
        case JgmSelectAction::ShowApps: {
            if (!mSubFrame) break;  // gone with the exit
            const wxPoint p = wxGetMousePosition();
            // The rows are filled and the window moved before Show, so that it never appears with
            // the previous buddy's apps or at its old place.
            mSubFrame->setBuddy(info.buddyHIT, info.palHIT, info.apps);
            mSubFrame->Move(p);
            mSubFrame->Show(true);
            const wxPoint me = GetPosition();
            // The offset from the main window's corner, not a screen position: with the main
            // window at (100, 80) and the pointer at (340, 260) it is (240, 180).
            mSubDx = p.x - me.x;
            mSubDy = p.y - me.y;
            mSubFrame->SetFocus();
            mSubFrame->Raise();
            break;
        }
    }
    e.Skip();
}

void JelvanFrame::OnItemDeselected(wxListEvent& e) {
    const long r = e.GetIndex();
    // Only the loss of the current row matters. The search passes over r itself, which the control
    // may still report as selected during this event, and the apps are hidden only when no other
    // row is selected.
    if (r == mSelectedRow) {
        long found = mList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        while (found != -1 && found != r) {
            found = mList->GetNextItem(found, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        }
        if (found == -1) hideApps();
    }
    e.Skip();
}

void JelvanFrame::OnBuddyServices(wxCommandEvent&) {
    if (mSession) mSession->showBuddyServices();
}

void JelvanFrame::OnProperties(wxCommandEvent&) {
    if (mSession) mSession->showProperties();
}

void JelvanFrame::OnAbout(wxCommandEvent&) {
    JgdMsgDlg box(this, jgmAboutText(JpsUtils::getVersionStr()), "About Qubrix", wxOK);
    box.fit();
    box.showModal();
}

}  // namespace jelvan
