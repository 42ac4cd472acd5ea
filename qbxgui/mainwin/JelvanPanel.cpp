/*
 * Paints a window's frame from eight images and turns drags on that frame into moves and resizes
 * of the parent window. kMain and kSub hold what differs between the two panels; the shared base
 * constructor loads the images and takes the border sizes from them. A press chooses between
 * moving and resizing and captures the mouse, each motion applies one step, and a release or a
 * lost capture ends the drag. File names, built-in sizes, images and rectangles are matched by
 * index, so they must keep the same order.
 */
#include "JelvanPanel.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>

#include "JelvanSkin.h"

namespace jelvan {

namespace {
// The sizes apply only to images that have no usable file. A 1 stands in the direction in which
// OnPaint stretches an edge.
const JgmSkinVariant kMain{
    "jelvanpanel",
    wxColour(255, 255, 255),
    true,
    {"topleft.png", "topright.png", "top.png", "bottomleft.png", "bottomright.png", "left.png", "right.png",
     "bottom.png"},
    {JgmSize{54, 20}, {9, 20}, {1, 20}, {8, 55}, {14, 55}, {8, 1}, {8, 1}, {1, 55}},
    false};
const JgmSkinVariant kSub{
    "JelvanSubPanel",
    wxColour(221, 221, 221),
    false,
    {"sub_topleft.png", "sub_topright.png", "sub_top.png", "sub_bottomleft.png", "sub_bottomright.png",
     "sub_left.png", "sub_right.png", "sub_bottom.png"},
    {JgmSize{64, 14}, {3, 14}, {1, 14}, {3, 14}, {8, 14}, {4, 1}, {4, 1}, {1, 14}},
    true};
// Indices into the arrays of eight; the order has to match files and builtinSizes above.
enum { TL, TR, T, BL, BR, L, R, B };
}  // namespace

JelvanSkinPanel::JelvanSkinPanel(wxWindow* parent, wxWindowID id, const JgmSkinVariant& v)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxFULL_REPAINT_ON_RESIZE,
              v.windowName),
      mWithCaption(v.caption) {
    // wxAutoBufferedPaintDC needs this style: the system then erases nothing beforehand, and
    // OnPaint must cover the whole area itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(v.background);
    const JgmBuiltin edge = v.sub ? JgmBuiltin::SubFrameEdge : JgmBuiltin::FrameEdge;
    for (int i = 0; i < 8; ++i) {
        const bool bottom = i == BL || i == BR || i == B;
        // Only the main panel has a lighter bottom, where its caption is drawn; the sub panel uses
        // one kind for all eight images.
        const JgmBuiltin kind = !v.sub && bottom ? JgmBuiltin::FrameBottom : edge;
        mImages[i] = jelvanSkinImage(v.files[i], kind, v.builtinSizes[i].w, v.builtinSizes[i].h);
        // The frame is drawn without a mask.
        mImages[i].SetMask(false);
    }
    // Taken from the images as loaded, not from builtinSizes, so a skin of other dimensions moves
    // the contents along with its frame.
    mLeftWidth = mImages[L].GetWidth();
    mTopHeight = mImages[T].GetHeight();
    mBottomHeight = mImages[B].GetHeight();
    Bind(wxEVT_PAINT, &JelvanSkinPanel::OnPaint, this);
    Bind(wxEVT_MOTION, &JelvanSkinPanel::OnMotion, this);
    Bind(wxEVT_LEFT_DOWN, &JelvanSkinPanel::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &JelvanSkinPanel::OnLeftUp, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &JelvanSkinPanel::OnCaptureLost, this);
}

