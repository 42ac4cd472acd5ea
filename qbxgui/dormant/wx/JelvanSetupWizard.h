#pragma once
// The first-run wizard: "the system was not found and will be installed",
// then "setup completed". Its pages are its whole content.
#include <wx/stattext.h>
#include <wx/wizard.h>

#include <vector>

namespace jelvan {

class JelvanSetupWizard : public wxWizard {
public:
    explicit JelvanSetupWizard(wxWindow* parent);
    ~JelvanSetupWizard() override;

    // Runs from page 1; true when Finish ended it, false when cancelled.
    bool runWizard();

private:
    void OnWizardPageChanging(wxWizardEvent& e);

    wxWizardPageSimple* mPage1;
    wxWizardPageSimple* mPage2;
    std::vector<wxStaticText*> mLabels;
};

}  // namespace jelvan
