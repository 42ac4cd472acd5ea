#pragma once
// The update dialog: shows a message and, on UPDATE, downloads the file at
// its URL into the resources directory as "update_temp" while the gauge
// moves. Only HTTPS with a verified server is spoken; a failure is shown to
// the user; the file is saved, never started.
#include <string>

#include "UpdateForms.h"

namespace jelvan {

class JelvanUpdateDialog : public UpdateDialog {
public:
    JelvanUpdateDialog(wxWindow* parent, wxWindowID id, const std::string& message, const std::string& url);

    // Where the file goes (default: the program's resources directory) and
    // which authorities vouch for the server (default: the system's).
    void setTargetDir(const std::string& dir) { mTargetDir = dir; }
    void setCaFile(const std::string& caFile) { mCaFile = caFile; }

    // 0 when the file was written, -1 when not (lastError says why).
    int downloadUpdate();
    const std::string& lastError() const { return mLastError; }

protected:
    void OnCancelButton(wxCommandEvent& e) override;
    void OnUpdateButton(wxCommandEvent& e) override;

private:
    void finish(int code);

    std::string mMessage;
    std::string mUrl;
    std::string mTargetDir;
    std::string mCaFile;
    std::string mLastError;
};

}  // namespace jelvan
