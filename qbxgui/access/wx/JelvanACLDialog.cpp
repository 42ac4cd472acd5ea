/*
 * Settles the file's path, then reads the file once during construction. The short constructor
 * takes the path from the user's configuration directory and delegates to the other, which stores
 * it in mPath before loadAclFile uses it.
 */
#include "JelvanACLDialog.h"

#include <wx/convauto.h>
#include <wx/textfile.h>

#include <boost/filesystem/path.hpp>

#include "JgdAccessConstants.h"
#include "JgdAclText.h"
#include "JgdWx.h"
#include "JprLog.h"
#include "JpsPaths.h"

namespace jelvan {

wxBEGIN_EVENT_TABLE(JelvanACLDialog, ACLDialog) EVT_SIZE(JelvanACLDialog::onSize) wxEND_EVENT_TABLE()

JelvanACLDialog::JelvanACLDialog(wxWindow* parent, wxWindowID id)
    : JelvanACLDialog(parent, id, (JpsUtils::getUserConfDirPath() / kJgdAclTextFileName).string()) {}

JelvanACLDialog::JelvanACLDialog(wxWindow* parent, wxWindowID id, const std::string& path)
    : ACLDialog(parent, id, wxEmptyString, wxDefaultPosition, wxSize(kJgdAclTextDialogWidth, kJgdAclTextDialogHeight),
                wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxSTAY_ON_TOP),
      mPath(path) {
    // The result is not looked at, so the dialog also opens when the file cannot be read.
    loadAclFile();
}

int JelvanACLDialog::loadAclFile() {
    wxTextFile file(jgdWide(mPath));
    // A missing file is created and then has no lines, which counts as success.
    const bool ok = file.Exists() ? file.Open(wxConvAuto()) : file.Create();
    if (!ok) {
        JLOG_NOTICE("access-control file not read: %s", mPath);
        return -1;
    }
    // Reached only after a successful open, so a failure leaves the list untouched.
    m_buddyList->Clear();
    for (std::size_t i = 0; i < file.GetLineCount(); ++i) {
        // The fields are split but have no meaning yet: no list gets an entry.
        (void)jgdSplitAclTextLine(jgdNarrow(file.GetLine(i)));
    }
    file.Close();
    return 0;
}

}  // namespace jelvan
