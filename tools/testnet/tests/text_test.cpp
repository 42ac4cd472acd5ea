// What the test network reads in qubrix-cli's lines of a log-in.
#include <gtest/gtest.h>

#include "QtnText.h"

using namespace qtn;

TEST(CliLines, EachLineOfALogInIsAStep) {
    struct Case {
        const char* line;
        CliStep step;
        // Empty for None and for the progress steps. Otherwise it is the line without its
        // upper-case prefix and trailing carriage return: "CRITICAL ERROR: x" gives "x", while
        // "Error: cannot start ..." keeps its mixed-case word.
        const char* text;
    } cases[] = {
        {"Enter password for alice.testnet: ", CliStep::None, ""},
        {"logging in Qubrix as 'alice.testnet' at Location 'MyComputer' ...\r", CliStep::None, ""},
        {"[20%] joining the network ...\r", CliStep::Joining, ""},
        {"[40%] network joined; logging in ...", CliStep::Joined, ""},
        {"[60%] logged in; opening the virtual network interface ...", CliStep::LoggedIn, ""},
        {"[80%] pairing with buddies ...", CliStep::Pairing, ""},
        {"[80%] pairing with buddies ... (203.0.113.12)", CliStep::Pairing, ""},
        {"NOTICE: 203.0.113.12\r", CliStep::Online, "203.0.113.12"},
        {"NOTICE: 203.0.113.12, 203.0.113.200", CliStep::Online, "203.0.113.12, 203.0.113.200"},
        {"NOTICE: 203.0.113.256", CliStep::Notice, "203.0.113.256"},
        {"NOTICE: 203.0.113", CliStep::Notice, "203.0.113"},
        {"NOTICE: 203.0.113.12,203.0.113.1", CliStep::Notice, "203.0.113.12,203.0.113.1"},
        {"203.0.113.12", CliStep::None, ""},
        {"NOTICE: Welcome\r", CliStep::Notice, "Welcome"},
        {"ERROR: cannot open the virtual network interface (-3); see the log", CliStep::NoInterface,
         "cannot open the virtual network interface (-3); see the log"},
        {"WARNING: Cannot Sign In:", CliStep::Reply, "Cannot Sign In:"},
        {"ERROR: Timeout waiting for connecting to network", CliStep::Reply,
         "Timeout waiting for connecting to network"},
        {"CRITICAL ERROR: x", CliStep::Reply, "x"},
        {"timeout error", CliStep::Reply, "timeout error"},
        {"Error: cannot start qubrix process (-2)", CliStep::Reply, "Error: cannot start qubrix process (-2)"},
        {"Wrong Username or Password for user", CliStep::None, ""},
    };
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it; the printed
    // line tells which row it was.
    for (const Case& c : cases) {
        const CliLine l = classifyCliLine(c.line);
        EXPECT_EQ(l.step, c.step) << c.line;
        EXPECT_EQ(l.text, c.text) << c.line;
    }
}

// Only the "time=" of a reply line counts: the summary's "time 1001ms" has no equals sign, and the
// rtt line's figures must not be taken for replies either.
TEST(PingOutput, TheTimesOfTheRepliesInOrder) {
    const std::string out =
        "PING 203.0.113.13 (203.0.113.13) 56(84) bytes of data.\n"
        "64 bytes from 203.0.113.13: icmp_seq=1 ttl=64 time=12.3 ms\n"
        "64 bytes from 203.0.113.13: icmp_seq=2 ttl=64 time=0.871 ms\n"
        "\n--- 203.0.113.13 ping statistics ---\n"
        "2 packets transmitted, 2 received, 0% packet loss, time 1001ms\n"
        "rtt min/avg/max/mdev = 0.871/6.585/12.300/5.714 ms\n";
    EXPECT_EQ(pingTimesMs(out), (std::vector<double>{12.3, 0.871}));
    // Total loss gives an empty vector, not a zero time.
    EXPECT_TRUE(pingTimesMs("2 packets transmitted, 0 received, 100% packet loss, time 1001ms").empty());
}

