#pragma once
// The access grid's table: the toolkit's table interface over JgdAclTable,
// which holds the rows, columns and cells. The dialog owns it; the grid
// only refers to it.
#include <wx/grid.h>

#include <memory>

#include "JgdAclTable.h"

namespace jelvan {

class JgdGridTable : public wxGridTableBase {
public:
    // Apply hands the list to send: the front-end proxy's
    // post2updateAclList when empty.
    explicit JgdGridTable(std::unique_ptr<JgdAclTable> table, JgdAclTable::Sender send = JgdAclTable::Sender());
    JgdGridTable(const JgdGridTable&) = delete;
    JgdGridTable& operator=(const JgdGridTable&) = delete;
    ~JgdGridTable() override;

    // The table of the proxy's last buddy list and the back end's last
    // access list; empty when either is missing.
    static std::unique_ptr<JgdGridTable> createRaw();

    int GetNumberRows() override { return mTable->GetNumberRows(); }
    int GetNumberCols() override { return mTable->GetNumberCols(); }
    bool IsEmptyCell(int, int) override { return false; }
    wxString GetValue(int row, int col) override;
    void SetValue(int row, int col, const wxString& value) override;
    bool CanGetValueAs(int, int, const wxString& typeName) override { return typeName == wxGRID_VALUE_NUMBER; }
    bool CanSetValueAs(int, int, const wxString& typeName) override { return typeName == wxGRID_VALUE_NUMBER; }
    long GetValueAsLong(int row, int col) override { return mTable->GetValueAsLong(row, col); }
    void SetValueAsLong(int row, int col, long value) override { mTable->SetValueAsLong(row, col, value); }
    wxString GetRowLabelValue(int row) override;
    wxString GetColLabelValue(int col) override;

    const JgdAclTable& table() const { return *mTable; }
    // Apply: the non-Ask cells to the front-end proxy; the number sent.
    int publishAclTable() const;
    std::size_t getMaxAppNameLen() const { return mTable->getMaxAppNameLen(); }
    static wxString sgetPolicyNames();
    static wxArrayString sgetPolicyNameArray();

private:
    std::unique_ptr<JgdAclTable> mTable;
    JgdAclTable::Sender mSend;
};

}  // namespace jelvan
