#pragma once
// The app-service progress windows: the form AppProgressDialog (a frame:
// title label, message label, gauge, Cancel, a hidden UPDATE button), the
// window JelvanAppProgressDialog, and the manager JgdProgDlgMgr that keeps
// one window per progress id (the bookkeeping is JgmProgTracker's).
#include <cstdint>
#include <memory>
#include <string>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

#include "JgmProgTracker.h"

namespace jelvan {

class AppProgressDialog : public wxFrame {
public:
    AppProgressDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                      long style);
    ~AppProgressDialog() override;

protected:
    virtual void OnButtonCancel(wxCommandEvent& e) { e.Skip(); }
    virtual void OnUpdateButton(wxCommandEvent& e) { e.Skip(); }

    wxStaticText* mTitleLabel;
    wxStaticText* mMessageLabel;
    wxGauge* mGauge;
    wxButton* mCancel;
    wxButton* mUpdate;

private:
    void onCancel(wxCommandEvent& e) { OnButtonCancel(e); }
    void onUpdate(wxCommandEvent& e) { OnUpdateButton(e); }
};

class JgdProgDlgMgr;

class JelvanAppProgressDialog : public AppProgressDialog, public JgmProgView {
public:
    JelvanAppProgressDialog(wxWindow* parent, wxWindowID id, std::weak_ptr<JgdProgDlgMgr> mgr, const std::string& id_,
                            std::int32_t eventId, const std::string& title, const std::string& message,
                            bool showCancel);

    int updateDialog(std::int8_t percent, const std::string& message, const std::string& title);
    const std::string& refIDStr() const { return mId; }
    std::int32_t getEventId() const { return mEventId; }

    // JgmProgView
    void update(std::int8_t percent, const std::string& message, const std::string& title) override {
        updateDialog(percent, message, title);
    }
    // Has the toolkit destroy the window later (once, however often asked).
    void close() override;

    // For the tests' look at a shown window.
    int gaugeValue() const { return mGauge->GetValue(); }
    wxRect gaugeRect() const { return mGauge->GetScreenRect(); }
    std::string titleText() const;
    std::string messageText() const;
    bool cancelShown() const { return mCancel->IsShown(); }
    wxButton* cancelButton() const { return mCancel; }

protected:
    void OnButtonCancel(wxCommandEvent& e) override;

private:
    std::string mId;
    std::int32_t mEventId;
    std::weak_ptr<JgdProgDlgMgr> mMgr;
    bool mClosing = false;
};

class JgdProgDlgMgr {
public:
    using Ptr = std::shared_ptr<JgdProgDlgMgr>;
    static Ptr create(wxWindow* parent, const JgmRequests::Ptr& requests);
    virtual ~JgdProgDlgMgr() = default;
    JgdProgDlgMgr(const JgdProgDlgMgr&) = delete;
    JgdProgDlgMgr& operator=(const JgdProgDlgMgr&) = delete;

    int updateProgress(const std::string& title, const std::string& message, std::uint32_t code,
                       std::int32_t eventId);
    int removeCancelledDlg(JelvanAppProgressDialog* dlg);
    // The open window of a progress id, or null.
    JelvanAppProgressDialog* findDialog(const std::string& id) const;
    std::size_t openCount() const { return mTracker ? mTracker->openCount() : 0; }

private:
    JgdProgDlgMgr(wxWindow* parent, const JgmRequests::Ptr& requests);

    wxWindow* mParent;
    JgmRequests::Ptr mRequests;
    std::unique_ptr<JgmProgTracker> mTracker;
    std::weak_ptr<JgdProgDlgMgr> mSelf;
};

}  // namespace jelvan