TEST(BuddyListText, TheListIsReadUserByUserWithTheirMachines) {
    // The column of "+---" tells the level: after 4 characters it is a user, after 10 a machine of
    // the user above. The "|" under bob only draws the branch on to the next user and takes up one
    // of those columns.
    const std::string out =
        "My Buddy List:\n"
        "    +--- bob \n"
        "    |     +--- Home Office [203.0.113.131]\n"
        "    +--- carol (waiting)\n"
        "    +--- dave (offline)\n"
        "    +--- alice [ME]\n"
        "          +--- MyComputer [203.0.113.130]\n"
        "\n";
    std::vector<ListedBuddy> users;
    ASSERT_TRUE(readBuddyList(out, users));
    // Fatal on a mismatch, because the indexes below would otherwise run past the end of the
    // vector.
    ASSERT_EQ(users.size(), 4u);
    EXPECT_EQ(users[0].name, "bob");
    EXPECT_EQ(users[0].status, "");
    EXPECT_FALSE(users[0].me);
    ASSERT_EQ(users[0].machines.size(), 1u);
    // A machine's name may hold spaces; it ends before the bracketed address.
    EXPECT_EQ(users[0].machines[0].first, "Home Office");
    EXPECT_EQ(users[0].machines[0].second, "203.0.113.131");
    // The status keeps its parentheses, so callers of listsBuddy pass "(waiting)" and not
    // "waiting".
    EXPECT_EQ(users[1].status, "(waiting)");
    EXPECT_TRUE(users[1].machines.empty());
    EXPECT_EQ(users[2].status, "(offline)");
    // "[ME]" sets the flag and leaves the status empty.
    EXPECT_TRUE(users[3].me);
    EXPECT_EQ(users[3].status, "");
    ASSERT_EQ(users[3].machines.size(), 1u);
    EXPECT_EQ(users[3].machines[0].second, "203.0.113.130");
    ASSERT_NE(findListed(users, "carol"), nullptr);
    EXPECT_EQ(findListed(users, "carol")->status, "(waiting)");
    EXPECT_EQ(findListed(users, "erin"), nullptr);
    EXPECT_TRUE(listsBuddy(users, "bob", "", "203.0.113.131"));
    EXPECT_FALSE(listsBuddy(users, "bob", "", "203.0.113.130"));
    EXPECT_FALSE(listsBuddy(users, "bob", ""));  // listed with a machine
    EXPECT_TRUE(listsBuddy(users, "carol", "(waiting)"));
    EXPECT_FALSE(listsBuddy(users, "carol", "(pending)"));
    EXPECT_FALSE(listsBuddy(users, "alice", ""));  // the own user is no buddy
    EXPECT_FALSE(listsOnlyMe(users));
    // An empty list, and outputs that are no list.
    ASSERT_TRUE(readBuddyList("My Buddy List:\n\n", users));
    // The vector still held four users from the call before, so a read replaces its contents and
    // does not append.
    EXPECT_TRUE(users.empty());
    // Being alone needs the own entry: a list with nobody in it does not qualify.
    EXPECT_FALSE(listsOnlyMe(users));
    ASSERT_TRUE(readBuddyList("My Buddy List:\n    +--- alice [ME]\n\n", users));
    EXPECT_TRUE(listsOnlyMe(users));
    // In turn: no list heading, a machine with no user above it, a machine without its bracketed
    // address, and a line that is no branch at all.
    for (const char* bad : {"timeout error\n", "My Buddy List:\n          +--- orphan [203.0.113.1]\n",
                            "My Buddy List:\n    +--- bob \n    |     +--- Home\n", "My Buddy List:\nhello\n"}) {
        EXPECT_FALSE(readBuddyList(bad, users)) << bad;
    }
}

TEST(NodeStats, TheLastWholeStatsLineOfTheLog) {
    const std::string head = "2026-12-14 10:00:00.000001 NOTICE PIF Facade stats saves=1 refused=0 loads=2\n";
    // 18446744073709551615 is 2^64 - 1, the largest value a field can hold; the row "past 64 bits"
    // is one more and is refused.
    const std::string last =
        "2026-12-14 10:00:01.000001 NOTICE PIF Facade stats saves=12 refused=1 loads=7 packets-in=30 "
        "bytes-in=18446744073709551615\n";
    struct Case {
        const char* name;
        std::string log;
        // Empty means nothing usable. One bad field discards its whole line, as in "saves=12
        // loads=7x", where the good saves=12 is not reported either.
        NodeStats expected;
    } cases[] = {
        {"no line", "2026-12-14 NOTICE serving\n", {}},
        {"the last one wins", head + "other\n" + last,
         {{"saves", 12}, {"refused", 1}, {"loads", 7}, {"packets-in", 30}, {"bytes-in", UINT64_MAX}}},
        {"a line still being written", head + "2026-12-14 NOTICE PIF Facade stats saves=3 loa", {}},
        {"past 64 bits", "x stats saves=18446744073709551616\n", {}},
        {"not a number", "x stats saves=12 loads=7x\n", {}},
        {"no name", "x stats saves=1 =7\n", {}},
        {"no value", "x stats saves=1 loads=\n", {}},
        {"no pair", "x stats saves=1 loads\n", {}},
        {"negative", "x stats saves=-1\n", {}},
        {"one field", "x stats saves=0\n", {{"saves", 0}}},
        {"as the node logs it", "2026-Dec-14 14:18:23.833766[110]stats saves=25 pushes-dropped=0\n",
         {{"saves", 25}, {"pushes-dropped", 0}}},
    };
    // The unfinished line gives an empty result although a whole line with saves=1 stands before
    // it: older figures are not passed off as the latest.
    for (const Case& c : cases) EXPECT_EQ(lastNodeStats(c.log), c.expected) << c.name;
    EXPECT_EQ(countOf(head + last, kNodeStatsMark), 2u);
}

// -1 stands for no usable value, whether the field is absent, has another form or has too many
// digits.
TEST(NodeStats, FieldsOfProcStatus) {
    const std::string status = "Name:\tqubrix-operato\nVmHWM:\t   20480 kB\nVmRSS:\t   18000 kB\nThreads:\t4\n";
    EXPECT_EQ(statusFieldKb(status, "VmRSS"), 18000);
    EXPECT_EQ(statusFieldKb(status, "VmHWM"), 20480);
    EXPECT_EQ(statusFieldKb(status, "VmSwap"), -1);
    EXPECT_EQ(statusFieldKb(status, "Threads"), -1) << "not a kB field";
    EXPECT_EQ(statusFieldKb("VmRSS:\t kB\n", "VmRSS"), -1);
    // These 19 digits would still fit a signed 64-bit number, so it is the length that is refused,
    // not an overflow.
    EXPECT_EQ(statusFieldKb("VmRSS:\t1234567890123456789 kB\n", "VmRSS"), -1) << "too long";
    // The last line lacks a newline here and is still read, unlike an unfinished stats line.
    EXPECT_EQ(statusFieldKb("XVmRSS:\t12 kB\nVmRSS:\t5 kB", "VmRSS"), 5) << "whole field names only";
    EXPECT_EQ(statusFieldKb("", "VmRSS"), -1);
}
