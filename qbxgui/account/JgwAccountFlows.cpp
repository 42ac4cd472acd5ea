/*
 * Runs the password and registration requests of the account dialogs. Each flow checks the input,
 * posts through JgwAccountPoster, creates a progress dialog and blocks in its wait, while
 * gotHttpResp hands the arriving answer to that dialog. mqProgress marks the wait: while it is
 * set, a new request is refused, and without it answers are turned away with -1. A request that
 * was posted but lost its progress dialog is counted in the shared JgwLateAnswers, which later
 * turns its answer into a text for the user.
 */
#include "JgwAccountFlows.h"

#include "JgdLoginForm.h"
#include "JgwAccountForms.h"
#include "JgwAccountTexts.h"
#include "JgwConstants.h"
#include "JprLog.h"

namespace jelvan {

JgwAccountUi::~JgwAccountUi() = default;
JgwAccountPoster::~JgwAccountPoster() = default;

std::string jgwLowerCased(const std::string& text) { return JgdLoginForm::lowerCased(text); }

bool JgwLateAnswers::takeOne() {
    if (mDue <= 0) return false;
    --mDue;
    return true;
}

JgwLateAnswers::Take JgwLateAnswers::take(const JwsHttpReq::ConstPtr& req, const JwsHttpResp::ConstPtr& resp,
                                           std::string& text) {
    // With one answer due, a response judged below 100 percent gives Pending and leaves the count
    // at 1; the one that reaches 100 gives Show and brings it to 0, so a further response is
    // NotDue. text is written only for Show.
    if (mDue <= 0) return Take::NotDue;
    const JelvanWebOutcome out = JelvanProgressDialog::judgeHttpResp(req, resp, 0);
    if (out.percent < 100) return Take::Pending;
    --mDue;
    text = JgwAccountTexts::kLateAnswer + out.text;
    return Take::Show;
}

// ---- password change and reset ----------------------------------------------

JgwPasswordFlow::JgwPasswordFlow(std::string domain, std::string supportContact, JgwAccountUi& ui,
                                 JgwAccountPoster& poster, JgwLateAnswers& late)
    : mDomain(std::move(domain)), mSupport(std::move(supportContact)), mUi(ui), mPoster(poster), mLate(late) {}

JgwPasswordFlow::Outcome JgwPasswordFlow::change(const std::string& user, const std::string& oldPassword,
                                                 const std::string& newPassword, const std::string& newPassword2) {
    // A second press while a request waits (a queued click) sends nothing.
    if (mqProgress) return Outcome::Refused;
    // The check returns null when the input is fine, otherwise the message to show; nothing has
    // been posted yet at this point.
    if (const char* why = JgwAccountForms::checkChange(newPassword, newPassword2)) {
        mUi.showMessage(why);
        return Outcome::Refused;
    }
    const int posted = mPoster.changePasswd(mDomain, jgwLowerCased(user), oldPassword, newPassword);
    return send(posted, JgwAccountTexts::kNoChangeProgress, JgwAccountTexts::kChangeProgressTitle,
                JgwAccountTexts::kChangeProgressMessage, JgwAccountTexts::kPasswordChanged);
}

JgwPasswordFlow::Outcome JgwPasswordFlow::reset(const std::string& user, const std::string& email) {
    if (mqProgress) return Outcome::Refused;
    if (const char* why = JgwAccountForms::checkReset(email)) {
        mUi.showMessage(why);
        return Outcome::Refused;
    }
    const int posted = mPoster.resetPasswd(mDomain, jgwLowerCased(user), email);
    return send(posted, JgwAccountTexts::kNoResetProgress, JgwAccountTexts::kResetProgressTitle,
                JgwAccountTexts::kResetProgressMessage, JgwAccountTexts::kPasswordReset);
}

JgwPasswordFlow::Outcome JgwPasswordFlow::send(int posted, const char* noProgressText, const char* title,
                                               const char* message, const char* successText) {
    // A refused post brings no answer, so nothing is added to the late answers here, unlike in the
    // two cases below.
    if (posted < 0) {
        mUi.showMessage(JgwAccountTexts::kPasswordInternalError + mSupport);
        return Outcome::NotSent;
    }
    mqProgress = mUi.createProgress(title, message);
    if (!mqProgress) {
        // The request went out: its answer will come to nobody.
        mLate.expectOne();
        mUi.showMessage(noProgressText + mSupport);
        return Outcome::NotSent;
    }
    const bool ok = mqProgress->waitForCompletion(account::kPasswordWaitMs);
    // Only a time-out leaves an answer outstanding. If the wait failed for an answer that did
    // arrive, counting it would make a later stray response look due. This must be read before
    // mqProgress is reset.
    if (mqProgress->hasTimedOut()) mLate.expectOne();
    // The success box is shown while mqProgress is still set, so a button press queued behind it
    // is refused.
    if (ok) mUi.showMessage(successText);
    mqProgress.reset();
    return ok ? Outcome::Done : Outcome::Failed;
}

int JgwPasswordFlow::gotHttpResp(const JwsHttpReq::ConstPtr& req, const JwsHttpResp::ConstPtr& resp) {
    if (!mqProgress) {
        JLOG_ERROR("race condition detected...");
        return -1;
    }
    return mqProgress->gotHttpResp(req, resp);
}

// ---- registration -------------------------------------------------------------

JgwRegisterFlow::JgwRegisterFlow(std::string domain, std::string supportContact, JgwAccountUi& ui,
                                 JgwAccountPoster& poster, JgwLateAnswers& late)
    : mDomain(std::move(domain)), mSupport(std::move(supportContact)), mUi(ui), mPoster(poster), mLate(late) {}

// The last page and any unknown number give kNoPage.
int JgwRegisterFlow::nextPage(int page) {
    switch (page) {
        case kWelcomePage:
            return kDetailsPage;
        case kDetailsPage:
            return kDonePage;
        default:
            return kNoPage;
    }
}

std::string JgwRegisterFlow::summaryText(const std::string& userAsTyped, const std::string& domain) {
    return "Your User Name:   " + userAsTyped + "\n" + "Network Domain:   " + domain + "\n";
}

bool JgwRegisterFlow::pageChanging(int page, bool forward, const Input& input) {
    // Only leaving the details page forward does any work; every other change is allowed at once.
    if (!forward || page != kDetailsPage) return true;
    if (mqProgress) return false;
    // The check sees the same lower-cased name and address that are sent. A user typed as "Bob" is
    // checked and registered as "bob", while the summary below still says "Bob". The passwords are
    // passed on as typed.
    const std::string user = jgwLowerCased(input.user);
    const std::string email = jgwLowerCased(input.email);
    if (const char* why = JgwAccountForms::checkRegistration(user, input.password, input.password2, email)) {
        mUi.showMessage(why);
        return false;
    }
    if (mPoster.createUser(mDomain, user, input.password, email) < 0) {
        mUi.showMessage(JgwAccountTexts::kRegistrationInternalError + mSupport);
        return false;
    }
    mqProgress = mUi.createProgress(JgwAccountTexts::kRegistrationProgressTitle,
                                    JgwAccountTexts::kRegistrationProgressMessage);
    if (!mqProgress) {
        // The account request is already out, so its answer is counted as due although the page
        // change is vetoed.
        mLate.expectOne();
        mUi.showMessage(JgwAccountTexts::kNoRegistrationProgress + mSupport);
        return false;
    }
    const bool ok = mqProgress->waitForCompletion(account::kRegistrationWaitMs);
    if (mqProgress->hasTimedOut()) mLate.expectOne();
    mqProgress.reset();
    // The user stays on the details page with the input, and mSummary is left as it was; it is set
    // only after success.
    if (!ok) return false;
    mSummary = summaryText(input.user, mDomain);
    return true;
}

int JgwRegisterFlow::gotHttpResp(const JwsHttpReq::ConstPtr& req, const JwsHttpResp::ConstPtr& resp) {
    if (!mqProgress) {
        JLOG_ERROR("race condition detected: got HTTP Respoonse after timeout");
        return -1;
    }
    return mqProgress->gotHttpResp(req, resp);
}

}  // namespace jelvan
