/*
 * Fills the log-in form from saved data and runs a log-in from inside the dialog. The constructor
 * applies the histories, then QUBRIX_NETWORK, then the saved user record, so later sources
 * override earlier ones. connect() checks the fields, stores the histories, starts the log-in
 * through mActions.attach and waits on the progress window; success ends the modal loop with 0,
 * while quit() ends it with -1. mConnecting keeps a second log-in from starting meanwhile. The
 * account links and their HTTP answers go to mActions.accounts.
 */
#include "JelvanLoginDialog.h"

#include <wx/msgdlg.h>
#include <wx/valtext.h>

#include "JelvanGoWebDialog.h"
#include "JgdAccountDialogs.h"
#include "JgdLoginForm.h"
#include "JgdProgressView.h"
#include "JgdDialogTexts.h"
#include "JgdWx.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JpsEnv.h"
#include "JuiService.h"
#include "JzfDefUser.h"
#include "JzfUtils.h"

namespace jelvan {

const char* const JelvanLoginDialog::kDefaultNetworkLabel = "Qubrix Network";

namespace {
// The installation's networks may be named by the setting, as qubrix-cli
// does: the network choice is not shown.
const char* const kNetworkSetting = "QUBRIX_NETWORK";

std::vector<std::string> comboEntries(const wxComboBox* box) {
    std::vector<std::string> out;
    for (unsigned int i = 0; i < box->GetCount(); ++i) out.push_back(jgdNarrow(box->GetString(i)));
    return out;
}

void fillHistory(wxComboBox* box, const std::string& stored) {
    const std::vector<std::string> pieces = JgdLoginForm::splitHistory(stored);
    for (const std::string& p : pieces) box->Append(jgdWide(p));
    // The newest entry is stored first, so it becomes the field's value.
    if (!pieces.empty()) box->SetValue(jgdWide(pieces.front()));
}
}  // namespace

JelvanLoginDialog::JelvanLoginDialog(wxWindow* parent, wxWindowID id, const std::set<std::string>& domains,
                                     const JgdLoginActions& actions)
    : LoginDialog(parent, id, "Login to Qubrix", wxDefaultPosition, wxDefaultSize, wxCAPTION), mActions(actions) {
    Centre(wxBOTH);
    wxConfigBase* config = JgdConfig::get();
    fillHistory(mLocationField, jgdNarrow(config->Read(JgdLoginForm::kLocationHistoryKey, wxEmptyString)));
    mLocationText = mLocationField->GetValue();
    if (mLocationText.empty()) {
        mLocationField->SetValue("MyComputer");
        mLocationText = mLocationField->GetValue();
    }
    mNetworkChoice->Append(kDefaultNetworkLabel);
    mNetworkChoice->SetValue(kDefaultNetworkLabel);
    for (const std::string& d : domains) mNetworkChoice->Append(jgdWide(d));
    const std::string named = JpsUtils::getEnvStr(kNetworkSetting);
    // An unavailable network in the setting is ignored and the default label stays.
    if (!named.empty() && JzfUtils::isDomainAvailable(named)) mNetworkChoice->SetValue(jgdWide(named));

    const std::string users = jgdNarrow(config->Read(JgdLoginForm::kUserHistoryKey, wxEmptyString));
    fillHistory(mUserField, users);
    // Splitting tells whether a name was really filled in: a stored "|" is not empty but holds
    // none.
    if (!JgdLoginForm::splitHistory(users).empty()) mPasswordField->SetFocus();

    mUserField->SetInitialSize(wxSize(150, -1));
    mLocationField->SetInitialSize(wxSize(150, -1));
    // The validators filter what is typed; connect() tests the values again for ASCII letters and
    // digits.
    mUserField->SetValidator(wxTextValidator(wxFILTER_ALPHANUMERIC, &mUserText));
    mLocationField->SetValidator(wxTextValidator(wxFILTER_ALPHANUMERIC, &mLocationText));
    mAutoStart->SetValue(false);
    // Runs after the histories and the setting, as a usable record replaces their values.
    fillFromDefaultUser();
    // The dialog has no Cancel: its Exit, like its close box, is what
    // cancels it, and Escape is that.
    jgdCloseOnEscape(this);
}

JelvanLoginDialog::~JelvanLoginDialog() {
    if (IsModal()) EndModal(-1);
    mqProgress.reset();
    JgdConfig::close();
}

void JelvanLoginDialog::fillFromDefaultUser() {
    const std::shared_ptr<JzfDefUser> rec = JzfDefUser::load_fromFile(JzfUtils::srefDefUserFPathStr());
    // A record whose network is not available is ignored whole, so its user and password are not
    // offered for another network.
    if (!rec || !JzfUtils::isDomainAvailable(rec->refDomain())) return;
    // The default domain is shown by its label, which readDomainStr() maps back to the domain.
    mNetworkChoice->SetValue(rec->refDomain() == JzfUtils::srefDefaultDomainStr() ? wxString(kDefaultNetworkLabel)
                                                                                   : jgdWide(rec->refDomain()));
    mUserField->SetValue(jgdWide(rec->refUser()));
    mPasswordField->SetValue(jgdWide(JprCrypto::decryptB64(rec->refStoredPassword())));
    mLocationField->SetValue(jgdWide(rec->refLocation()));
    // AutoStart is read from the installed service unit, not from the record.
    mAutoStart->SetValue(JuiUtils::isQbxSvcInstalled(JuiUtils::getStrQbxSvcUnitPath()));
}

std::string JelvanLoginDialog::getUsernameStr() const { return jgdNarrow(mUserField->GetValue()); }
std::string JelvanLoginDialog::getPasswordStr() const { return jgdNarrow(mPasswordField->GetValue()); }
std::string JelvanLoginDialog::getLocationStr() const { return jgdNarrow(mLocationField->GetValue()); }
bool JelvanLoginDialog::isAutoStartEnabled() const { return mAutoStart->GetValue(); }

std::string JelvanLoginDialog::readDomainStr() const {
    return JgdLoginForm::resolveDomain(jgdNarrow(mNetworkChoice->GetValue()), kDefaultNetworkLabel,
                                       JzfUtils::srefDefaultDomainStr());
}

// Runs one log-in attempt. A result other than kDone does not end the modal loop here, so the user
// can try again.
int JelvanLoginDialog::connect() {
    // Enter in a field while a log-in runs (the progress window is modal,
    // but a queued key may still come) starts no second one.
    if (mConnecting) return kRefused;
    mLocationText = mLocationField->GetValue();
    mUserText = mUserField->GetValue();
    const std::string password = getPasswordStr();
    // The log-in uses the lower-cased name, while the history further down keeps the spelling as
    // typed.
    const std::string user = JgdLoginForm::lowerCased(jgdNarrow(mUserText));
    const std::string location = jgdNarrow(mLocationText);
    // Empty fields pass this test and are caught by checkRequired below, after the location
    // history has been stored.
    if (JgdLoginForm::checkCharacters(user, location) != JgdLoginForm::Check::Ok) {
        jgdMessageBox(this, JgdLoginForm::kBadCharactersText, "Qubrix", wxOK);
        return kRefused;
    }
    mDomain = readDomainStr();
    wxConfigBase* config = JgdConfig::reopen();
    config->Write(JgdLoginForm::kLocationHistoryKey,
                  jgdWide(JgdLoginForm::joinHistory(location, comboEntries(mLocationField))));
    config->Flush();
    if (JgdLoginForm::checkRequired(user, password, location) != JgdLoginForm::Check::Ok) {
        jgdMessageBox(this, JgdLoginForm::kMissingFieldText, "Qubrix", wxOK);
        return kRefused;
    }
    config->Write(JgdLoginForm::kUserHistoryKey,
                  jgdWide(JgdLoginForm::joinHistory(getUsernameStr(), comboEntries(mUserField))));
    config->Flush();

    // A log-in may wait long on a network that does not answer: the user may cancel it.
    mqProgress = jgdCreateProgress("Login Progress", "Starting Login. This may take a few seconds...", this, true);
    if (!mqProgress) {
        jgdMessageBox(this, std::string(JgdDialogTexts::kNoLoginProgress) + JgdDialogTexts::kSupportContact, "Message",
                      wxOK | wxCENTRE);
        return kRefused;
    }
    // Set before attach, as events handled during the wait can call connect() again; the refusal
    // path and the end of the wait both clear it.
    mConnecting = true;
    // A missing attach action counts as a refusal, like a negative result.
    const int r = mActions.attach ? mActions.attach(mDomain, user, password, location, false) : -1;
    if (r < 0) {
        mConnecting = false;
        jgdMessageBox(this, std::string(JgdDialogTexts::kUnableToLogin) + JgdDialogTexts::kSupportContact, "Message",
                      wxOK | wxCENTRE);
        mqProgress.reset();
        return kProxyRefused;
    }
    const bool done = mqProgress->waitForCompletion(kLoginWaitMs);
    mConnecting = false;
    // A false result need not mean a cancel, so wasCancelled() is asked, and that while mqProgress
    // still exists.
    if (!done && mqProgress->wasCancelled()) {
        // The back end stops the log-in and waits for the next one.
        const int r = mActions.cancel ? mActions.cancel() : -1;
        JLOG_INFO("log-in cancelled by the user (%d)", r);
    }
    if (!done) {
        mqProgress.reset();
        // Another try: the refused password selected, ready to be typed over.
        mPasswordField->SetFocus();
        mPasswordField->SelectAll();
        return kNotCompleted;
    }
    // EndModal on a dialog that is not modal fails an assertion in wx, hence the test. The 0
    // becomes the result of ShowModal.
    if (IsModal()) EndModal(0);
    mqProgress.reset();
    return kDone;
}

// Shared by the Exit button and the close box. The modal loop is told to end before the
// application's quit action runs.
void JelvanLoginDialog::quit() {
    mqProgress.reset();
    if (IsModal()) EndModal(-1);
    if (mActions.quit) mActions.quit();
}

// The event is not skipped, so wx's own close handling does not run; JgdAuthDlg destroys the
// window later.
void JelvanLoginDialog::OnClose(wxCloseEvent&) { quit(); }
void JelvanLoginDialog::OnExitButton(wxCommandEvent&) { quit(); }

void JelvanLoginDialog::OnWhatIsAutoStart(wxHyperlinkEvent&) {
    JelvanGoWebDialog dlg(nullptr, wxID_ANY, "What is AutoStart-Service",
                          "AutoStart-Service allows you to save login username && password, and to launch Qubrix "
                          "automatically at machine boot time as system daemon service.",
                          "", "");
    dlg.ShowModal();
}

void JelvanLoginDialog::OnRegisterLink(wxHyperlinkEvent&) {
    if (!mActions.accounts) {
        JLOG_WARNING("New Account: no account dialogs");
        return;
    }
    // One registration at a time: a click while one is open is logged and dropped.
    if (mActions.accounts->isRegistrationOpen()) {
        JLOG_WARNING("RegisterWizard is already running");
        return;
    }
    mActions.accounts->runRegistration(readDomainStr());
}

void JelvanLoginDialog::OnPasswordLink(wxHyperlinkEvent&) {
    mDomain = readDomainStr();
    if (!mActions.accounts) {
        JLOG_WARNING("Reset Password: no account dialogs");
        return;
    }
    mActions.accounts->showPasswordDialog(this, mDomain);
}

int JelvanLoginDialog::gotHttpResp(const JwsHttpReq::ConstPtr& req, const JwsHttpResp::ConstPtr& resp) {
    // A negative result from the account dialogs is taken to mean that they did not handle the
    // answer.
    if (mActions.accounts && mActions.accounts->gotHttpResp(req, resp) >= 0) return 0;
    JLOG_WARNING("LoginDialog: No handler for HTTP response, discard it.");
    return -1;
}

}  // namespace jelvan
