// The PAL and MID values and annexes: what the builders write and what the
// parsers accept, refuse and log.
#include <gtest/gtest.h>

#include "JcsAmigo.h"
#include "JgpMidDatum.h"
#include "JgpPalDatum.h"
#include "JipTestKit.h"
#include "JprLogCapture.h"

namespace jelvan {

using testsupport::JprLogCapture;
namespace {

// One HIT serves the PAL tests as the user named in the value or annex. Its text form is kept
// beside it, because the builders write that text and the parsers must turn it back into an equal
// HIT.
const JipHIT::ConstPtr kH = hiptest::hit(0x10);
const std::string kHText = jgpHitText(kH);

// The size 36 is the four characters of the prefix plus 32 for the HIT text, so a shortened or
// separated HIT form would show here.
TEST(PalDatum, TopicsAreThePrefixAndTheUserHitText) {
    EXPECT_EQ("PAL-" + kHText, getTopicStr4PAL(kH));
    EXPECT_EQ(36u, getTopicStr4PAL(kH).size());
    EXPECT_EQ("MID-" + kHText, getTopicStr4MID(kH));
}

// A name is the last field of a comma-separated text, so a comma inside it would be read as a
// further field. Empty names and control characters, DEL and NUL among them, are refused too,
// while blanks, hyphens and UTF-8 letters pass.
TEST(PalDatum, OnlyNamesThatRoundTripFitADatum) {
    struct Case {
        std::string name;
        bool fits;
    };
    // The UTF-8 literal is split in two because a hex escape takes in all hex digits that follow,
    // and the last b would join it. The NUL case gives its length, 5, because the plain
    // constructor would stop at the NUL and leave "nul", a name that fits.
    const std::vector<Case> cases = {
        {"bob", true},       {"Bob Smith-2", true}, {"b\xc3\xb6" "b", true}, {"", false},
        {"bo,b", false},     {",", false},          {"bo\nb", false},     {"tab\t", false},
        {"del\x7f", false}, {std::string("nul\0x", 5), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.fits, jgpNameFitsDatum(c.name)) << c.name;
        if (!c.fits) continue;
        // What fits comes back unchanged.
        PAL_DATUM_TYPE type{};
        JipHIT::ConstPtr hit;
        std::string back;
        // Building and parsing must agree: a name the check lets through but the parser alters or
        // refuses fails here.
        EXPECT_EQ(0, parse_PALPutValue(build_PALPutValue(PDT_COMMIT, kH, c.name), type, hit, back));
        EXPECT_EQ(c.name, back);
    }
}

// Types and reasons are written with two digits, ids with eight hex digits padded with zeros, so
// 0x40 becomes 00000040. The parsers take looser forms than these, which is why the exact text is
// pinned here.
TEST(PalDatum, BuildersWriteTheFixedForms) {
    EXPECT_EQ("03," + kHText + ",bob", build_PALPutValue(PDT_COMMIT, kH, "bob"));
    EXPECT_EQ("01," + kHText + ",bob", build_PALPutValue(PDT_INITIATOR, kH, "bob"));
    EXPECT_EQ("05,00000040," + kHText + ",bob", build_PALRmAnnex(POP_REMOVE, 0x40, kH, "bob"));
    EXPECT_EQ("02,07ffffff," + kHText + ",x", build_PALRmAnnex(POP_CANCEL, 0x7FFFFFF, kH, "x"));
}

// A row that fails leaves type and who at placeholders, since they are compared only after rc 0.
// The log text, in turn, is looked for only in rows that fail.
struct ValueCase {
    const char* name;
    std::string value;
    int rc;
    PAL_DATUM_TYPE type;  // when rc == 0
    std::string who;      // when rc == 0
    std::string log;      // the warning, empty for none
};

TEST(PalDatum, ValueParserTable) {
    // The type is read as hex and a sign, a 0x prefix or a missing leading zero do no harm. A huge
    // type must be refused, not cut down to its low digits. Empty fields are dropped before
    // counting, so "02,HIT," has two fields and gives -4 with "(2)". In "03,HIT,bo,b" the surplus
    // b has index 3, counted from zero, and gives -3 with "(3)".
    const std::vector<ValueCase> cases = {
        {"round trip", build_PALPutValue(PDT_COMMIT, kH, "bob"), 0, PDT_COMMIT, "bob", ""},
        {"single digit type", "1," + kHText + ",carol", 0, PDT_INITIATOR, "carol", ""},
        {"0x prefix and sign", "+0x2," + kHText + ",dan", 0, PDT_RESPONDER, "dan", ""},
        {"doubled commas dropped", "02,," + kHText + ",,dan,", 0, PDT_RESPONDER, "dan", ""},
        {"empty name", "02," + kHText + ",", -4, {}, "", "not enough parameters in Value: 02," + kHText + ", (2)"},
        {"comma in name", "03," + kHText + ",bo,b", -3, {}, "", "too many parameters in Value: b (3)"},
        {"type 4", "04," + kHText + ",bob", -1, {}, "", "illegal PAL-List Value Type: 04"},
        {"type 0", "00," + kHText + ",bob", -1, {}, "", "illegal PAL-List Value Type: 00"},
        {"no digits", "zz," + kHText + ",bob", -1, {}, "", "illegal PAL-List Value Type: zz"},
        {"huge type", "fffffffffffffffff1," + kHText + ",bob", -1, {}, "", "illegal PAL-List Value Type"},
        {"left-over", "01x," + kHText + ",bob", -1, {}, "", "extra charactors (pos=2) in PAL-List Value Type: 01x"},
        {"HIT with G", "01,G" + kHText.substr(1) + ",bob", -2, {}, "", "illegal PAL-List entry: G"},
        {"HIT too long", "01," + kHText + "0,bob", -2, {}, "", "illegal PAL-List entry"},
        {"empty", "", -4, {}, "", "not enough parameters in Value:  (0)"},
    };
    for (const ValueCase& c : cases) {
        // The capture lives for one row, so a warning from an earlier row cannot satisfy a later
        // one.
        JprLogCapture log;
        PAL_DATUM_TYPE type{};
        JipHIT::ConstPtr hit;
        std::string name;
        EXPECT_EQ(c.rc, parse_PALPutValue(c.value, type, hit, name)) << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(c.type, type) << c.name;
            // The assertion must come before the dereference below. When it fails it ends the
            // whole test, so the rows after it do not run.
            ASSERT_TRUE(hit) << c.name;
            EXPECT_EQ(*kH, *hit) << c.name;
            EXPECT_EQ(c.who, name) << c.name;
        } else {
            EXPECT_TRUE(log.contains(c.log)) << c.name << ": " << log.text();
        }
    }
}

// As in the value table, reason and id count only when rc is 0, and log only when it is not.
struct AnnexCase {
    const char* name;
    std::string annex;
    int rc;
    PREZ_OP_TYPE reason;
    std::uint32_t id;
    std::string log;
};

TEST(PalDatum, AnnexParserTable) {
    const std::string tail = "," + kHText + ",bob";
    // The id is hex and must lie from 0x40 to 0x7FFFFFF, both ends included. The warning shows it
    // in decimal and as written, so 3f appears as 63/3f. Negative and overlong ids must not wrap
    // into the range. The codes differ from those of the value parser: the id takes -2 and the
    // target HIT -3, so too many fields give -4 and too few give -5.
    const std::vector<AnnexCase> cases = {
        {"round trip", build_PALRmAnnex(POP_ACCEPT, 0x1234, kH, "bob"), 0, POP_ACCEPT, 0x1234, ""},
        {"lowest id", "02,40" + tail, 0, POP_CANCEL, 0x40, ""},
        {"highest id", "05,7ffffff" + tail, 0, POP_REMOVE, 0x7FFFFFF, ""},
        {"id below range", "02,3f" + tail, -2, {}, 0, "illegal UNPUB Annex InviateID: 63/3f"},
        {"id above range", "02,8000000" + tail, -2, {}, 0, "illegal UNPUB Annex InviateID: 134217728/8000000"},
        {"id beyond 64 bits", "02,ffffffffffffffffffff" + tail, -2, {}, 0, "illegal UNPUB Annex InviateID"},
        {"negative id", "02,-41" + tail, -2, {}, 0, "illegal UNPUB Annex InviateID"},
        {"id with junk", "02,41zz" + tail, -2, {}, 0, "illegal UNPUB Annex InviateID"},
        {"reason invite", "01,40" + tail, -1, {}, 0, "illegal UNPUB Annex Reason: 01"},
        {"reason unknown", "00,40" + tail, -1, {}, 0, "illegal UNPUB Annex Reason: 00"},
        {"reason 6", "06,40" + tail, -1, {}, 0, "illegal UNPUB Annex Reason: 06"},
        {"reason left-over", "03q,40" + tail, -1, {}, 0, "extra charactors (pos=2) in UNPUB Annex Reason: 03q"},
        {"bad target", "03,40,XYZ,bob", -3, {}, 0, "illegal UNPUB Target HIT: XYZ"},
        {"five fields", "03,40" + tail + ",more", -4, {}, 0, "too many parameters in Annex: more (4)"},
        {"three fields", "03,40," + kHText, -5, {}, 0, "not enough parameters in Annex: 03,40," + kHText + " (3)"},
    };
    for (const AnnexCase& c : cases) {
        JprLogCapture log;
        PREZ_OP_TYPE reason{};
        std::uint32_t id = 0;
        JipHIT::ConstPtr hit;
        std::string text;
        EXPECT_EQ(c.rc, parse_PALRmAnnex(c.annex, reason, id, hit, text)) << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(c.reason, reason) << c.name;
            EXPECT_EQ(c.id, id) << c.name;
            ASSERT_TRUE(hit) << c.name;
            EXPECT_EQ(*kH, *hit) << c.name;
            EXPECT_EQ("bob", text) << c.name;
        } else {
            EXPECT_TRUE(log.contains(c.log)) << c.name << ": " << log.text();
        }
    }
}

