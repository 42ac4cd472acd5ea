// The tool's command table and texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "QscText.h"

using namespace qbxsvc;

namespace {

// Checks the pure functions that turn a command word into its rule and build the tool's messages,
// with no process started and no root needed. The command tests read the table through ruleOf and
// countAllowed, the text tests pin exact strings, and the field and network tests use the
// convention that an empty result means no problem.
TEST(QscText, CommandCountsFollowTheTable) {
    struct Case {
        const char* name;
        // Counts the command word itself, as runCommand passes words.size(): install with a user
        // and a location is 3.
        int count;
        bool allowed;
        // This flag makes runCommand demand root or the admin group. It is true for checkpass,
        // which writes nothing but tests a guess against the stored password.
        bool changes;
    } cases[] = {
        {"install", 1, true, true},     {"install", 3, true, true},     {"install", 4, false, true},
        {"uninstall", 1, true, true},   {"uninstall", 2, false, true},  {"status", 2, true, false},
        {"status", 3, false, false},    {"set-user", 1, false, true},   {"set-user", 3, true, true},
        {"reset-user", 2, false, true}, {"show-user", 2, true, false},  {"checkpass", 2, true, true},
        {"checkpass", 3, false, true},
    };
    for (const Case& c : cases) {
        const CommandRule rule = ruleOf(c.name);
        // Without this, a misspelt name could still satisfy the rows that expect a refused count.
        EXPECT_NE(rule.command, Command::Unknown) << c.name;
        EXPECT_EQ(countAllowed(rule, c.count), c.allowed) << c.name << " " << c.count;
        EXPECT_EQ(rule.changesSystem, c.changes) << c.name;
    }
    // The lookup is exact: case matters and a trailing space is not trimmed.
    for (const char* name : {"", "Install", "start", "install "}) EXPECT_EQ(ruleOf(name).command, Command::Unknown);
}

TEST(QscText, UsageHasItsLinesAndEndsWithTwoEmptyOnes) {
    const std::string u = usageText();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(u.rfind("usage: qubrix-service-config COMMAND [ARGS]\n", 0), 0u);
    EXPECT_EQ(std::count(u.begin(), u.end(), '\n'), 24);
    EXPECT_EQ(u.substr(u.size() - 2), "\n\n");
    EXPECT_NE(u.find("  * checkpass          : list saved system-default user configuration file,\n"),
              std::string::npos);
}

TEST(QscText, Messages) {
    EXPECT_EQ(wrongCountText(2), "\nError: Wrong number of arguments: 2\n\nSee 'qubrix-service-config --help' for usage.\n\n");
    EXPECT_EQ(unknownCommandText("frob"), "Error: unknown command : frob\n\nSee 'qubrix-service-config --help' for usage.\n\n");
    // The path must appear in both commands, and chown comes first because on Linux it can clear
    // the set-uid bit.
    EXPECT_EQ(insufficientPrivilegeText("/x/t"),
              "Error: Insufficient Privilege.\n\nPlease run:\n\tsudo sh -c 'chown 0:0 /x/t && chmod u+s /x/t'\n\n");
    EXPECT_EQ(statusText(true), "Qubrix Service is configured to be 'on' at computer boot time.\n");
    EXPECT_EQ(statusText(false), "Qubrix Service is configured to be 'off' at computer boot time.\n");
    // Four different values make swapped arguments show up.
    EXPECT_EQ(showUserText("d", "l", "u", "/p"),
              "System-Default User Configuration:\n\tNetwork: d\n\tLocation: l\n\tUsername: u\n\t(from file at '/p')\n");
}

TEST(QscText, FieldsThatCannotBeAUserOrLocation) {
    struct Case {
        // A std::string keeps the embedded NUL given its length of 5; a plain literal would end at
        // "nul" and look valid.
        std::string text;
        bool ok;
    } cases[] = {{"alice", true},
                 {"Ünïcödé name", true},
                 {std::string(kMaxFieldBytes, 'a'), true},
                 {std::string(kMaxFieldBytes + 1, 'a'), false},
                 {"", false},
                 {"two\nlines", false},
                 {"tab\there", false},
                 {std::string("nul\0x", 5), false},
                 {"del\x7f", false}};
    for (const Case& c : cases) EXPECT_EQ(fieldProblem("user name", c.text).empty(), c.ok) << c.text.size();
}

// The network comes from the caller's environment into a record that root
// writes and the boot-time log-in follows into the networks' directory.
TEST(QscText, TheNetworkIsTheNamedOneAndAPlainName) {
    // An unset QUBRIX_NETWORK also arrives here as an empty string, so both cases take the
    // default.
    EXPECT_EQ(networkOf("", "qubrix-default"), "qubrix-default");
    EXPECT_EQ(networkOf("mynet", "qubrix-default"), "mynet");
    // The names "." and ".." use only permitted characters, yet must fail because they are
    // directory references. Accented letters fail here although a user name may hold them.
    struct Case {
        std::string network;
        bool ok;
    } cases[] = {{"mynet", true},
                 {"lab.example-2_x", true},
                 {"qubrix-default", true},
                 {std::string(kMaxFieldBytes, 'n'), true},
                 {std::string(kMaxFieldBytes + 1, 'n'), false},
                 {"", false},
                 {".", false},
                 {"..", false},
                 {"../etc", false},
                 {"a/b", false},
                 {"/etc", false},
                 {"my net", false},
                 {"n\nx", false},
                 {"caf\xC3\xA9", false}};
    for (const Case& c : cases) EXPECT_EQ(networkProblem(c.network).empty(), c.ok) << c.network;
    // The closing newline matters, since setUser joins the field and network problems without a
    // separator.
    EXPECT_EQ(networkProblem("../etc"),
              "Error: the network (QUBRIX_NETWORK) '../etc' is not a plain name (letters, digits, '.', '-' and '_').\n");
}

}  // namespace
