#pragma once
// Gives a form its sizer in the size it was asked for, grown where this
// desktop's fonts need more: no control is ever cut off.
#include <wx/sizer.h>
#include <wx/toplevel.h>

#include <algorithm>

namespace jelvan {

inline void jgxLayoutForm(wxTopLevelWindow* window, wxSizer* sizer) {
    window->SetSizer(sizer);
    const wxSize need = window->ClientToWindowSize(sizer->GetMinSize());
    const wxSize given = window->GetSize();
    window->SetSize(wxSize(std::max(given.x, need.x), std::max(given.y, need.y)));
    window->Layout();
}

}  // namespace jelvan