// The fields are machine, location, VIPs, a fourth field left empty here, and the app HITs, with
// semicolons inside a field. Without apps the text ends at the comma before the fourth field. App
// names such as "vnc" are not written, just their HITs in list order. A VIP has its first octet in
// the high byte: 0x0A000002 is 10.0.0.2.
TEST(MidDatum, BuilderForms) {
    const JipHIT::ConstPtr m = hiptest::hit(0x30);
    const JipHIT::ConstPtr a1 = hiptest::hit(0x50), a2 = hiptest::hit(0x60);
    const std::string mt = jgpHitText(m);
    const std::list<JcsApp::Ptr> none;
    const std::list<JcsApp::Ptr> apps{JcsApp::create(a1, "vnc"), JcsApp::create(a2, "proxy")};
    EXPECT_EQ(mt + ",home,10.0.0.2;10.0.0.3,", build_MIDPutValue(m, "home", {0x0A000002u, 0x0A000003u}, none));
    EXPECT_EQ(mt + ",home,,", build_MIDPutValue(m, "home", {}, none));
    EXPECT_EQ(mt + ",home,,," + jgpHitText(a1) + ";" + jgpHitText(a2), build_MIDPutValue(m, "home", {}, apps));
    EXPECT_EQ(mt + ",home,10.0.0.2,," + jgpHitText(a1) + ";" + jgpHitText(a2),
              build_MIDPutValue(m, "home", {0x0A000002u}, apps));
}

