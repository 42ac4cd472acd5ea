#pragma once
// The window of the log-in's progress dialog (JelvanProgressDialog's logic
// lives in qbxweb): a wxProgressDialog, application-modal, hiding itself at
// 100. Its waits sleep in short slices and let the toolkit dispatch the
// application's pending events in between, so orders from the proxy thread
// reach the dialog while the GUI thread waits.
#include <memory>
#include <string>

#include <wx/progdlg.h>
#include <wx/weakref.h>

#include "JelvanProgressDialog.h"

namespace jelvan {

class JgdProgressView : public JelvanProgressView {
public:
    // cancellable: a Cancel button (and Escape) ends the wait.
    JgdProgressView(const std::string& title, const std::string& message, wxWindow* parent, bool cancellable = false);
    ~JgdProgressView() override;

    void update(int percent, const std::string& message) override;
    void fitAndCentre() override;
    void endModal(int code) override;
    void showMessage(const std::string& text) override;
    void dispatchFor(int ms) override;
    bool cancelled() const override;

    int endCode() const { return mEndCode; }

private:
    // The toolkit may end the window itself (a window manager's close once
    // it has finished): the reference then reads null.
    wxWeakRef<wxProgressDialog> mDialog;
    int mEndCode = 1;  // 1: not ended
};

// A progress dialog that shows at once (title, message, parent), with a
// Cancel button when cancellable.
JelvanProgressDialog::Ptr jgdCreateProgress(const std::string& title, const std::string& message, wxWindow* parent,
                                            bool cancellable = false);

}  // namespace jelvan
