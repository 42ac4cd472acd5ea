/*
 * Opens the registration wizard and the password dialog modally and routes the web client's
 * answers to them. Both opening methods keep one order: refuse if their window is already open,
 * start the facade, run the window, drop it, then stop the facade if nothing else needs it.
 * gotHttpResp offers an answer to the wizard, then to the password dialog, then to mLate, the
 * store of late answers that both windows are also given.
 */
#include "JgwAccountDialogs.h"

#include <wx/msgdlg.h>

#include "JelvanPasswordDialog.h"
#include "JelvanRegisterWizard.h"
#include "JfsWEB.h"
#include "JgdWx.h"
#include "JprLog.h"

namespace jelvan {

namespace {
// Windows are destroyed through the toolkit, never deleted under it.
template <class W>
std::shared_ptr<W> windowPtr(W* w) {
    // wxWidgets defers the deletion of a destroyed top-level window until its pending events are
    // handled, which a plain delete would not wait for.
    return std::shared_ptr<W>(w, [](W* p) { p->Destroy(); });
}
}  // namespace

std::shared_ptr<JgwAccountDialogs> JgwAccountDialogs::create(const Callback& callback,
                                                             const std::string& supportContact) {
    return std::shared_ptr<JgwAccountDialogs>(new JgwAccountDialogs(callback, supportContact));
}

JgwAccountDialogs::JgwAccountDialogs(const Callback& callback, const std::string& supportContact)
    : mPoster(new JgwWebPoster(callback)), mSupport(supportContact) {}

JgwAccountDialogs::~JgwAccountDialogs() {
    mqWizard.reset();
    mqPasswordDlg.reset();
    // An answer still due would keep a waiting stop busy for up to the
    // transfer's time-out: the facade ends on its own once it is done.
    if (JfsWEB::getCurrState() == WEB_RUNNING) JfsWEB::shutdown(mLate.due() == 0);
}

void JgwAccountDialogs::startWeb() {
    if (JfsWEB::getCurrState() != WEB_RUNNING) {
        const int r = JfsWEB::startup(std::shared_ptr<JpsThread>());
        // A failed start is only logged: the window that asked for the facade opens all the same.
        if (r != 0) JLOG_WARNING("WEB facade did not start (%d)", r);
    }
}

void JgwAccountDialogs::stopWebWhenIdle() {
    // A caller that closes a window must reset its pointer first, or this test keeps the facade
    // running.
    if (mqWizard || mqPasswordDlg || mLate.due() > 0) return;
    if (JfsWEB::getCurrState() == WEB_RUNNING) JfsWEB::shutdown(true);
}

bool JgwAccountDialogs::runRegistration(const std::string& domain) {
    // Modal loops still deliver events, so a second call can come in here; its false looks the
    // same as a cancelled wizard.
    if (mqWizard) return false;
    startWeb();
    mqWizard = windowPtr(new JelvanRegisterWizard(nullptr, domain, *mPoster, mLate, mSupport));
    const bool finished = mqWizard->runWizard();
    JLOG_INFO("registration wizard for %s ended (%s)", domain, finished ? "finished" : "cancelled");
    mqWizard.reset();
    stopWebWhenIdle();
    return finished;
}

void JgwAccountDialogs::showPasswordDialog(wxWindow* parent, const std::string& domain) {
    if (mqPasswordDlg) return;
    startWeb();
    mqPasswordDlg = windowPtr(new JelvanPasswordDialog(parent, 0, domain, *mPoster, mLate, mSupport));
    mqPasswordDlg->ShowModal();
    mqPasswordDlg.reset();
    stopWebWhenIdle();
}

int JgwAccountDialogs::gotHttpResp(const JwsHttpReq::ConstPtr& req, const JwsHttpResp::ConstPtr& resp) {
    // The path and the HTTP code only: the request's fields hold passwords.
    JLOG_INFO("account service answer to %s (%d)", req ? req->getPath() : std::string("?"),
              resp ? resp->getCode() : -1);
    // A negative result means the window did not take the answer, so the next one is asked.
    if (mqWizard && mqWizard->gotHttpResp(req, resp) >= 0) return 0;
    if (mqPasswordDlg && mqPasswordDlg->gotHttpResp(req, resp) >= 0) return 0;
    std::string text;
    switch (mLate.take(req, resp, text)) {
        case JgwLateAnswers::Take::NotDue:
            return -1;
        case JgwLateAnswers::Take::Pending:
            return 0;
        case JgwLateAnswers::Take::Show:
            break;
    }
    JLOG_WARNING("late account service answer: %s", text);
    // Stopped before the box is shown, so that the facade does not run on until the user closes
    // it.
    stopWebWhenIdle();
    jgdMessageBox(nullptr, text, "Qubrix", wxOK);
    return 0;
}

}  // namespace jelvan