// The outputs are checked in failing rows too, because the parser fills them as it goes and leaves
// what it read before the bad part.
struct MidCase {
    const char* name;
    std::string value;
    int rc;
    bool hasMachine;
    std::string location;
    std::vector<std::uint32_t> vips;
    std::size_t apps;
    std::string log;
};

TEST(MidDatum, ParserTable) {
    const std::string mt = jgpHitText(hiptest::hit(0x30));
    const std::string at = jgpHitText(hiptest::hit(0x50));
    const std::vector<MidCase> cases = {
        {"two VIPs", mt + ",home,10.0.0.2;10.0.0.3,", 0, true, "home", {0x0A000002u, 0x0A000003u}, 0, ""},
        {"no VIP", mt + ",home,,", 0, true, "home", {}, 0, ""},
        {"apps", mt + ",home,10.0.0.2,," + at, 0, true, "home", {0x0A000002u}, 1, ""},
        {"bad app id kept going", mt + ",home,10.0.0.2,,zz;" + at, 0, true, "home", {0x0A000002u}, 1,
         "bad ATID string: zz"},
        {"empty pieces", mt + ",home,;10.0.0.2;;10.0.0.3;,,;" + at + ";", 0, true, "home", {0x0A000002u, 0x0A000003u},
         1, ""},
        {"extra fields", mt + ",home,10.0.0.2,,,x,y", 0, true, "home", {0x0A000002u}, 0, ""},
        {"zero VIP", mt + ",home,0.0.0.0,", -2, true, "home", {}, 0, "bad MID VIP: 0.0.0.0"},
        {"not an address", mt + ",home,10.0.0.2;10.0.0.256,", -2, true, "home", {0x0A000002u}, 0,
         "bad MID VIP: 10.0.0.256"},
        {"address with junk", mt + ",home,10.0.0.2x,", -2, true, "home", {}, 0, "bad MID VIP: 10.0.0.2x"},
        {"three parts", mt + ",home,10.0.2,", -2, true, "home", {}, 0, "bad MID VIP: 10.0.2"},
        {"bad machine", "nothex,home,10.0.0.2,", -1, false, "", {}, 0, "illegal MID HIT: nothex"},
        {"two fields", mt + ",home", 0, false, "", {}, 0, "not enough parameters in Value: " + mt + ",home (2)"},
    };
    for (const MidCase& c : cases) {
        JprLogCapture log;
        JipHIT::ConstPtr machine;
        std::string location, f4;
        std::vector<std::uint32_t> vips;
        std::list<JipHIT::ConstPtr> apps;
        EXPECT_EQ(c.rc, parse_MIDPutValue(c.value, machine, location, vips, f4, apps)) << c.name;
        EXPECT_EQ(c.hasMachine, machine != nullptr) << c.name;
        EXPECT_EQ(c.location, location) << c.name;
        EXPECT_EQ(c.vips, vips) << c.name;
        EXPECT_EQ(c.apps, apps.size()) << c.name;
        // The condition is the expected text and not rc, since a row can succeed and still warn,
        // as the bad app id does.
        if (!c.log.empty()) {
            EXPECT_TRUE(log.contains(c.log)) << c.name << ": " << log.text();
        }
    }
}

// A withdrawal carries the full value as its annex, so this parser must accept a text with an apps
// field even though it hands back no apps. The VIP 0xC0A80001 is 192.168.0.1.
TEST(MidDatum, AnnexReadsTheValueGrammar) {
    const JipHIT::ConstPtr m = hiptest::hit(0x30);
    JipHIT::ConstPtr machine;
    std::string location;
    std::vector<std::uint32_t> vips;
    const std::string value = build_MIDPutValue(m, "work", {0xC0A80001u}, {JcsApp::create(hiptest::hit(0x50), "vnc")});
    EXPECT_EQ(0, parse_MIDRmAnnex(value, machine, location, vips));
    ASSERT_TRUE(machine);
    EXPECT_EQ(*m, *machine);
    EXPECT_EQ("work", location);
    EXPECT_EQ(std::vector<std::uint32_t>{0xC0A80001u}, vips);
}

}  // namespace
}  // namespace jelvan
