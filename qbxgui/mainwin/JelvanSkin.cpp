/*
 * Supplies the pictures for the windows and converts text between UTF-8 and wx strings.
 * jelvanSkinImage looks for a PNG file in the program's own skin directory, then in the shared
 * one, and otherwise has jelvanBuiltinImage draw a replacement, so its callers need no error path.
 * Built-in images and cropped squares begin as a full area of the mask colour; whatever is not
 * painted over stays transparent when drawn with the mask.
 */
#include "JelvanSkin.h"

#include <boost/filesystem.hpp>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "JpsPaths.h"

namespace jelvan {

namespace {
// The shared resource directory of an installation from Debian packages.
const char* const kSharedSkinDir = "/usr/share/qubrix/skin/";
// No shape may be painted in exactly this colour, or it would turn transparent.
const unsigned char kMaskR = 255, kMaskG = 0, kMaskB = 255;

// The end coordinates are exclusive and the rectangle is clipped to the image, so callers may pass
// edges that a small image does not have. For a 24 × 16 app icon, 4 to w - 4 paints columns 4 to
// 19.
void fill(wxImage& im, int x0, int y0, int x1, int y1, unsigned char r, unsigned char g, unsigned char b) {
    for (int y = std::max(0, y0); y < std::min(im.GetHeight(), y1); ++y)
        for (int x = std::max(0, x0); x < std::min(im.GetWidth(), x1); ++x) im.SetRGB(x, y, r, g, b);
}

// A filled disc centred in the image (the status dots).
void disc(wxImage& im, unsigned char r, unsigned char g, unsigned char b) {
    const int cx = im.GetWidth() / 2, cy = im.GetHeight() / 2;
    // Leaves a margin around the dot: in a 16 × 16 image the centre is (8, 8) and the radius 6, so
    // the dot reaches from column 2 to column 14.
    const int rad = std::min(im.GetWidth(), im.GetHeight()) / 2 - 2;
    for (int y = 0; y < im.GetHeight(); ++y)
        for (int x = 0; x < im.GetWidth(); ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= rad * rad) im.SetRGB(x, y, r, g, b);
}
}  // namespace

wxString jelvanSkinDir() {
    // The result ends with a separator, as kSharedSkinDir does, so that a file name can be
    // appended directly.
    const std::string res = JpsUtils::getResourceDirPath().string();
    return wxString::FromUTF8(res) + wxFileName::GetPathSeparator() + "skin" + wxFileName::GetPathSeparator();
}

wxImage jelvanBuiltinImage(JgmBuiltin kind, int w, int h) {
    wxImage im(w, h);
    im.SetRGB(wxRect(0, 0, w, h), kMaskR, kMaskG, kMaskB);
    switch (kind) {
        case JgmBuiltin::FrameEdge: fill(im, 0, 0, w, h, 40, 70, 130); break;
        case JgmBuiltin::FrameBottom: fill(im, 0, 0, w, h, 200, 215, 235); break;
        case JgmBuiltin::SubFrameEdge: fill(im, 0, 0, w, h, 90, 100, 115); break;
        case JgmBuiltin::CloseButton:
        case JgmBuiltin::CloseButtonDown: {
            const bool down = kind == JgmBuiltin::CloseButtonDown;
            fill(im, 0, 0, w, h, down ? 150 : 200, 60, 60);
            // Both strokes of the cross are drawn in one pass. At 11 × 11, i runs from 2 to 8: the
            // first step sets (2, 2) and (8, 2), and the strokes meet at (5, 5).
            for (int i = 2; i < std::min(w, h) - 2; ++i) {
                im.SetRGB(i, i, 255, 255, 255);
                im.SetRGB(w - 1 - i, i, 255, 255, 255);
            }
            break;
        }
        case JgmBuiltin::MinimizeButton:
        case JgmBuiltin::MinimizeButtonDown:
            fill(im, 0, 0, w, h, kind == JgmBuiltin::MinimizeButtonDown ? 150 : 200, 170, 60);
            // A bar two pixels high near the bottom: rows 7 and 8 when h is 11.
            fill(im, 2, h - 4, w - 2, h - 2, 255, 255, 255);
            break;
        case JgmBuiltin::MenuButton:
        case JgmBuiltin::MenuButtonDown: {
            const bool down = kind == JgmBuiltin::MenuButtonDown;
            fill(im, 0, 0, w, h, down ? 30 : 60, down ? 60 : 100, down ? 110 : 170);
            // Three bars: a menu.
            for (int k = 0; k < 3; ++k) fill(im, w / 2 - 8, 3 + 4 * k, w / 2 + 8, 4 + 4 * k, 255, 255, 255);
            break;
        }
        case JgmBuiltin::Online: disc(im, 40, 170, 60); break;
        case JgmBuiltin::Offline: disc(im, 170, 170, 170); break;
        case JgmBuiltin::Pending: disc(im, 235, 150, 30); break;
        case JgmBuiltin::Line:
            // The connector of a machine row: down the middle, then right.
            fill(im, w / 2, 0, w / 2 + 1, h / 2 + 1, 128, 128, 128);
            // In a 16 × 16 image the strokes meet at (8, 8): column 8 runs from row 0 to 8, and
            // row 8 from column 8 to 15.
            fill(im, w / 2, h / 2, w, h / 2 + 1, 128, 128, 128);
            break;
        case JgmBuiltin::AppIcon:
            fill(im, 4, 1, w - 4, h - 1, 60, 100, 170);
            fill(im, 6, 3, w - 6, h - 5, 220, 230, 245);
            break;
    }
    im.SetMaskColour(kMaskR, kMaskG, kMaskB);
    return im;
}

// w and h count only for the built-in image; a loaded file keeps its own size, so callers must ask
// the image for it. A file that exists but does not load sends the search on to the next
// directory.
wxImage jelvanSkinImage(const char* file, JgmBuiltin kind, int w, int h) {
    for (const wxString& dir : {jelvanSkinDir(), wxString(kSharedSkinDir)}) {
        const wxString path = dir + file;
        if (!wxFileExists(path)) continue;
        wxImage im;
        // wxLogNull: a broken file falls back quietly, as a missing one does.
        wxLogNull quiet;
        if (im.LoadFile(path, wxBITMAP_TYPE_PNG) && im.IsOk()) return im;
    }
    return jelvanBuiltinImage(kind, w, h);
}

wxBitmap jelvanAppIconBitmap() {
    wxImage im(32, 32);
    im.SetRGB(wxRect(0, 0, 32, 32), 40, 70, 130);
    // Centred squares: 6 + 20 + 6 and 10 + 12 + 10 both make 32.
    im.SetRGB(wxRect(6, 6, 20, 20), 255, 255, 255);
    im.SetRGB(wxRect(10, 10, 12, 12), 40, 170, 60);
    return wxBitmap(im);
}

// A negative dx or dy cuts off the left or top of the image, and what reaches past side is cut
// too. A 24-pixel icon with side 16 and dx -4 keeps its columns 4 to 19.
wxBitmap jelvanCropToSquare(const wxImage& image, int side, int dx, int dy) {
    wxImage out(side, side);
    out.SetRGB(wxRect(0, 0, side, side), kMaskR, kMaskG, kMaskB);
    out.SetMaskColour(kMaskR, kMaskG, kMaskB);
    // wxImage::Paste honours the source's mask, as drawing with a mask does.
    out.Paste(image, dx, dy);
    return wxBitmap(out);
}

wxString jelvanFromUtf8(const std::string& bytes) {
    // FromUTF8 gives an empty string for invalid input, so an empty result from bytes that are not
    // empty means a failed conversion.
    const wxString s = wxString::FromUTF8(bytes.data(), bytes.size());
    // Bytes that are not UTF-8 are still shown, one character a byte.
    return s.empty() && !bytes.empty() ? wxString::From8BitData(bytes.data(), bytes.size()) : s;
}

std::string jelvanToUtf8(const wxString& text) {
    const wxScopedCharBuffer buf = text.utf8_str();
    // The length is passed along, so a zero byte inside the text does not end it early.
    return std::string(buf.data(), buf.length());
}

}  // namespace jelvan
