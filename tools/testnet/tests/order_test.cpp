// The test front end's orders and the meaning of its output lines, and the
// screen sizes that the desktop tests read from xwd and xdpyinfo.
#include <gtest/gtest.h>

#include <string>

#include "QtnOrder.h"
#include "QtnText.h"

using namespace qtn;

namespace {
// The digits are upper-case because hexOf prints upper-case, so text read back can be compared
// with this constant directly. kHitA ends in a lower-case a on purpose: only that one changes when
// it is parsed and printed again.
const std::string kRd = "8081248D5EE910378A606C80870C888C";
const std::string kHitA = "2001001000000000000000000000000a";
const std::string kHitB = "200100100000000000000000000000FF";
}  // namespace

// Every row is parsed on its own. The bad ids each break one rule: kRd with an added 0 has 33
// digits, kHitA.substr(1) has 31, and "0x" in place of the first two digits keeps the length at 32
// but x is no hex digit.
TEST(FrontendOrders, EachOrderAndEachMistakeInIt) {
    struct Case {
        std::string line;
        OrderKind kind;
        const char* why;  // the start of the reason for Bad
    } cases[] = {
        {"attach /d testnet alice pw", OrderKind::Attach, ""},
        {"attach /d testnet alice", OrderKind::Bad, "attach takes"},
        {"logout", OrderKind::Logout, ""},
        {"exit", OrderKind::Exit, ""},
        {"exit now", OrderKind::Bad, "exit takes nothing"},
        {"runapp " + kRd + " " + kHitA, OrderKind::RunApp, ""},
        {"runapp " + kRd + " " + kHitA + " " + kHitB, OrderKind::RunApp, ""},
        {"runapp " + kRd, OrderKind::Bad, "runapp takes"},
        {"runapp " + kRd + " " + kHitA.substr(1), OrderKind::Bad, "not a machine HIT"},
        {"runapp " + kRd + "0 " + kHitA, OrderKind::Bad, "not an app type id"},
        {"runapp 0x" + kRd.substr(2) + " " + kHitA, OrderKind::Bad, "not an app type id"},
        {"runapp " + kRd + " " + kHitA + " " + kHitB.substr(0, 31) + "g", OrderKind::Bad, "not a user HIT"},
        {"acl " + kRd + " " + kHitB + " ask", OrderKind::Acl, ""},
        {"acl " + kRd + " " + kHitB + " 2", OrderKind::Acl, ""},
        {"acl " + kRd + " " + kHitB + " 3", OrderKind::Bad, "not a policy"},
        {"acl " + kRd + " " + kHitB + " allowed", OrderKind::Bad, "not a policy"},
        {"acl " + kRd + " " + kHitB, OrderKind::Bad, "acl takes"},
        {"acl-send", OrderKind::AclSend, ""},
        {"answer allow", OrderKind::Answer, ""},
        {"answer maybe", OrderKind::Bad, "answer takes"},
        {"jobs off", OrderKind::Jobs, ""},
        {"jobs", OrderKind::Bad, "jobs takes"},
        {"buddy invite bob", OrderKind::Buddy, ""},
        {"buddy befriend bob", OrderKind::Bad, "not a buddy operation"},
        {"buddy invite", OrderKind::Bad, "buddy takes"},
        {"", OrderKind::Bad, "empty line"},
        {"   ", OrderKind::Bad, "empty line"},
        {"launch vncviewer", OrderKind::Bad, "unknown order"},
        {"echo", OrderKind::Echo, ""},
        {"echo step 2", OrderKind::Echo, ""},
    };
    for (const Case& c : cases) {
        const Order o = parseOrder(c.line);
        EXPECT_EQ(o.kind, c.kind) << c.line;
        // rfind with position 0 matches at the start only, so a row gives just the opening words
        // of its reason. An empty why matches every reason, so rows for good orders check the kind
        // alone.
        EXPECT_EQ(o.why.rfind(c.why, 0), 0u) << c.line << ": " << o.why;
    }
}

