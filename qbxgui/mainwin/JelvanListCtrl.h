#pragma once
// The buddy list (and the applications window's app list): one report
// column, one row per record of the back end's buddy list in its order, a
// copy of the records beside the rows (JgmAmigoRows answers the lookups), a
// hand cursor over rows, a tooltip over machine rows (gone with a click on
// the row), and a click on the selected row that selects it anew.
#include <functional>
#include <set>
#include <string>

#include <wx/listctrl.h>

#include "JgmRows.h"

namespace jelvan {

class JelvanListCtrl : public wxListCtrl {
public:
    // Who is logged in, asked at each update and tooltip.
    using SelfFunc = std::function<JgmSelf()>;

    JelvanListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                   SelfFunc self = SelfFunc());

    int updateAmigos(const JcsAmigoList::Amigos& amigos, std::set<std::string>& waiting);
    std::string getPalName(int row) const;
    int getBuddyInfo(int row, JgmBuddyInfo& out) const;
    int getBuddyNameAndVip(int row, std::string& name, std::string& vip) const;
    int findBuddyName(const JcsHitPtr& hit, std::string& name) const;
    int findBuddyInfo(const JcsHitPtr& hit, std::string& name, std::string& vip, JcsHitPtr& palHIT,
                      std::string& palName) const;
    const JgmAmigoRows& refRows() const { return mAmigos; }
    bool isPointerOverRow() const { return mOverRow; }
    // The window under the pointer that shows the rows (and the tooltip).
    wxWindow* rowsWindow() const { return mInner; }
    // With QBX_GUI_LOG_ROWS set in the environment: every row as the control
    // holds it (text, image, colour, weight) goes to the log, named what.
    void logRows(const char* what) const;

private:
    void OnMotion(wxMouseEvent& e);
    void OnLeftDown(wxMouseEvent& e);
    void OnLeave(wxMouseEvent& e);
    JgmSelf self() const { return mSelf ? mSelf() : JgmSelf(); }

    bool mOverRow = false;
    // The row last clicked: its tooltip stays off until the pointer leaves
    // it, or it would lie over the window the click opened.
    long mClickedRow = -1;
    wxWindow* mInner = nullptr;
    JgmAmigoRows mAmigos;
    SelfFunc mSelf;
};

}  // namespace jelvan
