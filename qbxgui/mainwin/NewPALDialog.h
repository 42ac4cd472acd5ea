#pragma once
// The new buddy request dialog: the form (controls and layout, handlers
// that only pass the click on) and JelvanNewPALDialog, which names the
// requesting user and answers Accept or Deny through the requests.
#include <memory>
#include <string>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/stattext.h>

#include "JgmRequests.h"

namespace jelvan {

class NewPALDialog : public wxDialog {
public:
    NewPALDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                 long style);
    ~NewPALDialog() override;

protected:
    virtual void OnAcceptButton(wxCommandEvent& e) { e.Skip(); }
    virtual void OnDenyButton(wxCommandEvent& e) { e.Skip(); }

    wxStaticText* mHeading;
    wxStaticText* mUserName;
    wxStaticText* mQuestion;
    wxButton* mAccept;
    wxButton* mDeny;
    wxStaticText* mNote;

private:
    void onAccept(wxCommandEvent& e) { OnAcceptButton(e); }
    void onDeny(wxCommandEvent& e) { OnDenyButton(e); }
};

class JelvanNewPALDialog : public NewPALDialog {
public:
    // The main window keeps its dialogs in shared pointers: dropping the last
    // one closes the dialog and has the toolkit destroy it.
    struct Deleter4wxWindow {
        void operator()(JelvanNewPALDialog* d) const;
    };
    using Ptr = std::shared_ptr<JelvanNewPALDialog>;

    JelvanNewPALDialog(wxWindow* parent, wxWindowID id, const std::string& palName, JgmRequests::Ptr requests);
    // pos: where it shows (beside the other requests); the default lets the toolkit place it.
    static Ptr create(wxWindow* parent, wxWindowID id, const std::string& palName, const JgmRequests::Ptr& requests,
                      const wxPoint& pos = wxDefaultPosition);

    const std::string& refStrPalName() const { return mPalName; }
    wxButton* acceptButton() const { return mAccept; }
    wxButton* denyButton() const { return mDeny; }

protected:
    void OnAcceptButton(wxCommandEvent& e) override;
    void OnDenyButton(wxCommandEvent& e) override;

private:
    std::string mPalName;
    JgmRequests::Ptr mRequests;
};

}  // namespace jelvan
