/*
 * Adapts JgdAclTable to the wxWidgets grid: cell and label calls go straight to it, with text
 * converted between its narrow strings and wxString. Applying runs through publishAclTable, which
 * records the list in JgdAclMemory and then hands it to mSend.
 */
#include "JgdGridTable.h"

#include "JfsPxy2B.h"
#include "JgdWx.h"

namespace jelvan {

JgdGridTable::JgdGridTable(std::unique_ptr<JgdAclTable> table, JgdAclTable::Sender send)
    : mTable(std::move(table)), mSend(std::move(send)) {
    // Without a sender the list goes to the front-end proxy, so publishAclTable can call mSend
    // unchecked.
    if (!mSend) mSend = [](const JcsAclList::Ptr& list) { return JfsPxy2B::post2updateAclList(list); };
}

JgdGridTable::~JgdGridTable() = default;

std::unique_ptr<JgdGridTable> JgdGridTable::createRaw() {
    // JgdAclMemory picks between the proxy's access list and what was applied before;
    // publishAclTable feeds that memory.
    std::unique_ptr<JgdAclTable> t = JgdAclTable::createRaw(
        JfsPxy2B::getAmigoListPtr(), JgdAclMemory::instance().pick(JfsPxy2B::getAclListPtr()));
    if (!t) return nullptr;
    return std::make_unique<JgdGridTable>(std::move(t));
}

wxString JgdGridTable::GetValue(int row, int col) { return jgdWide(mTable->GetValue(row, col)); }

void JgdGridTable::SetValue(int row, int col, const wxString& value) { mTable->SetValue(row, col, jgdNarrow(value)); }

wxString JgdGridTable::GetRowLabelValue(int row) { return jgdWide(mTable->GetRowLabelValue(row)); }

wxString JgdGridTable::GetColLabelValue(int col) { return jgdWide(mTable->GetColLabelValue(col)); }

int JgdGridTable::publishAclTable() const {
    // The lambda's result is the sender's; JgdAclTable builds the list and decides whether to call
    // it.
    return mTable->publishAclTable([this](const JcsAclList::Ptr& list) {
        // Until the back end answers, a grid opened again shows what was applied.
        JgdAclMemory::instance().applied(list->refCells(), mTable->appList());
        return mSend(list);
    });
}

wxString JgdGridTable::sgetPolicyNames() { return jgdWide(JgdAclTable::sgetPolicyNames()); }

wxArrayString JgdGridTable::sgetPolicyNameArray() {
    wxArrayString names;
    for (const std::string& n : JgdAclTable::sref__PolicyNames()) names.Add(jgdWide(n));
    return names;
}

}  // namespace jelvan