void JelvanSkinPanel::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize sz = GetSize();
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    std::array<JgmSize, 8> sizes;
    for (int i = 0; i < 8; ++i) sizes[i] = JgmSize{mImages[i].GetWidth(), mImages[i].GetHeight()};
    const auto rects = jgmFrameRects(sz.x, sz.y, sizes);
    for (int i = 0; i < 8; ++i) {
        const JgmRect& r = rects[i];
        // A skin larger than the window leaves a stretched edge nothing to cover.
        if (r.w <= 0 || r.h <= 0) continue;
        const wxImage& im = mImages[i];
        // Corners normally keep their own size and are drawn as they are; only a piece whose
        // rectangle differs is scaled.
        if (r.w == im.GetWidth() && r.h == im.GetHeight()) {
            dc.DrawBitmap(wxBitmap(im), r.x, r.y, false);
        } else {
            dc.DrawBitmap(wxBitmap(im.Scale(r.w, r.h, wxIMAGE_QUALITY_NORMAL)), r.x, r.y, false);
        }
    }
    // Drawn after the images, which would otherwise cover it.
    if (mWithCaption && !mCaption.empty()) {
        dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
        dc.SetTextForeground(*wxBLACK);
        const wxString text = jelvanFromUtf8(mCaption);
        const wxSize ext = dc.GetTextExtent(text);
        dc.DrawText(text, jgmCaptionX(sz.x, ext.x), jgmCaptionY(sz.y));
    }
}

void JelvanSkinPanel::OnLeftDown(wxMouseEvent& e) {
    const wxSize sz = GetSize();
    if (jgmInResizeCorner(e.GetX(), e.GetY(), sz.x, sz.y)) {
        mResizing = true;
    } else {
        mMoving = true;
    }
    // With the capture the drag goes on when the pointer leaves the panel. The test keeps a second
    // press from capturing twice.
    if (!HasCapture()) CaptureMouse();
    mLastX = e.GetX();
    mLastY = e.GetY();
}

void JelvanSkinPanel::OnMotion(wxMouseEvent& e) {
    wxWindow* owner = GetParent();
    if (!owner) return;
    const wxSize sz = GetSize();
    const int x = e.GetX(), y = e.GetY();
    const bool corner = jgmInResizeCorner(x, y, sz.x, sz.y);
    owner->SetCursor(wxCursor(corner ? wxCURSOR_SIZENWSE : wxCURSOR_ARROW));
    if (mResizing) {
        owner->SetCursor(wxCursor(wxCURSOR_SIZENWSE));
        const wxSize os = owner->GetSize();
        const JgmSize n = jgmResizeStep(os.x, os.y, x - mLastX, y - mLastY);
        owner->SetSize(n.w, n.h);
        // The panel's upper left corner stays put during a resize, so the pointer's coordinates
        // really change and the reference point must follow, or each step would be added again.
        mLastX = x;
        mLastY = y;
    } else if (mMoving) {
        owner->SetCursor(wxCursor(wxCURSOR_ARROW));
        const wxPoint p = owner->GetPosition();
        // mLastX and mLastY stay as they were at the press, because the panel travels with the
        // pointer. Pressed at x 30 and dragged to 35, the window moves by 5 and the pointer is at
        // 30 in the panel again.
        owner->Move(p.x + x - mLastX, p.y + y - mLastY);
    }
}

void JelvanSkinPanel::OnLeftUp(wxMouseEvent&) {
    if (HasCapture()) ReleaseMouse();
    mResizing = false;
    mMoving = false;
}

// There is no ReleaseMouse here, since the capture is already gone.
void JelvanSkinPanel::OnCaptureLost(wxMouseCaptureLostEvent&) {
    // Another window took the mouse: the drag ends there.
    mResizing = false;
    mMoving = false;
}

JelvanPanel::JelvanPanel(wxWindow* parent, wxWindowID id) : JelvanSkinPanel(parent, id, kMain) {}

void JelvanPanel::setText(const std::string& utf8) {
    mCaption = utf8;
    Refresh(true);
}

JelvanSubPanel::JelvanSubPanel(wxWindow* parent, wxWindowID id) : JelvanSkinPanel(parent, id, kSub) {}

}  // namespace jelvan
