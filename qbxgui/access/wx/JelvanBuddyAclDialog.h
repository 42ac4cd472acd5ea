#pragma once
// The buddy app-services access dialog: the grid of the last buddy list and
// the back end's last access list; Apply sends the cells that are not
// "Ask", Ok applies and closes, Cancel closes. The main window makes it on
// its stack, centres it and runs it modally.
#include <memory>

#include "BuddyAclDialog.h"
#include "JgdGridTable.h"

namespace jelvan {

class JelvanBuddyAclDialog : public BuddyAclDialog {
public:
    JelvanBuddyAclDialog(wxWindow* parent, wxWindowID id);
    // Over a table made elsewhere (tests); none: the empty grid.
    JelvanBuddyAclDialog(wxWindow* parent, wxWindowID id, std::unique_ptr<JgdGridTable> table);
    ~JelvanBuddyAclDialog() override;

    // The table shown, null when none could be built.
    const JgdGridTable* table() const { return mTable.get(); }
    wxGrid* grid() const { return m_grid; }

protected:
    void OnButtonApply(wxCommandEvent& e) override;
    void OnButtonCancel(wxCommandEvent& e) override;
    void OnButtonOk(wxCommandEvent& e) override;

private:
    int apply();
    int textWidth(const wxString& text, const wxFont& font) const;
    // The width a column needs to show its app's name and every policy
    // name uncut, and the row labels the buddies' names.
    int columnNeeds(int col) const;
    int rowLabelsNeed() const;
    // Columns and row labels no narrower than what they show.
    void widenToTexts();

    std::unique_ptr<JgdGridTable> mTable;
};

}  // namespace jelvan
