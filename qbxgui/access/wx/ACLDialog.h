#pragma once
// The form of the access-control text dialog: a heading, a line and a
// notebook with the pages "Per Buddy" (buddy list, apps to allow) and "All
// Buddies" (apps to allow), each with "Cancel" and "OK". Its handlers only
// let the events pass on.
#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/stattext.h>

namespace jelvan {

class ACLDialog : public wxDialog {
public:
    ACLDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
              long style);
    ~ACLDialog() override;

protected:
    virtual void OnCancelPerButton(wxCommandEvent& e) { e.Skip(); }
    virtual void OnOKPerButton(wxCommandEvent& e) { e.Skip(); }
    virtual void OnCancelAllButton(wxCommandEvent& e) { e.Skip(); }
    virtual void OnOKAllButton(wxCommandEvent& e) { e.Skip(); }

    wxNotebook* m_notebook;
    wxPanel* m_perPanel;
    wxListBox* m_buddyList;
    wxCheckListBox* m_perAppList;
    wxButton* m_cancelPer;
    wxButton* m_okPer;
    wxPanel* m_allPanel;
    wxCheckListBox* m_allAppList;
    wxButton* m_cancelAll;
    wxButton* m_okAll;
};

}  // namespace jelvan
