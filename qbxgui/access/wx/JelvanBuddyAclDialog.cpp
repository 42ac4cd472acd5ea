#include "JelvanBuddyAclDialog.h"

#include <wx/intl.h>
#include <wx/sizer.h>

#include "JgdAccessConstants.h"
#include "JprLog.h"

namespace jelvan {

JelvanBuddyAclDialog::JelvanBuddyAclDialog(wxWindow* parent, wxWindowID id)
    : JelvanBuddyAclDialog(parent, id, JgdGridTable::createRaw()) {}

JelvanBuddyAclDialog::JelvanBuddyAclDialog(wxWindow* parent, wxWindowID id, std::unique_ptr<JgdGridTable> table)
    : BuddyAclDialog(parent, id, _("Buddy App Services"), wxDefaultPosition,
                     wxSize(kJgdAclDialogWidth, kJgdAclDialogHeight),
                     wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxSTAY_ON_TOP),
      mTable(std::move(table)) {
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
    GetSizer()->Fit(this);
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
