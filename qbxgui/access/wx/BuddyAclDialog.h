#pragma once
// The form of the buddy app-services dialog: a bold heading, the grid, a
// line and the buttons "Apply", "Cancel", "Ok". Its handlers only let the
// events pass on; JelvanBuddyAclDialog gives the buttons their behaviour.
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/grid.h>
#include <wx/stattext.h>

namespace jelvan {

class BuddyAclDialog : public wxDialog {
public:
    BuddyAclDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                   long style);
    ~BuddyAclDialog() override;

protected:
    virtual void OnGridRowColResize(wxGridSizeEvent& e) { e.Skip(); }
    virtual void OnButtonApply(wxCommandEvent& e) { e.Skip(); }
    virtual void OnButtonCancel(wxCommandEvent& e) { e.Skip(); }
    virtual void OnButtonOk(wxCommandEvent& e) { e.Skip(); }

    wxStaticText* m_staticText;
    wxGrid* m_grid;
    wxButton* m_buttonApply;
    wxButton* m_buttonCancel;
    wxButton* m_buttonOk;
};

}  // namespace jelvan
