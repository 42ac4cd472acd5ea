#pragma once
// The form of the properties dialog: a notebook with the tabs "System"
// (version, build, host name, VIP, fingerprint, machine id), "Account"
// and "AutoStart" (the boot-time service's profile, its check box, Apply,
// Cancel and Close, and the current login's profile); System and Account
// end with a "Close" button: every tab has one. The values are placeholders;
// JelvanPropertySheetDialog fills them and handles the buttons. The
// handlers here only let the events pass on.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/hyperlink.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/stattext.h>

namespace jelvan {

class PropertySheetDialog : public wxDialog {
public:
    PropertySheetDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                        const wxSize& size, long style);
    ~PropertySheetDialog() override;

protected:
    virtual void OnClose(wxCloseEvent& e) { e.Skip(); }
    virtual void OnInitDialog(wxInitDialogEvent& e) { e.Skip(); }
    virtual void OnCopy_myDNSValue(wxCommandEvent& e) { e.Skip(); }
    virtual void OnCopy_myVIPValue(wxCommandEvent& e) { e.Skip(); }
    virtual void OnLeaveAutoStartTab(wxMouseEvent& e) { e.Skip(); }
    virtual void OnCheckAutoStart(wxCommandEvent& e) { e.Skip(); }
    virtual void OnWhatIsAutoStart(wxHyperlinkEvent& e) { e.Skip(); }
    virtual void OnButtonApply(wxCommandEvent& e) { e.Skip(); }
    virtual void OnButtonCancel(wxCommandEvent& e) { e.Skip(); }
    virtual void OnButtonClose(wxCommandEvent& e) { e.Skip(); }

    void m_myDNSValueOnContextMenu(wxMouseEvent& e);
    void m_myVIPValueOnContextMenu(wxMouseEvent& e);

    wxNotebook* m_notebook;
    wxPanel* m_systemPanel;
    wxStaticText* m_versionValue;
    wxStaticText* m_buildValue;
    wxStaticText* m_myDNSValue;
    wxStaticText* m_myVIPValue;
    wxStaticText* m_fingerprintValue;
    wxStaticText* m_machineIdValue;
    wxButton* m_systemClose;
    wxPanel* m_accountPanel;
    wxStaticText* m_accountValue;
    wxButton* m_accountClose;
    wxPanel* m_autoStartPanel;
    wxStaticText* m_enabledValue;
    wxStaticText* m_autoUserValue;
    wxStaticText* m_autoHostValue;
    wxStaticText* m_autoNetworkValue;
    wxCheckBox* m_checkAutoStart;
    wxHyperlinkCtrl* m_whatIsLink;
    wxButton* m_buttonApply;
    wxButton* m_buttonCancel;
    wxButton* m_autoStartClose;
    wxStaticText* m_myUserValue;
    wxStaticText* m_myHostValue;
    wxStaticText* m_myNetworkValue;
    wxMenu* m_myDNSMenu;
    wxMenu* m_myVIPMenu;
    int m_copyDNSId;
    int m_copyVIPId;
};

}  // namespace jelvan
