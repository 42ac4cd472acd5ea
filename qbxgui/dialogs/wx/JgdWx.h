#pragma once
// Small helpers every dialog of the GUI shares: text between our 8-bit
// strings and wx strings (always UTF-8, whatever the locale says; binary
// data such as the session cookie never takes this way), the modal message
// box, and the configuration store.
#include <wx/config.h>
#include <wx/string.h>
#include <wx/window.h>

#include <functional>
#include <string>

namespace jelvan {

inline wxString jgdWide(const std::string& text) {
    wxString w = wxString::FromUTF8(text.data(), text.size());
    // Bytes that are no UTF-8 (an old record) are shown one by one.
    if (w.empty() && !text.empty()) w = wxString(text.data(), wxConvISO8859_1, text.size());
    return w;
}
inline std::string jgdNarrow(const wxString& text) {
    const wxScopedCharBuffer b = text.utf8_str();
    return std::string(b.data(), b.length());
}

// A modal message box; the button the user pressed (wxID_OK, wxID_YES, ...).
int jgdMessageBox(wxWindow* parent, const std::string& text, const std::string& caption, long style);

// Escape closes the window as its close box does (a close request that may
// be vetoed), unless keyOwned says that a control takes the key itself
// (a grid cell's editor). A dialog without a button of the toolkit's cancel
// id is otherwise deaf to Escape.
void jgdCloseOnEscape(wxWindow* window, std::function<bool()> keyOwned = std::function<bool()>());

// The GUI's configuration store: a wxFileConfig at ~/.qubrix/qubrix-gui.conf,
// set as the toolkit's global configuration object.
class JgdConfig {
public:
    static std::string path();
    // The global store, made on first use.
    static wxConfigBase* get();
    // Drops the store (which writes what it holds) and makes a fresh one.
    static wxConfigBase* reopen();
    // Writes and drops the store (the final exit).
    static void close();
};

}  // namespace jelvan
