/*
 * Wraps a native message dialog and translates its result into a JgmPressed value. The JgmButtons
 * constructor picks the style through styleOf() and delegates to the other constructor; ask() then
 * shows the dialog and reads the result through pressedOf().
 */
#include "JgdMsgDlg.h"

#include "JelvanSkin.h"

namespace jelvan {

JgdMsgDlg::JgdMsgDlg(wxWindow* parent, const std::string& message, const std::string& caption, long style,
                     const wxPoint& pos)
    : mDlg(new wxMessageDialog(parent, jelvanFromUtf8(message), jelvanFromUtf8(caption), style, pos)) {}

JgdMsgDlg::JgdMsgDlg(wxWindow* parent, const std::string& message, const std::string& caption, JgmButtons buttons)
    : JgdMsgDlg(parent, message, caption, styleOf(buttons)) {
    // The label alone doesn't change what the button returns, so the flag tells ask() to
    // reinterpret it.
    if (buttons == JgmButtons::CancelOnly) {
        mCancelOnly = true;
        mDlg->SetOKLabel(wxMessageDialog::ButtonLabel(wxID_CANCEL));
    }
}

JgmPressed JgdMsgDlg::ask() {
    mLastResult = mDlg->ShowModal();
    const JgmPressed p = pressedOf(mLastResult);
    // A lone Cancel comes back as wxID_OK and is turned into Cancel here, while mLastResult keeps
    // the raw wxID_OK.
    return mCancelOnly && p == JgmPressed::Ok ? JgmPressed::Cancel : p;
}

JgmPressed JgdMsgDlg::pressedOf(int r) {
    switch (r) {
        case wxID_OK: return JgmPressed::Ok;
        case wxID_CANCEL: return JgmPressed::Cancel;
        case wxID_YES: return JgmPressed::Yes;
        case wxID_NO: return JgmPressed::No;
        default: return JgmPressed::Other;
    }
}

long JgdMsgDlg::styleOf(JgmButtons b) {
    switch (b) {
        case JgmButtons::YesNo: return wxYES_NO;
        // wxMessageDialog shows Cancel only beside OK; a lone Cancel is an
        // OK button labelled Cancel whose result is read as Cancel.
        case JgmButtons::CancelOnly: return wxOK;
        default: return wxOK;
    }
}

}  // namespace jelvan
