#pragma once
// What every wizard of the GUI shares: the toolkit enables Back on every page
// but the first, whatever the page's links say; a page without a previous
// page offers no way back, and its Back (or the button's mnemonic, which
// reaches a disabled button too) would make the wizard go back to nothing.
#include <wx/wizard.h>

namespace jelvan {

inline void jgdBackOnlyWhereLinked(wxWizard* wizard) {
    wizard->Bind(
        wxEVT_BUTTON,
        [wizard](wxCommandEvent& e) {
            const wxWizardPage* page = wizard->GetCurrentPage();
            if (page != nullptr && page->GetPrev() == nullptr) return;
            e.Skip();
        },
        wxID_BACKWARD);
    // After the toolkit's own update of the buttons.
    wizard->Bind(wxEVT_WIZARD_PAGE_SHOWN, [wizard](wxWizardEvent& e) {
        if (wxWindow* back = wizard->FindWindow(wxID_BACKWARD))
            back->Enable(e.GetPage() != nullptr && e.GetPage()->GetPrev() != nullptr);
        e.Skip();
    });
}

}  // namespace jelvan
