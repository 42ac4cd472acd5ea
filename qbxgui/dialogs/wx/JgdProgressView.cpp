/*
 * This is the window side of the progress dialog: it shows percent and text, and keeps the GUI
 * alive during a wait. Each use of the window checks the weak reference first, because the toolkit
 * may have destroyed it already. Once endModal() has stored a code, update() does nothing more.
 */
#include "JgdProgressView.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>

#include "JgdWx.h"

namespace jelvan {

namespace {
// A wait's slice: short enough that an order is seen at once, long enough
// that an idle wait costs no CPU to speak of.
constexpr int kDispatchSliceMs = 20;
}  // namespace

JgdProgressView::JgdProgressView(const std::string& title, const std::string& message, wxWindow* parent,
                                 bool cancellable)
    : mDialog(new wxProgressDialog(jgdWide(title), jgdWide(message), 100, parent,
                                   wxPD_APP_MODAL | wxPD_AUTO_HIDE | (cancellable ? wxPD_CAN_ABORT : 0))) {}

JgdProgressView::~JgdProgressView() {
    if (mDialog != nullptr) mDialog->Destroy();
}

void JgdProgressView::update(int percent, const std::string& message) {
    // An ended window stays hidden; the wait's last refresh must not show it again.
    if (mDialog == nullptr || mEndCode != 1) return;
    // The dialog's range ends at 100, so 130 becomes 100 and -5 becomes 0.
    const int value = std::max(0, std::min(percent, 100));
    // Without a new text the previous one stays.
    if (message.empty()) {
        mDialog->Update(value);
    } else {
        mDialog->Update(value, jgdWide(message));
    }
}

void JgdProgressView::fitAndCentre() {
    if (mDialog == nullptr) return;
    mDialog->Fit();
    mDialog->Centre(wxBOTH);
}

// No modal loop runs here, so ending means keeping the code and hiding the window. A code of 1
// would still read as not ended.
void JgdProgressView::endModal(int code) {
    mEndCode = code;
    if (mDialog != nullptr) mDialog->Hide();
}

bool JgdProgressView::cancelled() const { return mDialog != nullptr && mDialog->WasCancelled(); }

void JgdProgressView::showMessage(const std::string& text) { jgdMessageBox(nullptr, text, "Qubrix", wxOK); }

// Events are dispatched before the time check, so even 0 ms gives one round. With 50 ms and quick
// handlers it sleeps about 20, 20 and 10, then dispatches once more. A slow handler can stretch
// the wait beyond ms.
void JgdProgressView::dispatchFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // With true, a nested call returns quietly instead of raising the toolkit's recursion
        // assertion.
        if (wxTheApp != nullptr) wxTheApp->Yield(true);
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        wxMilliSleep(static_cast<unsigned long>(std::min<long long>(left, kDispatchSliceMs)));
    }
}

JelvanProgressDialog::Ptr jgdCreateProgress(const std::string& title, const std::string& message, wxWindow* parent,
                                            bool cancellable) {
    return JelvanProgressDialog::create(title, message,
                                        std::make_shared<JgdProgressView>(title, message, parent, cancellable));
}

}  // namespace jelvan
