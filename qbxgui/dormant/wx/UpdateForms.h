#pragma once
// The two forms of the update offer: UpdateDialog (message, progress line,
// gauge, Cancel and UPDATE) and UpdateFrame (the same offer as a frame).
// Their handlers only let the events pass on; JelvanUpdateDialog gives the
// dialog its behaviour. Nothing in the program opens either.
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

namespace jelvan {

class UpdateDialog : public wxDialog {
public:
    enum { ID_GAUGE = 1000, ID_CANCEL = 1001, ID_UPDATE = 1002 };

    UpdateDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                 long style);
    ~UpdateDialog() override;

protected:
    virtual void OnCancelButton(wxCommandEvent& e) { e.Skip(); }
    virtual void OnUpdateButton(wxCommandEvent& e) { e.Skip(); }

    wxStaticText* mMessageText;
    wxStaticText* mProgressText;
    wxGauge* mGauge;
    wxButton* mCancelButton;
    wxButton* mUpdateButton;
};

class UpdateFrame : public wxFrame {
public:
    enum { ID_GAUGE = 1000, ID_CANCEL = 1001, ID_UPDATE = 1002 };

    UpdateFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                long style);
    ~UpdateFrame() override;

protected:
    virtual void OnCancelButton(wxCommandEvent& e) { e.Skip(); }
    virtual void OnUpdateButton(wxCommandEvent& e) { e.Skip(); }

    wxStaticText* mOfferText;
    wxStaticText* mStatusText;
    wxGauge* mGauge;
    wxButton* mCancelButton;
    wxButton* mUpdateButton;
};

}  // namespace jelvan