TEST(FrontendOrders, TheFieldsOfEachOrder) {
    Order o = parseOrder("runapp " + kRd + " " + kHitA + " " + kHitB);
    EXPECT_EQ(hexOf(o.app), kRd);
    // Digit pairs become bytes in the order they are written: the leading "80" is byte 0 and the
    // trailing "8C" is byte 15.
    EXPECT_EQ(o.app[0], 0x80);
    EXPECT_EQ(o.app[15], 0x8c);
    EXPECT_EQ(hexOf(o.hit), "2001001000000000000000000000000A");  // lower-case digits read as upper
    EXPECT_TRUE(o.hasUser);
    EXPECT_EQ(o.user[15], 0xff);
    // Without a third id, handleOrder in the front end looks up the machine's owner in the last
    // buddy list, so this flag decides whose HIT the request carries.
    EXPECT_FALSE(parseOrder("runapp " + kRd + " " + kHitA).hasUser);

    // The words and the digits must give the same numbers, as Session::addCell casts the number
    // straight to the policy type it sends.
    const std::pair<const char*, int> policies[] = {{"ask", 0}, {"allow", 1}, {"deny", 2}, {"0", 0}, {"1", 1}, {"2", 2}};
    for (const auto& p : policies) {
        o = parseOrder("acl " + kRd + " " + kHitB + " " + p.first);
        EXPECT_EQ(o.policy, p.second) << p.first;
        EXPECT_EQ(hexOf(o.hit), kHitB);
    }
    // The code is sent as it stands in the answer to a question. 0 is the value on which
    // handleEvent sends no answer, leaving the question open.
    EXPECT_EQ(parseOrder("answer allow").answer, 2u);
    EXPECT_EQ(parseOrder("answer deny").answer, 4u);
    EXPECT_EQ(parseOrder("answer none").answer, 0u);
    EXPECT_FALSE(parseOrder("jobs off").jobsOn);
    EXPECT_TRUE(parseOrder("jobs on").jobsOn);
    const std::pair<const char*, int> ops[] = {{"invite", 1}, {"accept", 2}, {"reject", 3}, {"remove", 4}};
    for (const auto& op : ops) {
        o = parseOrder(std::string("buddy ") + op.first + " bob");
        EXPECT_EQ(o.buddyOp, op.second);
        // The operation's own word is not kept in words, so the name is at index 0, where
        // handleOrder reads it.
        ASSERT_EQ(o.words.size(), 1u);
        EXPECT_EQ(o.words[0], "bob");
    }
    // Runs of spaces separate words like a single one and leave no empty words behind.
    EXPECT_EQ(parseOrder("echo  step   2").words, (std::vector<std::string>{"step", "2"}));
    o = parseOrder("attach /d testnet alice pw");
    // The order matters: handleOrder hands these four to attach by index.
    EXPECT_EQ(o.words, (std::vector<std::string>{"/d", "testnet", "alice", "pw"}));
    // The highest byte comes first: CB, 00, 71, 0C are 203, 0, 113, 12.
    EXPECT_EQ(dottedVip(0xCB00710Cu), "203.0.113.12");
}

TEST(FrontendOutput, TheLastWholeBuddyListAndTheMachinesOfAUser) {
    // Tests read the output file while it is still growing, so a list counts only when as many
    // amigo lines follow as its header promises. Here the first list has 1 of 1, the second 4 of 4
    // and the third 1 of 3, so the second is the last whole one.
    const std::string out =
        "status 8: 203.0.113.12\n"
        "buddy-list 1 aaaa mmmm\n"
        "amigo user u0 4 0.0.0.0 old\n"
        "event 3: x\n"
        "buddy-list 4 " + kHitA + " " + kHitB + "\n"
        "amigo user 11 4 0.0.0.0 bob\n"
        "amigo machine 12 5 203.0.113.13 Lab\n"
        "amigo machine 13 4 203.0.113.14 My Lab\n"
        "amigo user 21 4 0.0.0.0 carol\n"
        "buddy-list 3 cut off\n"
        "amigo user 31 4 0.0.0.0 dave\n";
    HeardBuddyList list;
    ASSERT_TRUE(lastBuddyList(out, list));
    EXPECT_EQ(list.userHit, kHitA);
    EXPECT_EQ(list.machineHit, kHitB);
    ASSERT_EQ(list.amigos.size(), 4u);
    // The name is the rest of the line, spaces included.
    EXPECT_EQ(list.amigos[2].name, "My Lab");
    EXPECT_EQ(list.amigos[2].vip, "203.0.113.14");
    EXPECT_EQ(userHitOf(list, "bob"), "11");
    EXPECT_EQ(machineHitOf(list, "bob", 4), "13");  // the offline one is skipped
    // A status of -1 accepts any, so the first machine listed under bob is found although its
    // status is 5.
    EXPECT_EQ(machineHitOf(list, "bob", -1), "12");
    // Machine lines belong to the user line above them; carol has none, and bob's must not be
    // taken for hers.
    EXPECT_EQ(machineHitOf(list, "carol", -1), "");
    EXPECT_EQ(userHitOf(list, "dave"), "");
    EXPECT_FALSE(lastBuddyList("buddy-list 2 a b\namigo user 1 4 0.0.0.0 x\n", list));
    EXPECT_FALSE(lastBuddyList("buddy-list x a b\n", list));
    // A count of zero is already whole without any amigo line. The list object is reused, so
    // entries of the earlier parse must be gone too.
    EXPECT_TRUE(lastBuddyList("buddy-list 0 a b\n", list));
    EXPECT_TRUE(list.amigos.empty());
}

