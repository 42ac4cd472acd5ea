/*
 * Holds an application entry in two fields and lets Save through once jgxCheckAppName and
 * jgxCheckAppPath both give back an empty message. Save sets mSaved and Cancel clears it, in both
 * cases before close(), which serves modal and modeless use. Closing leaves the fields as they
 * are, so the owner can still read them afterwards.
 */
#include "JelvanAppPropertiesDialog.h"

#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

#include "JgdWx.h"

namespace jelvan {

JelvanAppPropertiesDialog::JelvanAppPropertiesDialog(wxWindow* parent, wxWindowID id)
    : AppPropertiesDialog(parent, id, _("Application Properties"), wxDefaultPosition, wxSize(400, 196),
                          wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxSTAY_ON_TOP),
      mProbe(&jgxProbeFile) {
    mSaveButton->SetDefault();
    mNameField->SetFocus();
}

std::string JelvanAppPropertiesDialog::getAppNameStr() const { return jgdNarrow(mNameField->GetValue()); }
std::string JelvanAppPropertiesDialog::getAppPathStr() const { return jgdNarrow(mPathField->GetValue()); }
void JelvanAppPropertiesDialog::setAppPathStr(const std::string& path) { mPathField->SetValue(jgdWide(path)); }

void JelvanAppPropertiesDialog::OnBrowseButton(wxCommandEvent&) {
    const wxString chosen = wxFileSelector("Find the Application", wxEmptyString, wxEmptyString, wxEmptyString,
                                           wxFileSelectorDefaultWildcardStr, 0, nullptr);
    // A cancelled selector gives an empty string; the path already in the field then stays.
    if (!chosen.empty()) mPathField->SetValue(chosen);
}

void JelvanAppPropertiesDialog::close(int code) {
    if (IsModal()) {
        EndModal(code);
    } else {
        SetReturnCode(code);
        Hide();
    }
}

void JelvanAppPropertiesDialog::OnSaveButton(wxCommandEvent&) {
    std::string why = jgxCheckAppName(getAppNameStr());
    // The path is checked once the name has passed, so the box shows one message, the name's
    // first.
    if (why.empty()) why = jgxCheckAppPath(getAppPathStr(), mProbe);
    if (!why.empty()) {
        wxMessageDialog box(this, jgdWide(why), _("Application Entry"), wxOK | wxICON_WARNING);
        box.ShowModal();
        return;
    }
    // Set before closing, so an owner that resumes when the modal loop ends already finds it.
    mSaved.set();
    close(wxID_OK);
}

void JelvanAppPropertiesDialog::OnCancelButton(wxCommandEvent&) {
    mSaved.clear();
    close(wxID_CANCEL);
}

}  // namespace jelvan
