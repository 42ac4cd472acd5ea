/*
 * Collects a new application's name, path and arguments on two pages. The constructor builds and
 * chains the pages and binds the events; onPageChanging() then runs jgxNewAppPageCheck on the page
 * being left and vetoes the change if a message comes back. A modal showWizard() copies the fields
 * into strings before it asks for destruction, and the getters switch from the fields to the
 * copies once mDone is set.
 */
#include "JelvanNewAppWizard.h"

#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include <algorithm>

#include "JgdWizard.h"
#include "JgdWx.h"
#include "JgxWizardPages.h"

namespace jelvan {

JelvanNewAppWizard::JelvanNewAppWizard(wxWindow* parent)
    : wxWizard(parent, wxID_ANY, "Add a New Application", wxNullBitmap, wxDefaultPosition,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      mProbe(&jgxProbeFile) {
    mPage1 = new wxWizardPageSimple(this);
    mPage2 = new wxWizardPageSimple(this);
    // The chain comes from the flow table: page 2 has no previous page.
    wxWizardPageSimple* const pages[2] = {mPage1, mPage2};
    jgxChainPages(JgxWizardFlow::newApp(), pages, 2);
    // Puts a label at x 5 and the given y on a page. The page owns the label; mLabels just keeps
    // the pointer.
    const auto label = [this](wxWizardPageSimple* page, const char* text, int y) {
        mLabels.push_back(new wxStaticText(page, wxID_ANY, text, wxPoint(5, y)));
    };
    label(mPage1, "This wizard will help you add a new application.\n\n\nFirst, please enter a name for the new "
                  "application:", 5);
    mNameField = new wxTextCtrl(mPage1, wxID_ANY, wxEmptyString, wxPoint(5, 70), wxSize(200, 20));
    label(mPage1, "What is an application?\n\nApplications are programs from your computer that\nyou would like to "
                  "run. When selected, they will\ninitiate an outgoing request to the selected\nbuddy's computer.",
          150);
    label(mPage2, "Application Properties\n\n\nEnter the path of the application on your computer:", 5);
    mPathField = new wxTextCtrl(mPage2, wxID_ANY, wxEmptyString, wxPoint(5, 70), wxSize(200, 20));
    mBrowseButton = new wxButton(mPage2, 0, "Browse...", wxPoint(5, 100));
    label(mPage2, "Command Line Arguments:  (Optional)\nhint: use $ip to designate the remote IP address.", 150);
    mArgsField = new wxTextCtrl(mPage2, wxID_ANY, wxEmptyString, wxPoint(5, 185), wxSize(200, 20));
    label(mPage2, "Leave this blank if you are not sure what to do.", 215);

    // The page area fits the larger page: the second reaches lower.
    jgdFitPageToChildren(mPage1);
    jgdFitPageToChildren(mPage2);
    GetPageAreaSizer()->Add(mPage1);
    GetPageAreaSizer()->Add(mPage2);

    mBrowseButton->Bind(wxEVT_BUTTON, &JelvanNewAppWizard::OnBrowseButton, this);
    Bind(wxEVT_WIZARD_PAGE_CHANGING, &JelvanNewAppWizard::onPageChanging, this);
    // The second page has no way back.
    jgdBackOnlyWhereLinked(this);
    // Each page opens with its first field ready for typing.
    Bind(wxEVT_WIZARD_PAGE_SHOWN, [this](wxWizardEvent& e) {
        // After the wizard's own focus change (to its buttons).
        wxTextCtrl* field = e.GetPage() == mPage2 ? mPathField : mNameField;
        // The field pointer is captured by value, because the call runs when this handler and its
        // locals are gone.
        CallAfter([field] { field->SetFocus(); });
        e.Skip();
    });
}

JelvanNewAppWizard::~JelvanNewAppWizard() {
    // The button is still there: child windows are destroyed later, by the base class.
    mBrowseButton->Unbind(wxEVT_BUTTON, &JelvanNewAppWizard::OnBrowseButton, this);
}

// Turns a page pointer into the number the page check takes: 0 for the first page, 1 for the
// second, -1 for anything else, null included.
int JelvanNewAppWizard::pageIndex(const wxWizardPage* page) const {
    if (page == mPage1) return 0;
    if (page == mPage2) return 1;
    return -1;
}

// GetPage() is the page being left. Finish raises this event too, so the second page's entries are
// checked before the wizard can end. The direction goes along so that the check can tell a step
// forward from a step back.
void JelvanNewAppWizard::onPageChanging(wxWizardEvent& e) {
    const std::string why =
        jgxNewAppPageCheck(pageIndex(e.GetPage()), e.GetDirection(), getNameStr(), getPathStr(), getArgsStr(), mProbe);
    if (why.empty()) return;
    e.Veto();
    wxMessageDialog box(this, jgdWide(why), "Application Entry", wxOK | wxICON_WARNING);
    box.ShowModal();
}

void JelvanNewAppWizard::showWizard(bool modal) {
    if (modal) {
        mFinished = RunWizard(mPage1);
        // wx deletes the window later, at idle time: the entries are kept
        // for an owner that reads them right after the run.
        mName = jgdNarrow(mNameField->GetValue());
        mPath = jgdNarrow(mPathField->GetValue());
        mArgs = jgdNarrow(mArgsField->GetValue());
        // Set after the copies are made: from here the getters return them and no longer touch the
        // controls, which go with the window.
        mDone = true;
        Destroy();
    } else {
        ShowPage(mPage1, true);
        Show();
    }
}

// Until a modal run has ended, as during the page checks, the text comes straight from the field;
// a wizard shown modeless makes no copies and stays with the fields.
std::string JelvanNewAppWizard::getNameStr() const { return mDone ? mName : jgdNarrow(mNameField->GetValue()); }
std::string JelvanNewAppWizard::getPathStr() const { return mDone ? mPath : jgdNarrow(mPathField->GetValue()); }
std::string JelvanNewAppWizard::getArgsStr() const { return mDone ? mArgs : jgdNarrow(mArgsField->GetValue()); }

void JelvanNewAppWizard::OnBrowseButton(wxCommandEvent&) {
    const wxString chosen = wxFileSelector("Find the Application", wxEmptyString, wxEmptyString, wxEmptyString, "*", 0,
                                           nullptr);
    mPathField->SetValue(chosen);
}

}  // namespace jelvan
