#pragma once
// The main window's fixed values: skin sizes, colours, configuration keys,
// menu ids and the texts it shows. One place, each with its reason.
#include <cstdint>

namespace jelvan {
namespace jgm {

// Row text colours by buddy status (red, green, blue): grey the less sure the
// buddy is, black when online.
struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
inline constexpr Rgb kLightGrey{192, 192, 192};  // unknown, offline and anything larger
inline constexpr Rgb kProbingGrey{200, 200, 200};
inline constexpr Rgb kPendingGrey{160, 160, 160};
inline constexpr Rgb kWaitingGrey{120, 120, 120};
inline constexpr Rgb kBlack{0, 0, 0};

// Row images of the buddy list's image list.
inline constexpr int kImgOnline = 0;
inline constexpr int kImgOffline = 1;
inline constexpr int kImgPending = 2;
inline constexpr int kImgLine = 3;
// Row font size in points (both kinds; machines bold).
inline constexpr int kRowFontPt = 8;

// The main window's default place and size, and the applications window's.
inline constexpr int kFrameX = 100, kFrameY = 100, kFrameW = 170, kFrameH = 300;
inline constexpr int kSubFrameW = 180, kSubFrameH = 180;
// The menu button sits this far above the client area's bottom edge.
inline constexpr int kMenuButtonFromBottom = 47;
// The caption's baseline area: this far above the panel's bottom edge.
inline constexpr int kCaptionFromBottom = 26;
// The resize corner of a skinned panel, and the smallest size a drag leaves.
inline constexpr int kCornerPx = 10;
inline constexpr int kMinDragSize = 100;

// A new buddy request's dialog.
inline constexpr int kNewPalDialogW = 400, kNewPalDialogH = 196;
// New buddy requests of several users side by side: the gap between two, and
// the step of a cascade when the display has no free place left.
inline constexpr int kRequestDialogGapPx = 10;
inline constexpr int kRequestDialogCascadePx = 30;

// Configuration keys (the GUI's wxConfig, at its root).
inline constexpr const char* kCfgX = "x";
inline constexpr const char* kCfgY = "y";
inline constexpr const char* kCfgWidth = "width";
inline constexpr const char* kCfgHeight = "height";
inline constexpr const char* kCfgSubWidth = "sub_width";
inline constexpr const char* kCfgSubHeight = "sub_height";

// Menu and control ids of the main window.
enum MenuId : int {
    ID_ADD_BUDDY = 0,
    ID_RESERVED = 2,
    ID_COPY_IP = 3,
    ID_REMOVE_BUDDY = 4,
    ID_ABOUT = 6,
    ID_BUDDY_SERVICES = 7,
    ID_PROPERTIES = 5041,  // the toolkit's wxID_PROPERTIES
};
enum ButtonId : int { ID_BTN_CLOSE = 1, ID_BTN_MINIMIZE = 2, ID_BTN_MENU = 3 };

inline constexpr const char* kInitialStatus = "initializing...";
inline constexpr const char* kClosingStatus = "closing ...";
inline constexpr const char* kAddBuddyPrompt =
    "Add a new buddy by entering the username below.\nRemember, only add buddies you know and trust!\n\n"
    "Enter the buddy's username:";
inline constexpr const char* kNotConnected =
    "You cannot add buddies until you are connected to Qubrix\nPlease try again once you are connected.";

}  // namespace jgm
}  // namespace jelvan
