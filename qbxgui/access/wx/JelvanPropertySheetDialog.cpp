/*
 * Fills the placeholders of the PropertySheetDialog form and answers its buttons. Both
 * constructors end in the one that takes a JgdPropsInput, which turns that record into display
 * texts once, puts them in the labels and keeps the record in mIn. Apply passes mIn, the check box
 * state and the runner mRun to jgdApplyAutoStart, then closes the dialog; the other ways out only
 * close it. The copy handlers read the label text back, so what is copied is what is shown.
 */
#include "JelvanPropertySheetDialog.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/intl.h>
#include <wx/sizer.h>

#include "JelvanGoWebDialog.h"
#include "JgdMsgDlg.h"
#include "JgdWx.h"
#include "JprLog.h"
#include "JpsVersion.h"
#include "JuiService.h"

namespace jelvan {

// The braces fill JgdPropsInput by position, and ten of its eleven values are strings, so two
// swapped arguments would still compile. Keep this order in step with the fields of the struct.
// The empty runner makes the other constructor choose the default one.
JelvanPropertySheetDialog::JelvanPropertySheetDialog(
    wxWindow* parent, wxWindowID id, bool serviceInstalled, const std::string& defUser,
    const std::string& defLocation, const std::string& defDomain, const std::string& fingerprint,
    const std::string& machineId, const std::string& vip, const std::string& user, const std::string& password,
    const std::string& location, const std::string& domain)
    : JelvanPropertySheetDialog(parent, id,
                                JgdPropsInput{serviceInstalled, defUser, defLocation, defDomain, fingerprint,
                                              machineId, vip, user, password, location, domain},
                                JgdSvcRunner()) {}

// The base constructor has already made every control and bound the events, so the labels can be
// set here at once. mRun is filled even when run is empty, so applyAutoStart needs no check of its
// own.
JelvanPropertySheetDialog::JelvanPropertySheetDialog(wxWindow* parent, wxWindowID id, const JgdPropsInput& in,
                                                     JgdSvcRunner run)
    : PropertySheetDialog(parent, id, wxGetTranslation("Qubrix Properties"), wxDefaultPosition, wxDefaultSize,
                          wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxSTAY_ON_TOP),
      mIn(in),
      mRun(run ? std::move(run) : JgdSvcRunner(&JuiUtils::updateQbxSvcCfg)) {
    const JgdPropsTexts t = jgdPropsTexts(in, JpsUtils::getVersionStr(), JpsUtils::getBuildTagStr());
    m_versionValue->SetLabel(jgdWide(t.version));
    m_buildValue->SetLabel(jgdWide(t.build));
    m_myDNSValue->SetLabel(jgdWide(t.hostName));
    m_myVIPValue->SetLabel(jgdWide(t.vip));
    m_fingerprintValue->SetLabel(jgdWide(t.fingerprint));
    m_machineIdValue->SetLabel(jgdWide(t.machineId));
    m_accountValue->SetLabel(jgdWide(t.accountId));
    m_enabledValue->SetLabel(jgdWide(t.enabled));
    m_autoUserValue->SetLabel(jgdWide(t.autoUser));
    m_autoHostValue->SetLabel(jgdWide(t.autoLocation));
    m_autoNetworkValue->SetLabel(jgdWide(t.autoDomain));
    m_checkAutoStart->SetValue(t.autoStartChecked);
    m_myUserValue->SetLabel(jgdWide(t.curUser));
    m_myHostValue->SetLabel(jgdWide(t.curLocation));
    m_myNetworkValue->SetLabel(jgdWide(t.curDomain));
    JLOG_INFO("properties: version %s, host name %s, VIP %s, fingerprint %s, machine %s", t.version, t.hostName, t.vip,
              t.fingerprint, t.machineId);
    // The values are longer than the placeholders.
    GetSizer()->Fit(this);
    jgdCloseOnEscape(this);
}

JelvanPropertySheetDialog::~JelvanPropertySheetDialog() = default;

// The tool gets the record the dialog was opened with, not the label texts. A negative result is
// the failure case: jgdApplyAutoStart's error text is shown in a modal box before the result is
// returned.
int JelvanPropertySheetDialog::applyAutoStart() {
    const bool checked = m_checkAutoStart->GetValue();
    std::string error;
    const int r = jgdApplyAutoStart(checked, mIn, mRun, error);
    if (r < 0) {
        JgdMsgDlg box(nullptr, error, "Qubrix", wxOK);
        box.showModal();
    }
    return r;
}

void JelvanPropertySheetDialog::copyToClipboard(const wxString& text) {
    if (!wxTheClipboard->Open()) return;
    // The clipboard takes ownership of the data object, so it is not deleted here.
    wxTheClipboard->SetData(new wxTextDataObject(text));
    wxTheClipboard->Close();
}

void JelvanPropertySheetDialog::OnCopy_myDNSValue(wxCommandEvent&) { copyToClipboard(m_myDNSValue->GetLabel()); }

void JelvanPropertySheetDialog::OnCopy_myVIPValue(wxCommandEvent&) { copyToClipboard(m_myVIPValue->GetLabel()); }

// The choice takes effect only with Apply.
void JelvanPropertySheetDialog::OnCheckAutoStart(wxCommandEvent&) {}

void JelvanPropertySheetDialog::OnWhatIsAutoStart(wxHyperlinkEvent&) {
    JelvanGoWebDialog dlg(nullptr, wxID_ANY, "What is AutoStart-Service",
                          "Enabling AutoStart-Service here would save your Login Profile for Qubrix AutoStart-Service, "
                          "which launches Qubrix program automatically at machine boot time as system daemon service.",
                          "", "");
    dlg.ShowModal();
}

void JelvanPropertySheetDialog::OnButtonApply(wxCommandEvent&) {
    applyAutoStart();
    // The dialog closes whatever applyAutoStart returned; on failure the user has already
    // dismissed the error box by now.
    Close(false);
}

void JelvanPropertySheetDialog::OnButtonCancel(wxCommandEvent&) { Close(false); }

void JelvanPropertySheetDialog::OnButtonClose(wxCommandEvent&) { Close(false); }

}  // namespace jelvan
