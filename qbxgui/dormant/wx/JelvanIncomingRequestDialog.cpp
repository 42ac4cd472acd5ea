/*
 * Asks the user about one request and passes the outcome on. setRequest() fills the labels and
 * keeps the HIT and the callback; Yes and No both run answer(), where jgxIncomingAnswer turns the
 * click and the ask box into the return code, the callback's arguments and the choice to store the
 * setting. Storing, closing and the callback follow in that order.
 */
#include "JelvanIncomingRequestDialog.h"

#include <wx/intl.h>

#include "JgdWx.h"
#include "JgxConstants.h"
#include "JgxIncoming.h"
#include "JprLog.h"

namespace jelvan {

JelvanIncomingRequestDialog::JelvanIncomingRequestDialog(wxWindow* parent, wxWindowID id)
    : IncomingRequestDialog(parent, id, _("Incoming Request"), wxDefaultPosition, wxSize(450, 220),
                            wxCAPTION | wxSTAY_ON_TOP) {
    mAskBox->SetValue(true);
}

JelvanIncomingRequestDialog::~JelvanIncomingRequestDialog() {
    JgdConfig::close();
    mHit.reset();
    mCallback.reset();
}

void JelvanIncomingRequestDialog::setRequest(const std::string& requester, const std::string& application,
                                             const std::shared_ptr<const JipHIT>& hit,
                                             const JpgAnswerCallbackPtr& callback) {
    // Ticked again for each request, so an untick made for the last one does not carry over when
    // the dialog is reused.
    mAskBox->SetValue(true);
    mRequesterText->SetLabel(jgdWide(jgxRequesterLabel(requester)));
    mApplicationText->SetLabel(jgdWide(jgxApplicationLabel(application)));
    mHit = hit;
    mCallback = callback;
    Layout();
}

bool JelvanIncomingRequestDialog::isAlwaysAsk() const { return mAskBox->GetValue(); }

void JelvanIncomingRequestDialog::OnYesButton(wxCommandEvent&) { answer(true); }
void JelvanIncomingRequestDialog::OnNoButton(wxCommandEvent&) { answer(false); }

void JelvanIncomingRequestDialog::answer(bool yes) {
    const JgxIncomingAnswer a = jgxIncomingAnswer(yes, isAlwaysAsk());
    if (a.storeAskOff) {
        wxConfigBase* conf = JgdConfig::reopen();
        conf->Write(gx::kAskIncomingKey, 0L);
        conf->Flush();
    }
    if (IsModal()) {
        EndModal(a.returnCode);
    } else {
        SetReturnCode(a.returnCode);
        Hide();
    }
    // The callback runs last: it may end what showed this dialog.
    const JpgAnswerCallbackPtr cb = mCallback;
    // The pointer may be null and the function it holds may be empty; calling an empty
    // std::function would throw. The local copy keeps the function alive if the call makes the
    // dialog drop its own.
    if (cb && *cb) {
        (*cb)(a.accepted, a.answered, mHit, a.code);
    } else {
        JLOG_WARNING("%s", a.noCallbackLog);
    }
}

}  // namespace jelvan
