/*
 * Computes positions and sizes for the skinned windows from plain integers, with no window or
 * stored state. The functions are independent of each other, except that jgmPlaceBeside() tests
 * its candidates with overlaps(). Coordinates start at the top left, with y growing downwards.
 */
#include "JgmGeometry.h"

#include <algorithm>

#include "JgmConstants.h"

namespace jelvan {

JgmRect jgmInnerRect(int cw, int ch, const JgmBorders& b) {
    return JgmRect{b.left, b.top, cw - 2 * b.left, ch - b.top - b.bottom};
}

JgmRect jgmMenuButtonRect(int cw, int ch, int bw, int bh) {
    return JgmRect{(cw - bw) / 2, ch - jgm::kMenuButtonFromBottom, bw, bh};
}

JgmRect jgmCloseButtonRect(int cw, int bw, int bh) { return JgmRect{cw - bw - 2, 1, bw, bh}; }

// The extent itself is already off the display: with 1920, 1919 is kept and 1920 gives the
// fallback.
int jgmStoredCoord(int stored, int displayExtent, int fallback) {
    return stored < 0 || stored >= displayExtent ? fallback : stored;
}

bool jgmInResizeCorner(int x, int y, int w, int h) {
    // Strict comparisons: in a panel 170 wide the corner starts at x = 161.
    return x > w - jgm::kCornerPx && y > h - jgm::kCornerPx;
}

JgmSize jgmResizeStep(int ownerW, int ownerH, int dx, int dy) {
    // Each side is clamped on its own: 170 wide dragged by -90 gives 100, not 80, while the height
    // still follows dy.
    return JgmSize{std::max(jgm::kMinDragSize, ownerW + dx), std::max(jgm::kMinDragSize, ownerH + dy)};
}

std::array<JgmRect, 8> jgmFrameRects(int W, int H, const std::array<JgmSize, 8>& im) {
    // These indices must keep the order of the images array, since they index both it and the
    // result.
    enum { TL, TR, T, BL, BR, L, R, B };
    std::array<JgmRect, 8> r;
    r[TL] = {0, 0, im[TL].w, im[TL].h};
    r[TR] = {W - im[TR].w, 0, im[TR].w, im[TR].h};
    // Edges fill what the corners leave: W = 170 with two 20-wide corners gives a top edge 130
    // wide.
    r[T] = {im[TL].w, 0, W - im[TL].w - im[TR].w, im[T].h};
    r[BL] = {0, H - im[BL].h, im[BL].w, im[BL].h};
    r[BR] = {W - im[BR].w, H - im[BR].h, im[BR].w, im[BR].h};
    r[L] = {0, im[TL].h, im[L].w, H - im[TL].h - im[BL].h};
    r[R] = {W - im[R].w, im[TR].h, im[R].w, H - im[TR].h - im[BR].h};
    r[B] = {im[BL].w, H - im[B].h, W - im[BL].w - im[BR].w, im[B].h};
    return r;
}

namespace {
bool overlaps(const JgmRect& a, const JgmRect& b) {
    // Strict, so rectangles that merely touch don't overlap.
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}
}  // namespace

bool jgmPlaceBeside(const std::vector<JgmRect>& shown, JgmSize size, const JgmRect& display, int& x, int& y) {
    if (shown.empty()) return false;
    const JgmRect& first = shown.front();
    const auto freeAt = [&](int cx, int cy) {
        const JgmRect r{cx, cy, size.w, size.h};
        for (const JgmRect& s : shown) {
            if (overlaps(r, s)) return false;
        }
        return true;
    };
    const int gap = jgm::kRequestDialogGapPx;
    // The search starts at the first window's corner and never tries places left of or above it.
    // With that corner at (100, 100) and a 400 x 196 dialog, it tries y = 100, 306 and so on, then
    // the column at x = 510.
    for (int cx = first.x; cx + size.w <= display.x + display.w; cx += size.w + gap) {
        for (int cy = first.y; cy + size.h <= display.y + display.h; cy += size.h + gap) {
            if (freeAt(cx, cy)) {
                x = cx;
                y = cy;
                return true;
            }
        }
    }
    const int steps = static_cast<int>(shown.size());
    x = first.x + steps * jgm::kRequestDialogCascadePx;
    y = first.y + steps * jgm::kRequestDialogCascadePx;
    return true;
}

int jgmCaptionX(int W, int textW) { return (W - textW) / 2; }
int jgmCaptionY(int H) { return H - jgm::kCaptionFromBottom; }

}  // namespace jelvan
