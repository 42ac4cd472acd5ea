#pragma once
// The new application wizard: a name on the first page, the program's path
// (with Browse...) and optional arguments on the second, no way back. The
// entries are checked before each step forward: a message, and the page
// stays, when they do not pass.
#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/wizard.h>

#include <memory>
#include <string>
#include <vector>

#include "JgxAppEntry.h"

namespace jelvan {

class JelvanNewAppWizard : public wxWizard {
public:
    explicit JelvanNewAppWizard(wxWindow* parent);
    ~JelvanNewAppWizard() override;

    // Modal: runs from the first page and destroys the window at the end
    // (finished tells which end). Not modal: shows the first page.
    void showWizard(bool modal);
    bool finished() const { return mFinished; }

    std::string getNameStr() const;
    std::string getPathStr() const;
    std::string getArgsStr() const;

    // Where the path check looks (the tests give a probe of their own).
    void setFileProbe(const JgxFileProbe& probe) { mProbe = probe; }

private:
    void OnBrowseButton(wxCommandEvent& e);
    void onPageChanging(wxWizardEvent& e);
    int pageIndex(const wxWizardPage* page) const;

    // Owned by the window tree; the pointers only reach them.
    wxWizardPageSimple* mPage1;
    wxWizardPageSimple* mPage2;
    std::vector<wxStaticText*> mLabels;
    wxTextCtrl* mNameField;
    wxTextCtrl* mPathField;
    wxTextCtrl* mArgsField;
    wxButton* mBrowseButton;
    JgxFileProbe mProbe;
    bool mFinished = false;
    bool mDone = false;  // the modal run ended: the entries below hold the fields
    std::string mName, mPath, mArgs;
};

}  // namespace jelvan
