#pragma once
// The skinned windows' arithmetic without a window: where the children of
// the main and applications windows go, where a stored position is taken,
// the skinned panel's corner and drags, and where its eight frame images
// are drawn.
#include <array>
#include <vector>

namespace jelvan {

struct JgmRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const JgmRect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};
struct JgmSize {
    int w = 0, h = 0;
};

// Border sizes a skinned panel reports.
struct JgmBorders {
    int left = 0, top = 0, bottom = 0;
};

// The list inside the panel's frame (the right border as wide as the left).
JgmRect jgmInnerRect(int cw, int ch, const JgmBorders& b);
// The main window's menu button, centred, kMenuButtonFromBottom above the bottom.
JgmRect jgmMenuButtonRect(int cw, int ch, int bw, int bh);
// The applications window's close button in its top right corner.
JgmRect jgmCloseButtonRect(int cw, int bw, int bh);

// A stored coordinate off the display (negative, or not below its extent)
// gives way to the default.
int jgmStoredCoord(int stored, int displayExtent, int fallback);

// A press at (x, y) in a panel of w × h starts a resize in the corner.
bool jgmInResizeCorner(int x, int y, int w, int h);
// A resize step: the owner's new size, never below kMinDragSize.
JgmSize jgmResizeStep(int ownerW, int ownerH, int dx, int dy);

// The eight frame images in the panel's field order: top left, top right,
// top, bottom left, bottom right, left, right, bottom. Each drawn at its
// rect; w or h of the stretched ones is the stretch (≤ 0: not drawn).
std::array<JgmRect, 8> jgmFrameRects(int W, int H, const std::array<JgmSize, 8>& images);

// Where a window of size goes so that it hides none of the shown ones (the
// other request dialogs): first, the top left of the first shown one; then
// below the shown ones, column by column to the right within the display;
// when none is free, the first shown one's place moved by a step per shown
// window, so that each keeps its caption in view. No shown window: none
// (the toolkit places it).
bool jgmPlaceBeside(const std::vector<JgmRect>& shown, JgmSize size, const JgmRect& display, int& x, int& y);

// The caption's left edge and top, centred near the bottom.
int jgmCaptionX(int W, int textW);
int jgmCaptionY(int H);

}  // namespace jelvan
