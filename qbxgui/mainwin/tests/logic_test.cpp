// The main window's decisions without a display: request dialogs per buddy
// list, where an order goes and how a question is answered, the commands'
// small rules, and the skinned windows' arithmetic.
#include <gtest/gtest.h>

#include <vector>

#include "JgmGeometry.h"
#include "JgmOrderRoute.h"
#include "JgmRequestSet.h"

using namespace jelvan;

namespace {

using Names = std::vector<std::string>;

// Compares the names with an open dialog against the names now waiting: those in both are kept,
// those only open are dropped, and those only waiting are opened.
TEST(RequestSet, OneDialogPerWaitingUser) {
    struct Case {
        const char* name;
        std::set<std::string> open, waiting;
        Names keep, drop, opened;
    };
    // Results are expected in the order of std::set, which compares bytes as unsigned: "B" (0x42),
    // "b" (0x62), then the sequence starting with 0xC3.
    const Case cases[] = {
        {"first list", {}, {"zed", "amy"}, {}, {}, {"amy", "zed"}},
        {"one answered", {"amy", "zed"}, {"zed"}, {"zed"}, {"amy"}, {}},
        {"still waiting stays, not reopened", {"amy"}, {"amy"}, {"amy"}, {}, {}},
        {"all gone", {"amy", "zed"}, {}, {}, {"amy", "zed"}, {}},
        {"swap", {"amy"}, {"bob"}, {}, {"amy"}, {"bob"}},
        {"byte order", {}, {"b", "B", "\xc3\xa4"}, {}, {}, {"B", "b", "\xc3\xa4"}},
    };
    for (const auto& c : cases) {
        const JgmRequestDiff d = jgmDiffRequests(c.open, c.waiting);
        EXPECT_EQ(d.keep, c.keep) << c.name;
        EXPECT_EQ(d.drop, c.drop) << c.name;
        EXPECT_EQ(d.open, c.opened) << c.name;
    }
}

// The progress command wins over any answer code. For user events, category 3 goes to the status
// text when no answer is wanted and to a message box when one is; category 4 goes to a message box
// even without an answer code. A null order has no route.
TEST(OrderRoute, ByCommandCategoryAndAnswerCode) {
    struct Case {
        const char* name;
        JuiOrder::Ptr order;
        JgmRoute route;
    };
    const Case cases[] = {
        {"progress", JuiOrder::create(8, JuiOrder::CMD_APP_PROGRESS, "a::t", "0::m", EAC_NONE, 0), JgmRoute::Progress},
        {"progress even with an answer code",
         JuiOrder::create(8, JuiOrder::CMD_APP_PROGRESS, "a::t", "0::m", static_cast<EventAnswerCode>(8), 5),
         JgmRoute::Progress},
        {"notice", JuiOrder::create(3, JuiOrder::CMD_USER_EVENT, "T", "note", EAC_NONE, 0), JgmRoute::StatusText},
        {"question", JuiOrder::create(3, JuiOrder::CMD_USER_EVENT, "T", "ok?", static_cast<EventAnswerCode>(6), 9),
         JgmRoute::MessageBox},
        {"error of a request", JuiOrder::create(4, JuiOrder::CMD_USER_EVENT, "T", "no", EAC_NONE, 0),
         JgmRoute::MessageBox},
    };
    for (const auto& c : cases) EXPECT_EQ(jgmRouteOrder(c.order.get()), c.route) << c.name;
    EXPECT_EQ(jgmRouteOrder(nullptr), JgmRoute::None);
}

// Each answer is one bit: Ok 1, Yes 2, No 4, Cancel 8. A question's code adds up the answers it
// allows, so 6 is Yes plus No. Combinations without a button set of their own, such as 2 alone or
// 14 (2 + 4 + 8), fall back to Ok, and a dialog left in some other way answers 0.
TEST(OrderRoute, ButtonsAndAnswers) {
    EXPECT_EQ(jgmButtonsFor(6), JgmButtons::YesNo);
    EXPECT_EQ(jgmButtonsFor(8), JgmButtons::CancelOnly);
    EXPECT_EQ(jgmButtonsFor(0), JgmButtons::Ok);
    EXPECT_EQ(jgmButtonsFor(2), JgmButtons::Ok);
    EXPECT_EQ(jgmButtonsFor(14), JgmButtons::Ok);
    EXPECT_EQ(jgmAnswerFor(JgmPressed::Ok), 1u);
    EXPECT_EQ(jgmAnswerFor(JgmPressed::Cancel), 8u);
    EXPECT_EQ(jgmAnswerFor(JgmPressed::Yes), 2u);
    EXPECT_EQ(jgmAnswerFor(JgmPressed::No), 4u);
    EXPECT_EQ(jgmAnswerFor(JgmPressed::Other), 0u);
}

// A hex escape swallows every hex digit after it. The literals below work because R and r are not
// hex digits; a letter from A to F in that place would change the byte.
TEST(Commands, InviteNameIsLowerCasedAsciiOnly) {
    EXPECT_EQ(jgmInviteName("BoB"), "bob");
    EXPECT_EQ(jgmInviteName(""), "");
    // UTF-8 sequences pass unchanged (Ä stays two bytes).
    EXPECT_EQ(jgmInviteName("J\xc3\x84RG"), "j\xc3\x84rg");
}

TEST(Commands, AboutText) { EXPECT_EQ(jgmAboutText("v0.60.4"), "Qubrix(TM) Version v0.60.4"); }

// A true first flag hides the apps even when all the texts are present, and so does a false second
// flag. Past both flags, a missing first or last text gives Stop.
TEST(Commands, SelectionAction) {
    EXPECT_EQ(jgmSelectAction(true, true, "desk", "1.2.3.4", "bob"), JgmSelectAction::HideApps);
    EXPECT_EQ(jgmSelectAction(false, false, "", "", ""), JgmSelectAction::HideApps);
    EXPECT_EQ(jgmSelectAction(false, true, "desk", "1.2.3.4", "bob"), JgmSelectAction::ShowApps);
    EXPECT_EQ(jgmSelectAction(false, true, "", "1.2.3.4", "bob"), JgmSelectAction::Stop);
    EXPECT_EQ(jgmSelectAction(false, true, "desk", "1.2.3.4", ""), JgmSelectAction::Stop);
}

// The inner rectangle is what the borders leave: 170 - 2 * 8 = 154 wide and 300 - 20 - 55 = 225
// high. The menu button is centred with integer division, so widths 170 and 171 both give x = 46.
// The close button ends 2 pixels short of the right edge: 180 - 11 - 2 = 167.
TEST(Geometry, LayoutOfTheMainWindowWithTheBuiltInSkin) {
    const JgmBorders b{8, 20, 55};
    EXPECT_EQ(jgmInnerRect(170, 300, b), (JgmRect{8, 20, 154, 225}));
    EXPECT_EQ(jgmMenuButtonRect(170, 300, 78, 15), (JgmRect{46, 253, 78, 15}));
    EXPECT_EQ(jgmMenuButtonRect(171, 300, 78, 15).x, 46);
    EXPECT_EQ(jgmCloseButtonRect(180, 11, 11), (JgmRect{167, 1, 11, 11}));
}

// New buddy requests of several users: each beside the ones shown, none over another.
TEST(Geometry, ARequestDialogGoesBesideTheShownOnes) {
    // The expected places leave a gap of 10. Below a dialog at y = 100 comes 100 + 196 + 10 = 306,
    // then 512; the next, 718, would end at 914, past the screen's 768, so a new column starts at
    // x = 0 + 400 + 10 = 410. In the cascade, two shown dialogs shift the first one's corner by 2
    // * 30, from (700, 600) to (760, 660).
    const JgmSize d{400, 196};
    const JgmRect screen{0, 0, 1024, 768};
    struct Case {
        const char* name;
        std::vector<JgmRect> shown;
        bool placed;
        int x, y;
    } cases[] = {
        {"none shown: the toolkit's place", {}, false, 0, 0},
        {"one: below it", {{312, 100, 400, 196}}, true, 312, 306},
        {"two: below both", {{312, 100, 400, 196}, {312, 306, 400, 196}}, true, 312, 512},
        {"the column full: the next to the right",
         {{0, 100, 400, 196}, {0, 306, 400, 196}, {0, 512, 400, 196}}, true, 410, 100},
        {"a gap where one was answered", {{312, 100, 400, 196}, {312, 512, 400, 196}}, true, 312, 306},
        {"no room: a cascade step per shown one",
         {{700, 600, 400, 196}, {600, 500, 400, 196}}, true, 760, 660},
    };
    for (const Case& c : cases) {
        int x = -1, y = -1;
        EXPECT_EQ(jgmPlaceBeside(c.shown, d, screen, x, y), c.placed) << c.name;
        // Also keeps the empty list away from front() below.
        if (!c.placed) continue;
        EXPECT_EQ(x, c.x) << c.name;
        EXPECT_EQ(y, c.y) << c.name;
        // The cascade overlaps on purpose, so it is left out here: its first dialog reaches 700 +
        // 400 = 1100, beyond the width of 1024.
        if (c.shown.front().x + d.w <= screen.w) {
            for (const JgmRect& s : c.shown) {
                // Two rectangles are apart when one ends at or before the start of the other on
                // either axis, so touching edges pass.
                const bool apart = x >= s.x + s.w || s.x >= x + d.w || y >= s.y + s.h || s.y >= y + d.h;
                EXPECT_TRUE(apart) << c.name;
            }
        }
    }
}

// Valid coordinates run from 0 to the display size less one; anything else yields the third
// argument.
TEST(Geometry, StoredPositionOffTheDisplayGivesWay) {
    EXPECT_EQ(jgmStoredCoord(-5, 1024, 100), 100);
    EXPECT_EQ(jgmStoredCoord(1024, 1024, 100), 100);
    EXPECT_EQ(jgmStoredCoord(1023, 1024, 100), 1023);
    EXPECT_EQ(jgmStoredCoord(0, 1024, 100), 0);
}

TEST(Geometry, ResizeCornerEdges) {
    // W − 10 starts a move, W − 9 (with y likewise) a resize.
    EXPECT_FALSE(jgmInResizeCorner(190, 195, 200, 200));
    EXPECT_FALSE(jgmInResizeCorner(195, 190, 200, 200));
    EXPECT_TRUE(jgmInResizeCorner(191, 191, 200, 200));
    // The width would be 150 - 200 = -50 and is held at the minimum of 100; the height simply
    // grows to 180.
    const JgmSize s = jgmResizeStep(150, 150, -200, 30);
    EXPECT_EQ(s.w, 100);
    EXPECT_EQ(s.h, 180);
}

// The sizes and the resulting rectangles share their index: 0 and 1 are the top corners, 2 the top
// edge, 3 and 4 the bottom corners, 5 and 6 the sides, 7 the bottom edge. Corners keep their size
// and edges stretch between them: the top is 170 - 54 - 9 = 107 wide, the bottom 170 - 8 - 14 =
// 148.
TEST(Geometry, FrameRectsOfThePanel) {
    const std::array<JgmSize, 8> im{JgmSize{54, 20}, {9, 20}, {1, 20}, {8, 55}, {14, 55}, {8, 1}, {8, 1}, {1, 55}};
    const auto r = jgmFrameRects(170, 300, im);
    EXPECT_EQ(r[0], (JgmRect{0, 0, 54, 20}));
    EXPECT_EQ(r[1], (JgmRect{161, 0, 9, 20}));
    EXPECT_EQ(r[2], (JgmRect{54, 0, 107, 20}));
    EXPECT_EQ(r[3], (JgmRect{0, 245, 8, 55}));
    EXPECT_EQ(r[4], (JgmRect{156, 245, 14, 55}));
    EXPECT_EQ(r[5], (JgmRect{0, 20, 8, 225}));
    EXPECT_EQ(r[6], (JgmRect{162, 20, 8, 225}));
    EXPECT_EQ(r[7], (JgmRect{8, 245, 148, 55}));
    // A window smaller than the skin leaves stretched edges nothing to draw.
    const auto small = jgmFrameRects(40, 50, im);
    // The plain sums are 40 - 54 - 9 = -23 and 50 - 20 - 55 = -25; the test accepts zero as well,
    // so clamping would also pass.
    EXPECT_LE(small[2].w, 0);
    EXPECT_LE(small[5].h, 0);
    EXPECT_EQ(jgmCaptionX(170, 50), 60);
    EXPECT_EQ(jgmCaptionY(300), 274);
}

}  // namespace
