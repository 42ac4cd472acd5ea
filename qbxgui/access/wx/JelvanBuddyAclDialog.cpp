#include "JelvanBuddyAclDialog.h"

#include <wx/intl.h>
#include <wx/sizer.h>

#include <algorithm>

#include "JgdAccessConstants.h"
#include "JgdWx.h"
#include "JprLog.h"

namespace jelvan {

JelvanBuddyAclDialog::JelvanBuddyAclDialog(wxWindow* parent, wxWindowID id)
    : JelvanBuddyAclDialog(parent, id, JgdGridTable::createRaw()) {}

JelvanBuddyAclDialog::JelvanBuddyAclDialog(wxWindow* parent, wxWindowID id, std::unique_ptr<JgdGridTable> table)
    : BuddyAclDialog(parent, id, _("Buddy App Services"), wxDefaultPosition,
                     wxSize(kJgdAclDialogWidth, kJgdAclDialogHeight),
                     wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxSTAY_ON_TOP),
      mTable(std::move(table)) {
    // Escape is Cancel, unless a cell's editor is open: there it undoes the edit.
    jgdCloseOnEscape(this, [this] { return m_grid->IsCellEditControlShown(); });
    // A policy picked with the mouse from the list that the editor's arrow
    // opened leaves the keyboard focus on no window once the editor hides,
    // and a dialog without focus hears no key (Escape neither): the grid
    // takes the focus back.
    m_grid->Bind(wxEVT_GRID_EDITOR_HIDDEN, [this](wxGridEvent& e) {
        CallAfter([this] {
            wxWindow* focus = FindFocus();
            if (focus == nullptr || !IsDescendant(focus) || !focus->IsShownOnScreen()) m_grid->SetFocus();
        });
        e.Skip();
    });
    if (!mTable) {
        JLOG_WARNING("Error initializing GridTable");
        return;
    }
    JLOG_INFO("access grid: %d buddies, %d apps", mTable->table().GetNumberRows(), mTable->table().GetNumberCols());
    m_grid->AutoSize();
    m_grid->SetDefaultColSize(kJgdAclColumnPxPerChar * static_cast<int>(mTable->getMaxAppNameLen()), true);
    m_grid->SetDefaultRenderer(new wxGridCellEnumRenderer(JgdGridTable::sgetPolicyNames()));
    m_grid->SetDefaultEditor(new wxGridCellChoiceEditor(JgdGridTable::sgetPolicyNameArray(), false));
    m_grid->SetTable(mTable.get(), false, wxGrid::wxGridSelectCells);
    // The enumeration renderer right-aligns numbers unless a column says
    // otherwise: the names stay on the left, as the form's default says.
    for (int c = 0; c < m_grid->GetNumberCols(); ++c) {
        auto* attr = new wxGridCellAttr;
        attr->SetAlignment(wxALIGN_LEFT, wxALIGN_CENTRE);
        m_grid->SetColAttr(c, attr);
    }
    widenToTexts();
    GetSizer()->Fit(this);
}

int JelvanBuddyAclDialog::textWidth(const wxString& text, const wxFont& font) const {
    int w = 0, h = 0;
    m_grid->GetTextExtent(text, &w, &h, nullptr, nullptr, &font);
    return w;
}

int JelvanBuddyAclDialog::columnNeeds(int col) const {
    // A column holds its app's name and any policy name, with the room
    // that the choice's arrow takes while a cell is edited.
    int widest = textWidth(m_grid->GetColLabelValue(col), m_grid->GetLabelFont());
    for (const std::string& name : JgdAclTable::sref__PolicyNames())
        widest = std::max(widest, textWidth(jgdWide(name), m_grid->GetDefaultCellFont()));
    return widest + kJgdAclCellRoomPx;
}

int JelvanBuddyAclDialog::rowLabelsNeed() const {
    int widest = 0;
    for (int r = 0; r < m_grid->GetNumberRows(); ++r)
        widest = std::max(widest, textWidth(m_grid->GetRowLabelValue(r), m_grid->GetLabelFont()));
    return widest + kJgdAclLabelRoomPx;
}

void JelvanBuddyAclDialog::widenToTexts() {
    // A column of 9 px per byte of the longest app name cuts short names
    // and the policies under them ("RD" of 18 px shows "R" and "As").
    for (int c = 0; c < m_grid->GetNumberCols(); ++c) {
        const int need = columnNeeds(c);
        if (m_grid->GetColSize(c) < need) m_grid->SetColSize(c, need);
    }
    const int labels = rowLabelsNeed();
    if (m_grid->GetRowLabelSize() < labels) m_grid->SetRowLabelSize(labels);
}

JelvanBuddyAclDialog::~JelvanBuddyAclDialog() {
    // The grid refers to the table without owning it: it lets go first.
    if (mTable) m_grid->SetTable(nullptr, false);
}

int JelvanBuddyAclDialog::apply() {
    if (m_grid->IsCellEditControlEnabled()) {
        m_grid->SaveEditControlValue();
        m_grid->HideCellEditControl();
    }
    if (!mTable) {
        JLOG_NOTICE("access list not sent: no table");
        return 0;
    }
    return mTable->publishAclTable();
}

void JelvanBuddyAclDialog::OnButtonApply(wxCommandEvent&) { apply(); }

void JelvanBuddyAclDialog::OnButtonCancel(wxCommandEvent&) { Close(false); }

void JelvanBuddyAclDialog::OnButtonOk(wxCommandEvent&) {
    apply();
    Close(false);
}

}  // namespace jelvan
