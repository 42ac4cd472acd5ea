// The buddy list's rows without a window: texts, images, colours and fonts
// by kind and status, and the lookups of a row's pal and machine.
#include <gtest/gtest.h>

#include "JgmRows.h"
#include "JprLogCapture.h"
#include "mainwin_fixtures.h"

using namespace jelvan;
using jelvan::testsupport::JprLogCapture;
using namespace mwtest;

namespace {

// Checks what a buddy-list row looks like and how lookups find a machine and the pal that owns it.
// The rows form one flat list in which the machines follow their pal, so a machine's owner is
// found by walking up, and the order given to assign matters. The lookups also take the window's
// row count, which may differ from the number of records. The failure tests tell logged errors,
// such as a bad index or a misplaced machine, from quiet refusals, such as a pal row or an empty
// list. kMe supplies the user and machine names that mark the own row.
const JgmSelf kMe{"alice", "laptop", "qubrix-default"};

TEST(RowLook, ByKindAndStatus) {
    struct Case {
        const char* name;
        JcsAmigo amigo;
        std::string text;
        int image;
        jgm::Rgb colour;
        bool bold;
    };
    // Status 9 has no entry of its own and looks like offline. The own row gets the machine name
    // in brackets before any status suffix, hence "alice [laptop] -- pending". A machine is
    // indented by two spaces, which are part of its text.
    const Case cases[] = {
        {"online pal", pal("bob", CHUM_ST_ONLINE), "bob", 0, {0, 0, 0}, false},
        {"offline pal", pal("bob", CHUM_ST_OFFLINE), "bob", 1, {192, 192, 192}, false},
        {"unknown pal", pal("bob", CHUM_ST_UNKNOWN), "bob", 1, {192, 192, 192}, false},
        {"probing pal", pal("bob", CHUM_ST_PROBING), "bob", 1, {200, 200, 200}, false},
        {"pending pal", pal("bob", CHUM_ST_PENDING), "bob -- pending", 2, {160, 160, 160}, false},
        {"waiting pal", pal("bob", CHUM_ST_WAITING), "bob -- waiting", 2, {120, 120, 120}, false},
        {"status past the table", pal("bob", 9), "bob", 1, {192, 192, 192}, false},
        {"own row", pal("alice", CHUM_ST_ONLINE), "alice [laptop]", 0, {0, 0, 0}, false},
        {"own row pending", pal("alice", CHUM_ST_PENDING), "alice [laptop] -- pending", 2, {160, 160, 160}, false},
        {"machine", machine("desk", 0xCB007105), "  desk", 3, {0, 0, 0}, true},
        {"utf-8 name", pal("j\xc3\xbcrg", CHUM_ST_ONLINE), "j\xc3\xbcrg", 0, {0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        const JgmRowLook look = jgmRowLook(c.amigo, kMe);
        EXPECT_EQ(look.text, c.text) << c.name;
        EXPECT_EQ(look.image, c.image) << c.name;
        EXPECT_TRUE(look.colour == c.colour) << c.name;
        EXPECT_EQ(look.bold, c.bold) << c.name;
    }
}

TEST(RowLook, DottedVipTopByteFirst) {
    // The highest byte comes first: 0xCB is 203, 0x00 is 0, 0x71 is 113 and 0x05 is 5.
    EXPECT_EQ(jgmDottedVip(0xCB007105u), "203.0.113.5");
    EXPECT_EQ(jgmDottedVip(0), "0.0.0.0");
    EXPECT_EQ(jgmDottedVip(0xFFFFFFFFu), "255.255.255.255");
}

class RowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = JcsApp::create(hit(200), "Remote Desktop");
        // Rows 0 to 5 are bob, desk, nb, carol, alice, laptop: bob owns two machines, carol none
        // and alice one. The tests below use these indexes, and the HIT seeds 1 to 3 for pals and
        // 101 to 103 for machines, so a change here shifts their expectations.
        rows.assign({pal("bob", CHUM_ST_ONLINE, 1), machine("desk", 0xCB007105, 101, {app}),
                     machine("nb", 0xCB007106, 102), pal("carol", CHUM_ST_WAITING, 2),
                     pal("alice", CHUM_ST_ONLINE, 3), machine("laptop", 0xCB007101, 103)});
    }
    // Stands in for the window's item count; a test that wants a mismatch passes another number.
    int n() const { return static_cast<int>(rows.size()); }
    JgmAmigoRows rows;
    JcsApp::Ptr app;
};

TEST_F(RowsTest, PalOfEachRow) {
    EXPECT_EQ(rows.getPalName(0, n()), "bob");
    // Row 2 is nb: the walk passes desk in row 1 and stops at bob in row 0. A pal row, such as row
    // 3, answers with its own name.
    EXPECT_EQ(rows.getPalName(2, n()), "bob");
    EXPECT_EQ(rows.getPalName(3, n()), "carol");
    EXPECT_EQ(rows.getPalName(5, n()), "alice");
}

TEST_F(RowsTest, OutOfRangeIndexIsLoggedAndEmpty) {
    JprLogCapture log;
    EXPECT_EQ(rows.getPalName(-1, n()), "");
    // With six rows the last valid index is 5, so 6 is the first one refused.
    EXPECT_EQ(rows.getPalName(6, n()), "");
    EXPECT_EQ(log.count("out of range index: "), 2u);
    JgmBuddyInfo info;
    EXPECT_EQ(rows.getBuddyInfo(99, n(), "d", info), -1);
    EXPECT_TRUE(log.contains("out of range ListItem Index: 99 vs 6"));
}

TEST_F(RowsTest, BuddyInfoOfAMachineRow) {
    JgmBuddyInfo info;
    ASSERT_EQ(rows.getBuddyInfo(1, n(), "qubrix-default", info), 0);
    EXPECT_EQ(info.buddyName, "desk");
    EXPECT_EQ(info.vip, "203.0.113.5");
    EXPECT_EQ(info.palName, "bob");
    EXPECT_TRUE(jcsSameHIT(info.palHIT, hit(1)));
    EXPECT_TRUE(jcsSameHIT(info.buddyHIT, hit(101)));
    EXPECT_EQ(info.domain, "qubrix-default");
    ASSERT_EQ(info.apps.size(), 1u);
    EXPECT_EQ(info.apps.front()->refNameStr(), "Remote Desktop");
    std::string name, vip;
    ASSERT_EQ(rows.getBuddyNameAndVip(5, n(), name, vip), 0);
    EXPECT_EQ(name + "/" + vip, "laptop/203.0.113.1");
}

// Asking for the machine of a pal row returns -1 like an error, but without a log line, unlike an
// index out of range.
TEST_F(RowsTest, PalRowIsNoBuddyAndLogsNothing) {
    JprLogCapture log;
    JgmBuddyInfo info;
    EXPECT_EQ(rows.getBuddyInfo(0, n(), "d", info), -1);
    EXPECT_EQ(rows.getBuddyInfo(3, n(), "d", info), -1);
    EXPECT_EQ(log.text(), "");
}

TEST(Rows, MachineBeforeAnyPalIsMisaligned) {
    JprLogCapture log;
    JgmAmigoRows rows;
    rows.assign({machine("stray", 0x01020304), pal("bob", CHUM_ST_ONLINE)});
    JgmBuddyInfo info;
    EXPECT_EQ(rows.getBuddyInfo(0, 2, "d", info), -1);
    EXPECT_TRUE(log.contains("misaligned Pal/Buddy List order (stray,2, @0)"));
    // Walking up from a stray machine stops at row 0.
    EXPECT_EQ(rows.getPalName(0, 2), "stray");
    std::string name, vip;
    JcsHitPtr palHIT;
    std::string palName;
    // The row is found, as the logged name shows, but without a pal above it the lookup still
    // returns -1.
    EXPECT_EQ(rows.findBuddyInfo(hit(100), 2, name, vip, palHIT, palName), -1);
    EXPECT_TRUE(log.contains("orphaned Buddy without Pal: stray"));
}

TEST(Rows, EmptyListAnswersMinusOneWithoutLogging) {
    JprLogCapture log;
    JgmAmigoRows rows;
    JgmBuddyInfo info;
    std::string s, v, pn;
    JcsHitPtr ph;
    // Index 0 is out of range here too, yet nothing is logged: an empty list is answered before
    // the range message.
    EXPECT_EQ(rows.getBuddyInfo(0, 0, "d", info), -1);
    EXPECT_EQ(rows.findBuddyName(hit(1), 0, s), -1);
    EXPECT_EQ(rows.findBuddyInfo(hit(1), 0, s, v, ph, pn), -1);
    EXPECT_EQ(log.text(), "");
}

TEST_F(RowsTest, FindByHitValueNotPointer) {
    std::string name, vip, palName;
    JcsHitPtr palHIT;
    // A fresh HIT object with the same 16 bytes.
    ASSERT_EQ(rows.findBuddyName(hit(102), n(), name), 0);
    EXPECT_EQ(name, "nb");
    ASSERT_EQ(rows.findBuddyInfo(hit(103), n(), name, vip, palHIT, palName), 0);
    EXPECT_EQ(name + " " + vip + " " + palName, "laptop 203.0.113.1 alice");
    JprLogCapture log;
    // Seed 2 is carol, a pal. Her HIT is in the list, but both lookups accept machines only, and
    // each logs its own wording.
    EXPECT_EQ(rows.findBuddyName(hit(2), n(), name), -1);
    EXPECT_TRUE(log.contains("wrong Pal Type: "));
    EXPECT_EQ(rows.findBuddyInfo(hit(2), n(), name, vip, palHIT, palName), -1);
    EXPECT_TRUE(log.contains("wrong Buddy Type: "));
    EXPECT_EQ(rows.findBuddyName(JcsHitPtr(), n(), name), -1);
}

TEST_F(RowsTest, RowCountMismatchIsLoggedAndTolerated) {
    JprLogCapture log;
    // The window has fewer rows than records: lookups stay inside both.
    EXPECT_EQ(rows.getPalName(5, 3), "");
    EXPECT_TRUE(log.contains("mismatched mAmigos.size()=6, GetItemCount()=3...."));
    JgmBuddyInfo info;
    EXPECT_EQ(rows.getBuddyInfo(2, 3, "d", info), 0);
}

TEST_F(RowsTest, WaitingNames) {
    // assign replaces the fixture's rows: carol was waiting there and is missing from the result.
    // Pending bob is left out, and the set puts amy before zed whatever the row order.
    rows.assign({pal("zed", CHUM_ST_WAITING), pal("amy", CHUM_ST_WAITING), pal("bob", CHUM_ST_PENDING)});
    EXPECT_EQ(rows.waitingNames(), (std::set<std::string>{"amy", "zed"}));
}

}  // namespace
