/*
 * These helpers show message boxes, turn Escape into a close request, and manage one global
 * configuration object that get() makes on demand and close() writes and deletes.
 */
#include "JgdWx.h"

#include <wx/fileconf.h>

#include <boost/filesystem/path.hpp>
#include <wx/msgdlg.h>

#include "JpsPaths.h"

namespace jelvan {

int jgdMessageBox(wxWindow* parent, const std::string& text, const std::string& caption, long style) {
    wxMessageDialog box(parent, jgdWide(text), jgdWide(caption), style);
    const int r = box.ShowModal();
    return r;
}

void jgdCloseOnEscape(wxWindow* window, std::function<bool()> keyOwned) {
    // The hook sees the key before the focused control does; other keys must be skipped to reach
    // it.
    window->Bind(wxEVT_CHAR_HOOK, [window, keyOwned](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_ESCAPE && !(keyOwned && keyOwned())) {
            window->Close(false);
            return;
        }
        e.Skip();
    });
}

std::string JgdConfig::path() { return (JpsUtils::getUserConfDirPath() / "qubrix-gui.conf").string(); }

wxConfigBase* JgdConfig::get() {
    // False keeps the toolkit from creating a default store of its own.
    wxConfigBase* c = wxConfigBase::Get(false);
    if (c != nullptr) return c;
    JpsUtils::makeUserConfDir();
    c = new wxFileConfig("qubrix-gui", wxEmptyString, jgdWide(path()), wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    wxConfigBase::Set(c);
    return c;
}

wxConfigBase* JgdConfig::reopen() {
    close();
    return get();
}

// Pointers obtained from get() are invalid afterwards.
void JgdConfig::close() {
    wxConfigBase* old = wxConfigBase::Set(nullptr);
    if (old != nullptr) {
        old->Flush();
        delete old;
    }
}

}  // namespace jelvan
