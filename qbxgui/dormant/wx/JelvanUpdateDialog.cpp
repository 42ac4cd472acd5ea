/*
 * Runs a download from inside the button handler and reports how it ended. OnUpdateButton() calls
 * downloadUpdate(), which parses the URL, fetches the file and moves the gauge from a progress
 * callback; on failure mLastError holds the text the message box then shows. A modal run ends with
 * wxID_OK, wxID_ABORT after a failure, or wxID_CANCEL.
 */
#include "JelvanUpdateDialog.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>

#include <boost/filesystem/path.hpp>

#include "JgdWx.h"
#include "JgxConstants.h"
#include "JgxUpdate.h"
#include "JpsPaths.h"

namespace jelvan {

JelvanUpdateDialog::JelvanUpdateDialog(wxWindow* parent, wxWindowID id, const std::string& message,
                                       const std::string& url)
    : UpdateDialog(parent, id, _("Updating..."), wxDefaultPosition, wxSize(400, 180),
                   wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxSTAY_ON_TOP),
      mMessage(message),
      mUrl(url),
      mTargetDir(JpsUtils::getResourceDirPath().string()) {
    mMessageText->SetLabel(jgdWide(mMessage));
    // Wraps after SetLabel, which replaces the text and with it the line breaks; the Layout()
    // below then makes room for the new height.
    mMessageText->Wrap(320);
    mUpdateButton->SetDefault();
    mUpdateButton->SetFocus();
    Layout();
}

void JelvanUpdateDialog::finish(int code) {
    if (IsModal()) {
        EndModal(code);
    } else {
        Close();
    }
}

void JelvanUpdateDialog::OnCancelButton(wxCommandEvent&) { finish(wxID_CANCEL); }

void JelvanUpdateDialog::OnUpdateButton(wxCommandEvent&) {
    // Keeps a second click from starting another download while this one runs.
    mUpdateButton->Disable();
    const int r = downloadUpdate();
    if (r != 0) {
        // A failed download is told, not swallowed: the user would otherwise
        // take the closing dialog for a finished update.
        wxMessageDialog box(this, jgdWide(mLastError), _("Update failed"), wxOK | wxICON_ERROR);
        box.ShowModal();
    }
    finish(r == 0 ? wxID_OK : wxID_ABORT);
}

int JelvanUpdateDialog::downloadUpdate() {
    mLastError.clear();
    JgxUpdateUrl url;
    if (!JgxUpdateUrl::parse(mUrl, url, mLastError)) return -1;
    mGauge->SetValue(0);
    const JgxFetchResult r = JgxUpdateFetch::download(
        url, mTargetDir, mCaFile, gx::kUpdateTimeoutSec, gx::kUpdateMaxBytes,
        [this](std::uint64_t done, std::int64_t total) {
            const int v = jgxUpdateGauge(done, total);
            // Below zero there is no figure to show, so the gauge pulses once bytes have arrived.
            // Otherwise it is set just when the value changes.
            if (v < 0) {
                if (done > 0) mGauge->Pulse();
            } else if (v != mGauge->GetValue()) {
                mGauge->SetValue(v);
            }
            // Repaints at once, as the download keeps the button handler from returning to the
            // event loop.
            mGauge->Update();
            return true;
        });
    if (r.code != 0) {
        mLastError = r.message;
        return -1;
    }
    mGauge->SetValue(100);
    mProgressText->SetLabel(_("downloaded; saved as ") + jgdWide(r.path));
    return 0;
}

}  // namespace jelvan
