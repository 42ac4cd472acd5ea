#pragma once
// The application properties dialog: a name and a program path, Save and
// Cancel. Save takes only entries that pass the checks (a message says
// what is wrong, the dialog stays); an owner reads them once isSaved() says
// so.
#include <string>

#include "AppPropertiesForms.h"
#include "JgxAppEntry.h"

namespace jelvan {

class JelvanAppPropertiesDialog : public AppPropertiesDialog {
public:
    JelvanAppPropertiesDialog(wxWindow* parent, wxWindowID id);

    std::string getAppNameStr() const;
    std::string getAppPathStr() const;
    void setAppPathStr(const std::string& path);
    bool isSaved() { return mSaved.take(); }

    void setFileProbe(const JgxFileProbe& probe) { mProbe = probe; }

protected:
    void OnBrowseButton(wxCommandEvent& e) override;
    void OnSaveButton(wxCommandEvent& e) override;
    void OnCancelButton(wxCommandEvent& e) override;

private:
    void close(int code);

    JgxOnceFlag mSaved;
    JgxFileProbe mProbe;
};

}  // namespace jelvan