TEST(FrontendOutput, AccessListsAndJobs) {
    const std::string out = "acl-list 1\nacl a b 1\njob 0xfe000001::launch2go vncviewer 203.0.113.12 -passwordfile "
                            "/tmp/p\nacl-list 2\nacl " + kRd + " " + kHitB + " 0\nacl c d 2\n"
                            "job-end 0xfe000001 0x1\njob 0xfe000002::killnow\njob broken x\n";
    std::vector<HeardAcl> cells;
    ASSERT_TRUE(lastAclList(out, cells));
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0].app, kRd);
    EXPECT_EQ(cells[0].user, kHitB);
    EXPECT_EQ(cells[0].policy, 0);
    EXPECT_EQ(cells[1].policy, 2);
    // The header promises one cell and none follows, so this list is not whole.
    EXPECT_FALSE(lastAclList("acl-list 1\n", cells));

    const std::vector<HeardJob> jobs = jobsHeard(out);
    ASSERT_EQ(jobs.size(), 1u);  // a kill has no program; "broken" no title
    // The id is the title's text before "::", the same text that the front end prints in its
    // job-end line, so a test can match a job to its end.
    EXPECT_EQ(jobs[0].id, "0xfe000001");
    EXPECT_EQ(jobs[0].command, "launch2go");
    EXPECT_EQ(jobs[0].program, "vncviewer");
    EXPECT_EQ(jobs[0].args, (std::vector<std::string>{"203.0.113.12", "-passwordfile", "/tmp/p"}));
}

TEST(ScreenSizes, AnXwdHeaderAndItsFaults) {
    // A dump header: 25 big-endian fields, then the name "x\0".
    auto header = [](std::uint32_t size, std::uint32_t version, std::uint32_t w, std::uint32_t h) {
        std::string b;
        // Width and height are the fifth and sixth fields, at bytes 16 and 20. All other fields
        // after them stay zero.
        const std::uint32_t fields[6] = {size, version, 2, 24, w, h};
        for (int i = 0; i < 25; ++i) {
            const std::uint32_t v = i < 6 ? fields[i] : 0;
            // The highest byte goes first: 800 is 0x320 and becomes 00 00 03 20.
            for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xff);
        }
        // The length is given because a plain "x\0" would end at its zero byte. With it the dump
        // is 25 * 4 + 2 = 102 bytes, the header size that the good rows state.
        return b + std::string("x\0", 2);
    };
    struct Case {
        const char* name;
        std::string dump;
        bool ok;
        std::uint32_t w, h;
    } cases[] = {
        {"a window of 800x600", header(102, 7, 800, 600), true, 800, 600},
        {"wide", header(102, 7, 1280, 1024) + std::string(64, '\xff'), true, 1280, 1024},
        {"version 6", header(102, 6, 800, 600), false, 0, 0},
        {"header larger than the dump", header(4000, 7, 800, 600), false, 0, 0},
        {"header smaller than its fields", header(40, 7, 800, 600), false, 0, 0},
        {"cut in the fields", header(102, 7, 800, 600).substr(0, 60), false, 0, 0},
        {"empty", "", false, 0, 0},
        {"no width", header(102, 7, 0, 600), false, 0, 0},
    };
    // The dump cut to 60 bytes still holds both sizes, yet it must be refused: all 100 bytes of
    // fields have to be there.
    for (const Case& c : cases) {
        std::uint32_t w = 0, h = 0;
        EXPECT_EQ(xwdSize(c.dump, w, h), c.ok) << c.name;
        // What a refused dump leaves in w and h is not checked.
        if (c.ok) {
            EXPECT_EQ(w, c.w) << c.name;
            EXPECT_EQ(h, c.h) << c.name;
        }
    }
    std::uint32_t w = 0, h = 0;
    EXPECT_TRUE(screenSize("screen #0:\n  dimensions:    800x600 pixels (203x152 millimeters)\n", w, h));
    EXPECT_EQ(w, 800u);
    EXPECT_EQ(h, 600u);
    // A width without a height is no size.
    EXPECT_FALSE(screenSize("dimensions: 800x pixels", w, h));
    EXPECT_FALSE(screenSize("no screen", w, h));
}

TEST(ScreenSizes, TheWindowOfATitleAndSize) {
    const std::string tree =
        "xwininfo: Window id: 0x2b3 (the root window) (has no name)\n"
        "  Root window id: 0x2b3 (the root window) (has no name)\n"
        "     2 children:\n"
        "     0x400010 \"VNC authentication - TigerVNC\": (\"vncviewer\" \"Vncviewer\")  410x160+0+0  +0+0\n"
        "     0x400007 \"x0vncserver - TigerVNC\": (\"vncviewer\" \"Vncviewer\")  800x600+0+0  +0+0\n"
        "        0x400008 (has no name): ()  800x600+0+0  +0+0\n"
        "     0x500001 \"TigerVNC 800x600+0\": ()  10x10+0+0  +0+0\n";
    // Title and size must both fit on one line: 0x400010 has the title but is 410x160, and
    // 0x400008 has the size but no name.
    EXPECT_EQ(windowOfSize(tree, "TigerVNC", 800, 600), "0x400007");
    EXPECT_EQ(windowOfSize(tree, "TigerVNC", 410, 160), "0x400010");
    EXPECT_EQ(windowOfSize(tree, "TigerVNC", 1024, 768), "");  // the title's text is no size
    EXPECT_EQ(windowOfSize(tree, "Firefox", 800, 600), "");
    EXPECT_EQ(windowOfSize("", "TigerVNC", 800, 600), "");
    // The line ends inside the title, so there is no size to read and no window is found.
    EXPECT_EQ(windowOfSize("0x1 \"TigerVNC", "TigerVNC", 800, 600), "");
}
