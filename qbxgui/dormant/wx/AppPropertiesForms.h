#pragma once
// The form of the application properties dialog: name and path fields,
// Browse..., Save and Cancel. Its handlers only let the events pass on.
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

namespace jelvan {

class AppPropertiesDialog : public wxDialog {
public:
    enum { ID_BROWSE = 1000, ID_SAVE = 1001, ID_CANCEL = 1002 };

    AppPropertiesDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                        const wxSize& size, long style);
    ~AppPropertiesDialog() override;

protected:
    virtual void OnBrowseButton(wxCommandEvent& e) { e.Skip(); }
    virtual void OnSaveButton(wxCommandEvent& e) { e.Skip(); }
    virtual void OnCancelButton(wxCommandEvent& e) { e.Skip(); }

    wxTextCtrl* mNameField;
    wxTextCtrl* mPathField;
    wxButton* mSaveButton;
};

}  // namespace jelvan
