#pragma once
// Chains a wizard's simple pages as its flow table says.
#include <wx/wizard.h>

#include "JgxWizardFlow.h"

namespace jelvan {

inline void jgxChainPages(const JgxWizardFlow& flow, wxWizardPageSimple* const* pages, int count) {
    for (int i = 0; i < count; ++i) {
        const int prev = flow.prevOf(i), next = flow.nextOf(i);
        pages[i]->SetPrev(prev >= 0 && prev < count ? pages[prev] : nullptr);
        pages[i]->SetNext(next >= 0 && next < count ? pages[next] : nullptr);
    }
}

}  // namespace jelvan
