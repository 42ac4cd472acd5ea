#pragma once
// What every wizard of the GUI shares: pages as large as their controls,
// and Back only where a page links back.
#include <wx/wizard.h>

#include <algorithm>

namespace jelvan {

// A page whose controls stand at fixed places has no sizer: the toolkit
// sizes the wizard to the pages in its page-area sizer by their minimum
// size, which is made here to cover every control and a margin of 5, so
// that no text is cut off at the page's edge.
inline void jgdFitPageToChildren(wxWindow* page) {
    wxSize need = page->GetMinSize();
    need.IncTo(wxSize(0, 0));
    for (const wxWindow* c : page->GetChildren()) {
        const wxRect r = c->GetRect();
        need.x = std::max(need.x, r.GetRight() + 5);
        need.y = std::max(need.y, r.GetBottom() + 5);
    }
    page->SetMinSize(need);
}

// The toolkit enables Back on every page but the first, whatever the page's
// links say; a page without a previous page offers no way back, and its Back
// (or the button's mnemonic, which reaches a disabled button too) would make
// the wizard go back to nothing.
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
