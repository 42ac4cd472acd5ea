#pragma once
// The properties dialog: what the running system is (version, build, own
// host name, VIP, fingerprint, machine id, account) and the boot-time
// AutoStart service for the current login. Apply runs the service tool
// (qubrix-service-config) through JuiUtils and shows an error box when it
// fails; Cancel, the Close of every tab, Escape and the close box change
// nothing. The main window makes it on its stack, centres
// it and runs it modally.
#include <string>

#include "JgdPropsModel.h"
#include "PropertySheetDialog.h"

namespace jelvan {

class JelvanPropertySheetDialog : public PropertySheetDialog {
public:
    JelvanPropertySheetDialog(wxWindow* parent, wxWindowID id, bool serviceInstalled, const std::string& defUser,
                              const std::string& defLocation, const std::string& defDomain,
                              const std::string& fingerprint, const std::string& machineId, const std::string& vip,
                              const std::string& user, const std::string& password, const std::string& location,
                              const std::string& domain);
    // The same from one record; run is the service tool's run
    // (JuiUtils::updateQbxSvcCfg when empty).
    JelvanPropertySheetDialog(wxWindow* parent, wxWindowID id, const JgdPropsInput& in, JgdSvcRunner run);
    ~JelvanPropertySheetDialog() override;

    // Runs the tool for the check box; its result (negative: the error box was shown).
    int applyAutoStart();

protected:
    void OnCopy_myDNSValue(wxCommandEvent& e) override;
    void OnCopy_myVIPValue(wxCommandEvent& e) override;
    void OnCheckAutoStart(wxCommandEvent& e) override;
    void OnWhatIsAutoStart(wxHyperlinkEvent& e) override;
    void OnButtonApply(wxCommandEvent& e) override;
    void OnButtonCancel(wxCommandEvent& e) override;
    void OnButtonClose(wxCommandEvent& e) override;

private:
    static void copyToClipboard(const wxString& text);

    JgdPropsInput mIn;
    JgdSvcRunner mRun;
};

}  // namespace jelvan
