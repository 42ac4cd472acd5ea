/*
 * This dialog asks for the password of an existing session and sends an attach request for it. The
 * constructor puts network, location and user into labels, and the getters read them back from
 * there, so the labels are the only store. reconnect() opens a progress window, calls the attach
 * action and waits; updateProgress() feeds that window from outside. The dialog then ends modal
 * with 0, stays open for another try, or leaves through quit().
 */
#include "JelvanReconnDialog.h"

#include "JgdDialogTexts.h"
#include "JgdProgressView.h"
#include "JgdWx.h"
#include "JprLog.h"

namespace jelvan {

JelvanReconnDialog::JelvanReconnDialog(wxWindow* parent, wxWindowID id, const std::string& network,
                                       const std::string& location, const std::string& user,
                                       const JgdLoginActions& actions)
    : ReconnectDialog(parent, id, "Reconnect to Qubrix Session", wxDefaultPosition, wxSize(300, 240),
                      wxDEFAULT_DIALOG_STYLE),
      mActions(actions) {
    mNetworkValue->SetLabel(jgdWide(network));
    mLocationValue->SetLabel(jgdWide(location));
    mUserValue->SetLabel(jgdWide(user));
    Bind(wxEVT_CLOSE_WINDOW, &JelvanReconnDialog::onClose, this);
    // Close is the dialog's Cancel, and Escape is Close.
    jgdCloseOnEscape(this);
    // The session's values are longer than the form's placeholders, and the
    // bold buttons take their real width only once shown: fitted then.
    Bind(wxEVT_SHOW, &JelvanReconnDialog::onShow, this);
    Centre(wxBOTH);
}

void JelvanReconnDialog::onShow(wxShowEvent& e) {
    if (e.IsShown()) {
        fitToContent();
        // Fitting may change the size, so the centring done in the constructor has to be repeated.
        Centre(wxBOTH);
    }
    e.Skip();
}

JelvanReconnDialog::~JelvanReconnDialog() {
    if (IsModal()) EndModal(-1);
    mqProgress.reset();
}

std::string JelvanReconnDialog::getDomainStr() const { return jgdNarrow(mNetworkValue->GetLabel()); }
std::string JelvanReconnDialog::getLocationStr() const { return jgdNarrow(mLocationValue->GetLabel()); }
std::string JelvanReconnDialog::getUsernameStr() const { return jgdNarrow(mUserValue->GetLabel()); }
std::string JelvanReconnDialog::getPasswordStr() const { return jgdNarrow(mPasswordField->GetValue()); }

// Works only while reconnect() holds a progress window; at other times it logs and returns -1.
int JelvanReconnDialog::updateProgress(int percent, const std::string& text) {
    if (!mqProgress) {
        JLOG_ERROR("no progresss dialog found (%d,%s)", percent, text);
        return -1;
    }
    mqProgress->updateDialog(text, percent);
    return 0;
}

// Returns 0 when attached, -1 when already running or without a progress window, -2 when attach is
// refused, -3 when the wait ends without completion.
int JelvanReconnDialog::reconnect() {
    // The wait dispatches events, so Enter or Connect can arrive again while a request is under
    // way.
    if (mConnecting) return -1;
    mqProgress = jgdCreateProgress("Reconnect Progress", "re-connecting to current Qubrix session ...", this);
    if (!mqProgress) {
        jgdMessageBox(this, std::string(JgdDialogTexts::kNoReconnectProgress) + JgdDialogTexts::kSupportContact,
                      "Message", wxOK | wxCENTRE);
        return -1;
    }
    mConnecting = true;
    // The window exists before the request goes out, so early progress has somewhere to go. An
    // unset action counts as refused.
    const int r = mActions.attach ? mActions.attach(getDomainStr(), getUsernameStr(), getPasswordStr(),
                                                    getLocationStr(), true)
                                  : -1;
    if (r < 0) {
        mConnecting = false;
        jgdMessageBox(this, std::string(JgdDialogTexts::kUnableToReconnect) + JgdDialogTexts::kSupportContact,
                      "Message", wxOK | wxCENTRE);
        mqProgress.reset();
        return -2;
    }
    const bool done = mqProgress->waitForCompletion(kReconnectWaitMs);
    mConnecting = false;
    if (!done) {
        mqProgress.reset();
        return -3;
    }
    if (IsModal()) EndModal(0);
    mqProgress.reset();
    return 0;
}

void JelvanReconnDialog::quit() {
    mqProgress.reset();
    if (IsModal()) EndModal(-1);
    // This action ends the process, so the windows are put away first.
    if (mActions.quit) mActions.quit();
}

}  // namespace jelvan
