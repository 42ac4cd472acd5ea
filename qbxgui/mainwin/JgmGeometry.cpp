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

int jgmStoredCoord(int stored, int displayExtent, int fallback) {
    return stored < 0 || stored >= displayExtent ? fallback : stored;
}

bool jgmInResizeCorner(int x, int y, int w, int h) {
    return x > w - jgm::kCornerPx && y > h - jgm::kCornerPx;
}

JgmSize jgmResizeStep(int ownerW, int ownerH, int dx, int dy) {
    return JgmSize{std::max(jgm::kMinDragSize, ownerW + dx), std::max(jgm::kMinDragSize, ownerH + dy)};
}

std::array<JgmRect, 8> jgmFrameRects(int W, int H, const std::array<JgmSize, 8>& im) {
    enum { TL, TR, T, BL, BR, L, R, B };
    std::array<JgmRect, 8> r;
    r[TL] = {0, 0, im[TL].w, im[TL].h};
    r[TR] = {W - im[TR].w, 0, im[TR].w, im[TR].h};
    r[T] = {im[TL].w, 0, W - im[TL].w - im[TR].w, im[T].h};
    r[BL] = {0, H - im[BL].h, im[BL].w, im[BL].h};
    r[BR] = {W - im[BR].w, H - im[BR].h, im[BR].w, im[BR].h};
    r[L] = {0, im[TL].h, im[L].w, H - im[TL].h - im[BL].h};
    r[R] = {W - im[R].w, im[TR].h, im[R].w, H - im[TR].h - im[BR].h};
    r[B] = {im[BL].w, H - im[B].h, W - im[BL].w - im[BR].w, im[B].h};
    return r;
}

int jgmCaptionX(int W, int textW) { return (W - textW) / 2; }
int jgmCaptionY(int H) { return H - jgm::kCaptionFromBottom; }

}  // namespace jelvan
