/*
 * Builds the pages of a sign-up dialog and hands what is typed to mFlow, which decides whether a
 * page may be left. On Next the toolkit validates the page and moves the user name and e-mail into
 * two strings, then raises the changing event, whose handler gathers the input, asks mFlow and
 * vetoes the step on a refusal. An allowed step out of the form puts mFlow's summary on the last
 * page before that page appears. The changed event follows, to set the focus and log the page.
 */
#include "JelvanRegisterWizard.h"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "JgdWizard.h"
#include "JgdWx.h"
#include "JprLog.h"

namespace jelvan {

namespace {
// Rows on page 2 are 50 pixels apart: a field at y 75 ends at 95, 10 above the next label at 105.
// A taller field eats into that gap.
const wxSize kFieldSize(200, 20);
}  // namespace

JelvanRegisterWizard::JelvanRegisterWizard(wxWindow* parent, const std::string& domain, JgwAccountPoster& poster,
                                           JgwLateAnswers& late, const std::string& supportContact)
    : wxWizard(parent, wxID_ANY, jgdWide("Welcome to " + domain), wxNullBitmap, wxDefaultPosition,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      mDomain(domain),
      mUi(this),
      mFlow(domain, supportContact, mUi, poster, late) {
    // Pages are children of the wizard: it destroys them; only the forward links are set.
    mPage1 = new wxWizardPageSimple(this);
    mPage2 = new wxWizardPageSimple(this);
    mPage3 = new wxWizardPageSimple(this);
    mPage1->SetNext(mPage2);
    // Page 3 gets no next page, which is what turns its Next button into Finish.
    mPage2->SetNext(mPage3);

    addLabel(mPage1,
             "You are about to create a new User Account at '" + domain + "' ...\n\n\n" +
                 "This wizard will guide you through the simple registration\n" +
                 "process to help you choose a name and password.\n" + "\n\n" + "Click the 'Next' button to begin...",
             5, 5);

    addLabel(mPage2, "Create Your Username and Password\n\nPlease fill in the following fields:", 5, 5);
    addLabel(mPage2, "Choose a Username:", 5, 55);
    // The order in which the four fields are created is their Tab order, which the GUI test relies
    // on when it types. The filter limits the name to letters and digits.
    mUserField = addField(mPage2, 15, 75, 0, wxTextValidator(wxFILTER_ALPHANUMERIC, &mUserNameStr));
    addLabel(mPage2, "Choose a Password:", 5, 105);
    // No validator target here: the passwords stay in their controls and are read from there when
    // needed.
    mPasswordField = addField(mPage2, 15, 125, wxTE_PASSWORD, wxDefaultValidator);
    addLabel(mPage2, "Enter Password Again:", 5, 155);
    mPassword2Field = addField(mPage2, 15, 175, wxTE_PASSWORD, wxDefaultValidator);
    addLabel(mPage2, "Enter Your E-Mail Address:", 5, 205);
    mEmailField = addField(mPage2, 15, 225, 0, wxTextValidator(wxFILTER_NONE, &mEmailStr));
    addLabel(mPage2, "Click 'Next' to continue...", 5, 255);

    addLabel(mPage3, "Congratulations!\n\n\nYou have successfully created a new account.\n", 5, 5);
    addLabel(mPage3, "Click 'Finish' to close this window...", 5, 255);

    // The wizard takes the size of the largest page of the chain: each
    // page's minimum covers its controls (the toolkit counts no page
    // without a sizer by what it holds).
    for (wxWizardPageSimple* page : {mPage1, mPage2, mPage3}) {
        jgdFitPageToChildren(page);
        GetPageAreaSizer()->Add(page);
    }
    Bind(wxEVT_WIZARD_PAGE_CHANGING, &JelvanRegisterWizard::OnWizardPageChanging, this);
    Bind(wxEVT_WIZARD_PAGE_CHANGED, &JelvanRegisterWizard::OnWizardPageChanged, this);
    // Pages are linked forward only: Back is never there.
    jgdBackOnlyWhereLinked(this);
    Raise();
    SetFocus();
}

// The handlers use mFlow, which is destroyed before the base class, so they are detached first.
JelvanRegisterWizard::~JelvanRegisterWizard() {
    Unbind(wxEVT_WIZARD_PAGE_CHANGING, &JelvanRegisterWizard::OnWizardPageChanging, this);
    Unbind(wxEVT_WIZARD_PAGE_CHANGED, &JelvanRegisterWizard::OnWizardPageChanged, this);
}

wxStaticText* JelvanRegisterWizard::addLabel(wxWizardPageSimple* page, const std::string& text, int x, int y) {
    auto* label = new wxStaticText(page, wxID_ANY, jgdWide(text), wxPoint(x, y));
    // The page owns the label as its parent; mLabels holds plain pointers and must not delete
    // them.
    mLabels.push_back(label);
    return label;
}

wxTextCtrl* JelvanRegisterWizard::addField(wxWizardPageSimple* page, int x, int y, long style,
                                           const wxValidator& validator) {
    return new wxTextCtrl(page, wxID_ANY, wxEmptyString, wxPoint(x, y), kFieldSize, style, validator);
}

bool JelvanRegisterWizard::runWizard() { return RunWizard(mPage1); }

// Holds the text of the last validator transfer, so it is empty until page 2 has been left with
// Next once; "Dave" comes back as "dave".
std::string JelvanRegisterWizard::getUserNameStr() const { return jgwLowerCased(jgdNarrow(mUserNameStr)); }
std::string JelvanRegisterWizard::getPasswordStr() const { return jgdNarrow(mPasswordField->GetValue()); }
std::string JelvanRegisterWizard::getPassword2Str() const { return jgdNarrow(mPassword2Field->GetValue()); }
std::string JelvanRegisterWizard::getEmailStr() const { return jgwLowerCased(jgdNarrow(mEmailStr)); }

void JelvanRegisterWizard::OnWizardPageChanging(wxWizardEvent& e) {
    const int page = e.GetPage() == mPage1   ? JgwRegisterFlow::kWelcomePage
                     : e.GetPage() == mPage2 ? JgwRegisterFlow::kDetailsPage
                     : e.GetPage() == mPage3 ? JgwRegisterFlow::kDonePage
                                             : JgwRegisterFlow::kNoPage;
    // The validators have moved the fields' texts into the two strings.
    const JgwRegisterFlow::Input input{jgdNarrow(mUserNameStr), getPasswordStr(), getPassword2Str(),
                                       jgdNarrow(mEmailStr)};
    const bool goOn = mFlow.pageChanging(page, e.GetDirection(), input);
    if (!goOn) {
        e.Veto();
        return;
    }
    // Runs once at most, as page 3 has no way back, so summaries never pile up. The label comes
    // after the page was fitted to its children: it has the 155 pixels from y 100 to the closing
    // line at 255.
    if (page == JgwRegisterFlow::kDetailsPage && e.GetDirection()) addLabel(mPage3, mFlow.summary(), 5, 100);
}

void JelvanRegisterWizard::OnWizardPageChanged(wxWizardEvent& e) {
    // The form is typed into at once, not after a click into its first field.
    if (e.GetPage() == mPage2) mUserField->SetFocus();
    // The GUI test waits for this text and counts it, so the wording matters. It comes after the
    // focus is set, so typing may start once "page 2" is logged.
    JLOG_INFO("registration wizard: page %d", e.GetPage() == mPage1 ? 1 : e.GetPage() == mPage2 ? 2 : 3);
}

}  // namespace jelvan
