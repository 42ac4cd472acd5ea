#pragma once
// The page flow of the two dormant wizards as one table each: which page
// follows and which precedes every page (-1 none). The wx wizards chain their
// pages from it; the tests read the same table. And the first-run wizard's
// page texts.
#include <string>
#include <vector>

namespace jelvan {

struct JgxWizardPage {
    int page;
    int prev;  // -1: no Back
    int next;  // -1: the last page (Finish)
};

class JgxWizardFlow {
public:
    explicit JgxWizardFlow(std::vector<JgxWizardPage> pages) : mPages(std::move(pages)) {}

    int pageCount() const { return static_cast<int>(mPages.size()); }
    int prevOf(int page) const;  // -1 for none or an unknown page
    int nextOf(int page) const;
    bool canGoBack(int page) const { return prevOf(page) >= 0; }
    bool isLast(int page) const { return page >= 0 && page < pageCount() && nextOf(page) < 0; }

    // The new application wizard: name, then path and arguments, no way back.
    static const JgxWizardFlow& newApp();
    // The first-run wizard: the announcement and the confirmation, both ways.
    static const JgxWizardFlow& setup();

private:
    std::vector<JgxWizardPage> mPages;
};

// The first-run wizard's texts, the product's full name in the first.
std::string jgxSetupIntroText(const std::string& productName);
std::string jgxSetupDoneText();

}  // namespace jelvan
