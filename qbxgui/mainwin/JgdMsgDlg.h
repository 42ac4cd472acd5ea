#pragma once
// The GUI's message box: one native message dialog, shown modally, and the
// button that ended it in neutral terms.
#include <memory>
#include <string>

#include <wx/msgdlg.h>

#include "JgmOrderRoute.h"

namespace jelvan {

class JgdMsgDlg {
public:
    // Texts are UTF-8.
    JgdMsgDlg(wxWindow* parent, const std::string& message, const std::string& caption, long style,
              const wxPoint& pos = wxDefaultPosition);
    JgdMsgDlg(const JgdMsgDlg&) = delete;
    JgdMsgDlg& operator=(const JgdMsgDlg&) = delete;

    // A question with the given buttons, caption and message.
    JgdMsgDlg(wxWindow* parent, const std::string& message, const std::string& caption, JgmButtons buttons);

    void fit() { mDlg->Fit(); }
    // Shown modally; the button that ended it.
    JgmPressed ask();
    // The toolkit's result of the last showing.
    int lastResult() const { return mLastResult; }
    // The toolkit's result (wxID_OK, wxID_YES...).
    int showModal() { return mDlg->ShowModal(); }
    static JgmPressed pressedOf(int wxResult);
    static long styleOf(JgmButtons buttons);

private:
    std::unique_ptr<wxMessageDialog> mDlg;
    bool mCancelOnly = false;
    int mLastResult = 0;
};

}  // namespace jelvan
