#pragma once
// The access-control text dialog. Nothing in the program opens it (access
// is edited in the buddy app-services grid); a test hook shows it. On
// opening it reads "ACL.cfg" in the per-user directory, creating it empty
// when missing; the file's fields have no meaning yet, so the lists stay
// empty. Every button hides the dialog.
#include <string>

#include "ACLDialog.h"

namespace jelvan {

class JelvanACLDialog : public ACLDialog {
public:
    JelvanACLDialog(wxWindow* parent, wxWindowID id);
    // With the file at path (tests).
    JelvanACLDialog(wxWindow* parent, wxWindowID id, const std::string& path);

    // 0 when the file was read or created, -1 otherwise.
    int loadAclFile();
    const std::string& refFilePath() const { return mPath; }

protected:
    void OnCancelPerButton(wxCommandEvent&) override { Hide(); }
    void OnOKPerButton(wxCommandEvent&) override { Hide(); }
    void OnCancelAllButton(wxCommandEvent&) override { Hide(); }
    void OnOKAllButton(wxCommandEvent&) override { Hide(); }

private:
    void onSize(wxSizeEvent& e) { e.Skip(); }

    std::string mPath;
    wxDECLARE_EVENT_TABLE();
};

}  // namespace jelvan
