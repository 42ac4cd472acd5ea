#pragma once
// What the account dialogs do, without their windows: the password dialog's
// change and reset flows and the registration wizard's page flow. A flow
// checks the form (JgwAccountForms), sends the request through the web
// client, waits for the answer in a web request progress dialog (whose logic
// turns the answer into "OK: ...", "Error r : t", "HTTP Error - ...",
// "Comm. Error - ..."), and says how the dialog goes on. The windows
// (wx/) supply the message box and the progress window; the application
// supplies the web client. GUI thread only.
//
// An answer that comes after its dialog stopped waiting finds no progress
// dialog: the flow logs it and refuses it (-1); JgwLateAnswers tells the
// dialogs' holder that one is still due, so that what happened to the
// account is shown, not lost behind the "Timeout" the user saw.
#include <memory>
#include <string>

#include "JelvanProgressDialog.h"
#include "JwsHttpReq.h"

namespace jelvan {

// The window side of a flow.
class JgwAccountUi {
public:
    virtual ~JgwAccountUi();
    // A modal box over the dialog: caption "Message", OK, centred.
    virtual void showMessage(const std::string& text) = 0;
    // A progress dialog showing over the dialog; empty when none was made.
    virtual JelvanProgressDialog::Ptr createProgress(const std::string& title, const std::string& message) = 0;
};

// The web client's three posts (JfsWEB's, with the GUI's callback): 0 when
// queued, negative when refused (no answer will come).
class JgwAccountPoster {
public:
    virtual ~JgwAccountPoster();
    virtual int createUser(const std::string& domain, const std::string& user, const std::string& password,
                           const std::string& email) = 0;
    virtual int resetPasswd(const std::string& domain, const std::string& user, const std::string& email) = 0;
    virtual int changePasswd(const std::string& domain, const std::string& user, const std::string& oldPassword,
                             const std::string& newPassword) = 0;
};

// Requests sent whose answer no progress dialog will take (the wait timed
// out, or no progress window could be made), and whose answers are due.
class JgwLateAnswers {
public:
    enum class Take {
        NotDue,   // no answer was due: nobody's (the caller discards it)
        Pending,  // a code below 200: the final answer is still due
        Show,     // the final answer of a request given up on: show text
    };
    void expectOne() { ++mDue; }
    // true, and one fewer due, when an answer was due.
    bool takeOne();
    // An answer no dialog took: what to do with it; text is what the user
    // is shown for Show ("Late answer after the timeout: " and the answer's
    // text as the progress dialog would have shown it).
    Take take(const JwsHttpReq::ConstPtr& req, const JwsHttpResp::ConstPtr& resp, std::string& text);
    int due() const { return mDue; }

private:
    int mDue = 0;
};

class JgwPasswordFlow {
public:
    enum class Outcome {
        Refused,  // the input check failed (its message shown), or a request is already waiting
        NotSent,  // the post or the progress window failed (message shown); the dialog stays
        Failed,   // the answer (shown by the progress dialog) or the time-out: the dialog closes
        Done,     // success, its message shown: the dialog closes
    };

    JgwPasswordFlow(std::string domain, std::string supportContact, JgwAccountUi& ui, JgwAccountPoster& poster,
                    JgwLateAnswers& late);

    // The user names are sent lower-cased; the current password and the
    // user names are not checked (empty values are sent).
    Outcome change(const std::string& user, const std::string& oldPassword, const std::string& newPassword,
                   const std::string& newPassword2);
    Outcome reset(const std::string& user, const std::string& email);
    static bool closesDialog(Outcome o) { return o == Outcome::Failed || o == Outcome::Done; }

    // The waiting progress dialog's result, or -1 (logged) without one.
    int gotHttpResp(const JwsHttpReq::ConstPtr& req, const JwsHttpResp::ConstPtr& resp);
    bool isWaiting() const { return static_cast<bool>(mqProgress); }
    const std::string& domain() const { return mDomain; }

private:
    Outcome send(int posted, const char* noProgressText, const char* title, const char* message,
                 const char* successText);

    std::string mDomain, mSupport;
    JgwAccountUi& mUi;
    JgwAccountPoster& mPoster;
    JgwLateAnswers& mLate;
    JelvanProgressDialog::Ptr mqProgress;
};

class JgwRegisterFlow {
public:
    enum Page : int { kNoPage = 0, kWelcomePage = 1, kDetailsPage = 2, kDonePage = 3 };
    // Forward only: 1 -> 2 -> 3; no page has a previous one.
    static int nextPage(int page);
    static int previousPage(int) { return kNoPage; }

    struct Input {
        std::string user;  // as typed
        std::string password, password2;
        std::string email;  // as typed
    };

    JgwRegisterFlow(std::string domain, std::string supportContact, JgwAccountUi& ui, JgwAccountPoster& poster,
                    JgwLateAnswers& late);

    // The wizard leaves page (forward or back): false vetoes the change.
    // Leaving page 2 forward checks the input, sends the account request
    // (user name and address lower-cased) and goes on only on success.
    bool pageChanging(int page, bool forward, const Input& input);
    // Page 3's summary after a successful request: the user name as typed.
    const std::string& summary() const { return mSummary; }
    static std::string summaryText(const std::string& userAsTyped, const std::string& domain);

    int gotHttpResp(const JwsHttpReq::ConstPtr& req, const JwsHttpResp::ConstPtr& resp);
    bool isWaiting() const { return static_cast<bool>(mqProgress); }
    const std::string& domain() const { return mDomain; }

private:
    std::string mDomain, mSupport, mSummary;
    JgwAccountUi& mUi;
    JgwAccountPoster& mPoster;
    JgwLateAnswers& mLate;
    JelvanProgressDialog::Ptr mqProgress;
};

// Lower-cases each byte in the C locale, as the log-in does.
std::string jgwLowerCased(const std::string& text);

}  // namespace jelvan
