/*
 * Answers which page comes before or after another by searching a small table, and supplies the
 * tables and texts of the two wizards. A page missing from the table gives -1, just like a page
 * with no neighbour on that side.
 */
#include "JgxWizardFlow.h"

namespace jelvan {

int JgxWizardFlow::prevOf(int page) const {
    for (const JgxWizardPage& p : mPages)
        if (p.page == page) return p.prev;
    return -1;
}

int JgxWizardFlow::nextOf(int page) const {
    for (const JgxWizardPage& p : mPages)
        if (p.page == page) return p.next;
    return -1;
}

const JgxWizardFlow& JgxWizardFlow::newApp() {
    // Page 1 names no previous page although page 0 leads to it; that alone takes Back away.
    static const JgxWizardFlow flow({{0, -1, 1}, {1, -1, -1}});
    return flow;
}

const JgxWizardFlow& JgxWizardFlow::setup() {
    static const JgxWizardFlow flow({{0, -1, 1}, {1, 0, -1}});
    return flow;
}

std::string jgxSetupIntroText(const std::string& productName) {
    return "Setting Up Qubrix\n\n\n\nThe '" + productName +
           "' was not detected\non your system, and will now be installed...\n\n\nThis wizard will guide you "
           "through the simple setup process.\n\n\nClick 'Next' to begin...";
}

std::string jgxSetupDoneText() {
    return "Congratulations!\n\n\nYou have successfully completed setup.\n\n\nClick 'Finish' to continue...";
}

}  // namespace jelvan
