#pragma once
// The skin: PNG files in "<resources>/skin/" (the resource directory is the
// executable's; an installation's shared "/usr/share/qubrix/skin/" is looked
// at second), each role with a built-in image of fixed size when its file is
// missing. Built-in images are drawn in code; magenta is their mask colour.
#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/string.h>

namespace jelvan {

// Built-in image kinds: what a missing file's replacement looks like.
enum class JgmBuiltin {
    FrameEdge,     // the main window's frame: dark blue
    FrameBottom,   // its bottom edge, light, under the black caption
    SubFrameEdge,  // the applications window's frame: slate grey
    CloseButton,
    CloseButtonDown,
    MinimizeButton,
    MinimizeButtonDown,
    MenuButton,
    MenuButtonDown,
    Online,
    Offline,
    Pending,
    Line,
    AppIcon,
};

// "<resources>/skin/" with the path separators.
wxString jelvanSkinDir();
// The skin file `file` when it exists (in the skin directory, else the
// shared one) and decodes as PNG, else the built-in image of w × h.
wxImage jelvanSkinImage(const char* file, JgmBuiltin kind, int w, int h);
wxImage jelvanBuiltinImage(JgmBuiltin kind, int w, int h);
// The window icon GTK needs (the tray and the frame use it).
wxBitmap jelvanAppIconBitmap();
// A bitmap of side × side with the image drawn into it at (dx, dy) with its mask.
wxBitmap jelvanCropToSquare(const wxImage& image, int side, int dx, int dy);

// UTF-8 bytes to a wx string and back: every text from the back end is UTF-8.
wxString jelvanFromUtf8(const std::string& bytes);
std::string jelvanToUtf8(const wxString& text);

}  // namespace jelvan
