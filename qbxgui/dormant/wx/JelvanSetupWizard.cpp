/*
 * Shows two fixed text pages in turn. The constructor creates the pages, links them by the setup
 * flow table and puts one label on each; runWizard() then starts at the first page and follows
 * those links.
 */
#include "JelvanSetupWizard.h"

#include <wx/sizer.h>

#include "JgdWizard.h"
#include "JgdWx.h"
#include "JgxConstants.h"
#include "JgxWizardPages.h"

namespace jelvan {

JelvanSetupWizard::JelvanSetupWizard(wxWindow* parent)
    : wxWizard(parent, wxID_ANY, "Welcome to Qubrix", wxNullBitmap, wxDefaultPosition,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    mPage1 = new wxWizardPageSimple(this);
    mPage2 = new wxWizardPageSimple(this);
    wxWizardPageSimple* const pages[2] = {mPage1, mPage2};
    // Both pages must exist before this: the links are pointers between them, null where the flow
    // table names no page.
    jgxChainPages(JgxWizardFlow::setup(), pages, 2);
    mLabels.push_back(new wxStaticText(mPage1, wxID_ANY, jgdWide(jgxSetupIntroText(gx::kProductFullName)),
                                       wxPoint(5, 5)));
    mLabels.push_back(new wxStaticText(mPage2, wxID_ANY, jgdWide(jgxSetupDoneText()), wxPoint(5, 5)));
    jgdFitPageToChildren(mPage1);
    jgdFitPageToChildren(mPage2);
    GetPageAreaSizer()->Add(mPage1);
    Bind(wxEVT_WIZARD_PAGE_CHANGING, &JelvanSetupWizard::OnWizardPageChanging, this);
}

JelvanSetupWizard::~JelvanSetupWizard() = default;

// Every page change goes ahead: the pages ask nothing.
void JelvanSetupWizard::OnWizardPageChanging(wxWizardEvent& e) { e.Skip(); }

// The window is not destroyed here after the run; that stays with the owner.
bool JelvanSetupWizard::runWizard() { return RunWizard(mPage1); }

}  // namespace jelvan
