#pragma once
// The forms of the incoming-request family: IncomingRequestDialog (a buddy
// asks to run an application; Yes, No and the ask box), ServerPromptDialog
// (choose an action for a request) and ManageServersDialog (the list of
// saved actions). Their handlers only let the events pass on.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace jelvan {

class IncomingRequestDialog : public wxDialog {
public:
    enum { ID_YES = 1000, ID_NO = 1001 };

    IncomingRequestDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                          const wxSize& size, long style);
    ~IncomingRequestDialog() override;

protected:
    virtual void OnYesButton(wxCommandEvent& e) { e.Skip(); }
    virtual void OnNoButton(wxCommandEvent& e) { e.Skip(); }

    wxStaticText* mRequesterText;
    wxStaticText* mApplicationText;
    wxButton* mYesButton;
    wxButton* mNoButton;
    wxCheckBox* mAskBox;
};

class ServerPromptDialog : public wxDialog {
public:
    enum { ID_NOTHING = 1000, ID_RUN = 1001, ID_BROWSE = 1002, ID_SAVE = 1003, ID_DONE = 1004 };

    ServerPromptDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                       const wxSize& size, long style);
    ~ServerPromptDialog() override;

protected:
    virtual void OnBrowseServerButton(wxCommandEvent& e) { e.Skip(); }
    virtual void OnDoneButton(wxCommandEvent& e) { e.Skip(); }

    wxStaticText* mRequesterText;
    wxStaticText* mApplicationText;
    wxRadioButton* mNothingRadio;
    wxRadioButton* mRunRadio;
    wxTextCtrl* mProgramField;
    wxButton* mBrowseButton;
    wxCheckBox* mSaveBox;
    wxButton* mDoneButton;
};

class ManageServersDialog : public wxDialog {
public:
    enum { ID_LIST = 1000, ID_EDIT = 1001, ID_DELETE = 1002, ID_DONE = 1003 };

    ManageServersDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                        const wxSize& size, long style);
    ~ManageServersDialog() override;

protected:
    virtual void OnSelected(wxListEvent& e) { e.Skip(); }
    virtual void OnEditButton(wxCommandEvent& e) { e.Skip(); }
    virtual void OnDeleteButton(wxCommandEvent& e) { e.Skip(); }
    virtual void OnDoneButton(wxCommandEvent& e) { e.Skip(); }

    wxListCtrl* mList;
};

}  // namespace jelvan
