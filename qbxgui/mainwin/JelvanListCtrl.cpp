#include "JelvanListCtrl.h"

#include "JelvanSkin.h"
#include "JprLog.h"
#include "JpsEnv.h"

namespace jelvan {

namespace {
// Made once, kept for the program's life.
const wxFont& rowFont(bool bold) {
    static const wxFont normal(jgm::kRowFontPt, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
    static const wxFont heavy(jgm::kRowFontPt, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
    return bold ? heavy : normal;
}
// A debugging aid that the GUI tests also read: they cannot read a list's
// text from the screen.
bool logRowsOn() {
    static const bool on = !JpsUtils::getEnvStr("QBX_GUI_LOG_ROWS").empty();
    return on;
}
}  // namespace

void JelvanListCtrl::logRows(const char* what) const {
    if (!logRowsOn()) return;
    const int n = GetItemCount();
    JLOG_INFO("%s rows: %d", what, n);
    for (int r = 0; r < n; ++r) {
        wxListItem item;
        item.SetId(r);
        item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_IMAGE);
        if (!GetItem(item)) continue;
        const wxColour c = GetItemTextColour(r);
        const wxFont font = GetItemFont(r);  // none set: the list's own
        const bool bold = font.IsOk() && font.GetWeight() == wxFONTWEIGHT_BOLD;
        // Where the row lies in its top-level window's client area, for a click.
        wxRect at;
        GetItemRect(r, at, wxLIST_RECT_BOUNDS);
        for (const wxWindow* w = this; w != nullptr && !w->IsTopLevel(); w = w->GetParent()) {
            at.Offset(w->GetPosition());
        }
        JLOG_INFO("%s row %d: [%s] image %d colour %d,%d,%d%s at %d,%d %dx%d", what, r,
                  jelvanToUtf8(item.GetText()), item.GetImage(), c.IsOk() ? int(c.Red()) : -1,
                  c.IsOk() ? int(c.Green()) : -1, c.IsOk() ? int(c.Blue()) : -1, bold ? " bold" : "", at.x, at.y,
                  at.width, at.height);
    }
}

JelvanListCtrl::JelvanListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                               long style, SelfFunc selfFunc)
    : wxListCtrl(parent, id, pos, size, style, wxDefaultValidator, "listCtrl"), mSelf(std::move(selfFunc)) {
    // GTK's list is the generic one: the mouse reaches its inner window, in
    // whose coordinates HitTest works.
    wxWindow* inner = this;
    for (wxWindow* child : GetChildren()) {
        if (child->GetClassInfo() && wxString(child->GetClassInfo()->GetClassName()) == "wxListMainWindow") {
            inner = child;
        }
    }
    mInner = inner;
    inner->Bind(wxEVT_MOTION, &JelvanListCtrl::OnMotion, this);
    // A pointer that enters straight onto a row, or leaves, is a motion too.
    inner->Bind(wxEVT_ENTER_WINDOW, &JelvanListCtrl::OnMotion, this);
    inner->Bind(wxEVT_LEAVE_WINDOW, &JelvanListCtrl::OnLeave, this);
    inner->Bind(wxEVT_LEFT_DOWN, &JelvanListCtrl::OnLeftDown, this);
}

int JelvanListCtrl::updateAmigos(const JcsAmigoList::Amigos& amigos, std::set<std::string>& waiting) {
    mAmigos.assign(amigos);
    Freeze();
    DeleteAllItems();
    const JgmSelf me = self();
    for (std::size_t i = 0; i < mAmigos.size(); ++i) {
        const JcsAmigo& a = mAmigos.at(i);
        const JgmRowLook look = jgmRowLook(a, me);
        const long row = InsertItem(static_cast<long>(i), jelvanFromUtf8(look.text), look.image);
        if (row >= 0) {
            SetItemTextColour(row, wxColour(look.colour.r, look.colour.g, look.colour.b));
            SetItemFont(row, rowFont(look.bold));
        }
        if (a.getStatus() == CHUM_ST_WAITING) waiting.insert(a.refNameStr());
    }
    Thaw();
    if (static_cast<int>(mAmigos.size()) != GetItemCount()) {
        JLOG_ERROR("mismatched mAmigos.size()=%d, GetItemCount()=%d.", static_cast<int>(mAmigos.size()),
                   GetItemCount());
    }
    logRows("buddy");
    return 0;
}

std::string JelvanListCtrl::getPalName(int row) const { return mAmigos.getPalName(row, GetItemCount()); }

int JelvanListCtrl::getBuddyInfo(int row, JgmBuddyInfo& out) const {
    return mAmigos.getBuddyInfo(row, GetItemCount(), self().domain, out);
}

int JelvanListCtrl::getBuddyNameAndVip(int row, std::string& name, std::string& vip) const {
    return mAmigos.getBuddyNameAndVip(row, GetItemCount(), name, vip);
}

int JelvanListCtrl::findBuddyName(const JcsHitPtr& hit, std::string& name) const {
    return mAmigos.findBuddyName(hit, GetItemCount(), name);
}

int JelvanListCtrl::findBuddyInfo(const JcsHitPtr& hit, std::string& name, std::string& vip, JcsHitPtr& palHIT,
                                  std::string& palName) const {
    return mAmigos.findBuddyInfo(hit, GetItemCount(), name, vip, palHIT, palName);
}

void JelvanListCtrl::OnMotion(wxMouseEvent& e) {
    int flags = 0;
    const long row = HitTest(e.GetPosition(), flags);
    if (row != mClickedRow) mClickedRow = -1;
    if (row >= 0 && row < GetItemCount()) {
        mInner->SetCursor(wxCursor(wxCURSOR_HAND));
        mOverRow = true;
        JgmBuddyInfo info;
        // The app list keeps no records: no lookup, no log line.
        if (row == mClickedRow) {
            mInner->UnsetToolTip();
        } else if (mAmigos.size() != 0 && getBuddyInfo(static_cast<int>(row), info) == 0) {
            const wxString tip = jelvanFromUtf8(info.buddyName + "." + info.palName + "." + info.domain + "\n[" +
                                                info.vip + "]\n'click' for applications");
            // Set once per row: a new tooltip on every motion would flicker.
            if (mInner->GetToolTipText() != tip) mInner->SetToolTip(tip);
        } else {
            mInner->UnsetToolTip();
        }
    } else if (mOverRow) {
        mInner->SetCursor(wxCursor(wxCURSOR_ARROW));
        mOverRow = false;
        mInner->UnsetToolTip();
    }
    // GTK's list needs the motion for its own hover and drag handling.
    e.Skip();
}

void JelvanListCtrl::OnLeave(wxMouseEvent& e) {
    mClickedRow = -1;
    if (mOverRow) {
        mInner->SetCursor(wxCursor(wxCURSOR_ARROW));
        mOverRow = false;
        mInner->UnsetToolTip();
    }
    e.Skip();
}

void JelvanListCtrl::OnLeftDown(wxMouseEvent& e) {
    int flags = 0;
    const long row = HitTest(e.GetPosition(), flags);
    if (row >= 0 && row < GetItemCount()) {
        SetItemState(row, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        // The click opens a window at the pointer: the row's tooltip goes first.
        mClickedRow = row;
        mInner->UnsetToolTip();
    }
    e.Skip();
}

}  // namespace jelvan
