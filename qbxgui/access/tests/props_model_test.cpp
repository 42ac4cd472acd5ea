// The properties dialog without a window: the texts of its three tabs, the
// AutoStart check box's start, and Apply's run of the service tool with its
// log line and error text; and the split of the access-control text file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JgdAclText.h"
#include "JgdPropsModel.h"
#include "JprLogCapture.h"

using namespace jelvan;
using jelvan::testsupport::JprLogCapture;

namespace {

// Baseline input whose recorded default login (the def fields) equals the current one and whose
// service is installed; tests start from it and change single fields. The space in the password
// shows that it travels as one string.
JgdPropsInput login() {
    JgdPropsInput in;
    in.serviceInstalled = true;
    in.defUser = "alice", in.defLocation = "desk", in.defDomain = "qubrix.example";
    in.fingerprint = "20010010000000000000000000000001";
    in.machineId = "20010010000000000000000000000002";
    in.vip = "203.0.113.7";
    in.user = "alice", in.password = "s3cret pass", in.location = "desk", in.domain = "qubrix.example";
    return in;
}

// The host name is joined as location, user, domain: "desk", "alice" and "qubrix.example" give
// "desk.alice.qubrix.example". The version and build texts pass through unchanged.
TEST(PropsModel, TextsOfTheTabs) {
    const JgdPropsTexts t = jgdPropsTexts(login(), "1.2.3", "build 42");
    EXPECT_EQ(t.version, "1.2.3");
    EXPECT_EQ(t.build, "build 42");
    EXPECT_EQ(t.hostName, "desk.alice.qubrix.example");
    EXPECT_EQ(t.vip, "203.0.113.7");
    EXPECT_EQ(t.fingerprint, "20010010000000000000000000000001");
    EXPECT_EQ(t.machineId, "20010010000000000000000000000002");
    EXPECT_EQ(t.accountId, "alice");
    EXPECT_EQ(t.enabled, "Yes");
    EXPECT_EQ(t.autoUser + "|" + t.autoLocation + "|" + t.autoDomain, "alice|desk|qubrix.example");
    EXPECT_EQ(t.curUser + "|" + t.curLocation + "|" + t.curDomain, "alice|desk|qubrix.example");
    EXPECT_TRUE(t.autoStartChecked);
}

// The box starts checked when the service is installed and the recorded user and domain both equal
// the current ones. The comparison is case-sensitive and ignores the location, so "laptop" against
// "desk" still checks it, while "Alice" against "alice" does not.
TEST(PropsModel, AutoStartBoxStartsCheckedOnlyForThisUserAndDomain) {
    struct Case {
        const char* name;
        bool installed;
        std::string defUser, defLocation, defDomain;
        bool checked;
        const char* enabled;
    };
    const Case cases[] = {
        {"installed for this login", true, "alice", "desk", "qubrix.example", true, "Yes"},
        {"another location counts as this login", true, "alice", "laptop", "qubrix.example", true, "Yes"},
        {"another user", true, "bob", "desk", "qubrix.example", false, "Yes"},
        {"user differs in case", true, "Alice", "desk", "qubrix.example", false, "Yes"},
        {"another domain", true, "alice", "desk", "other.example", false, "Yes"},
        {"record but no service", false, "alice", "desk", "qubrix.example", false, "No"},
        {"no record", true, "", "", "", false, "Yes"},
        {"nothing", false, "", "", "", false, "No"},
    };
    for (const Case& c : cases) {
        JgdPropsInput in = login();
        in.serviceInstalled = c.installed;
        in.defUser = c.defUser, in.defLocation = c.defLocation, in.defDomain = c.defDomain;
        const JgdPropsTexts t = jgdPropsTexts(in, "v", "b");
        EXPECT_EQ(t.autoStartChecked, c.checked) << c.name;
        EXPECT_EQ(jgdAutoStartForLogin(in), c.checked) << c.name;
        // "Yes" or "No" follows serviceInstalled alone: with "bob" recorded the text is "Yes"
        // although the box is unchecked.
        EXPECT_EQ(t.enabled, c.enabled) << c.name;
        // The recorded login is shown as it stands, even when it belongs to another user or no
        // service is installed.
        EXPECT_EQ(t.autoUser, c.defUser) << c.name;
        EXPECT_EQ(t.autoLocation, c.defLocation) << c.name;
    }
}

// The runner's result passes through Apply unchanged and also picks the logged word: 2 is
// "installed", 1 "uninstalled", 0 "skipped", and the negative codes tried here "aborted". An error
// text appears for the negative codes alone, with "enabling" or "disabling" taken from the box,
// not from the code.
TEST(PropsModel, ApplyRunsTheToolForTheCurrentLoginAndReportsFailures) {
    struct Case {
        bool checked;
        int result;
        const char* word;
        std::string error;
    };
    const Case cases[] = {
        {true, 2, "installed", ""},
        {false, 1, "uninstalled", ""},
        {false, 0, "skipped", ""},
        {true, 0, "skipped", ""},
        {true, -2, "aborted", "Error enabling AutoStart-Service (-2)"},
        {false, -1, "aborted", "Error disabling AutoStart-Service (-1)"},
        {true, -3, "aborted", "Error enabling AutoStart-Service (-3)"},
    };
    for (const Case& c : cases) {
        struct Call {
            bool enable;
            std::string user, password, location, domain;
        };
        std::vector<Call> calls;
        // Stands in for the service tool: it records its arguments and returns the result of the
        // case. It captures locals by reference, so it must not outlive this loop pass.
        const JgdSvcRunner run = [&](bool e, const std::string& u, const std::string& p, const std::string& l,
                                     const std::string& d) {
            calls.push_back({e, u, p, l, d});
            return c.result;
        };
        JgdPropsInput in = login();
        // The location now differs from the recorded "desk", so the check of the call below proves
        // that the current login is handed over, not the recorded one.
        in.location = "laptop";  // the tool's own decision compares the location too
        JprLogCapture log;
        // A leftover text must be cleared on success: the cases with result 2, 1 or 0 expect an
        // empty string here.
        std::string error = "stale";
        EXPECT_EQ(jgdApplyAutoStart(c.checked, in, run, error), c.result);
        // Stops the test unless there was exactly one call, since calls[0] is read next.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].enable, c.checked);
        EXPECT_EQ(calls[0].user + "|" + calls[0].password + "|" + calls[0].location + "|" + calls[0].domain,
                  "alice|s3cret pass|laptop|qubrix.example");
        EXPECT_EQ(error, c.error);
        // The log names the login as user, location, domain, unlike the host name of the tabs,
        // which puts the location first: here "alice.laptop.qubrix.example".
        const std::string line = std::string("AutoStart-Service is ") + c.word + ". (checked=" +
                                 (c.checked ? "1" : "0") + ", with alice.laptop.qubrix.example)";
        EXPECT_TRUE(log.contains(line)) << line << "\n" << log.text();
        // Searching for the part before the space also catches a password that was logged only in
        // part.
        EXPECT_FALSE(log.contains("s3cret")) << "the password never reaches the log";
    }
}

// An empty runner is reported as result -3 with the matching error text, just as when a runner
// itself returns -3. A code without a word of its own, such as 7, reads "unknown".
TEST(PropsModel, WithoutARunnerNothingStartsAndTheBoxSaysSo) {
    std::string error;
    EXPECT_EQ(jgdApplyAutoStart(true, login(), JgdSvcRunner(), error), -3);
    EXPECT_EQ(error, "Error enabling AutoStart-Service (-3)");
    EXPECT_STREQ(jgdAutoStartWord(7), "unknown");
}

// The head ends at the first tab; the other two fields start after the first and after the last
// tab. With a single tab they are equal, and without one the whole line is the head. So "a\tb\tc"
// gives "a", "b\tc" and "c".
TEST(AclText, LinesSplitAtTheFirstAndLastTab) {
    struct Case {
        std::string line, head, afterFirst, afterLast;
    };
    // The last case passes explicit lengths because a plain literal would end at the zero byte:
    // five bytes go in, and the head keeps three, zero byte included.
    const Case cases[] = {
        {"", "", "", ""},
        {"no tab", "no tab", "", ""},
        {"a\tb", "a", "b", "b"},
        {"a\tb\tc", "a", "b\tc", "c"},
        {"\t", "", "", ""},
        {"a\t\t", "a", "\t", ""},
        {"\tx", "", "x", "x"},
        {std::string("a\0b\tc", 5), std::string("a\0b", 3), "c", "c"},
    };
    for (const Case& c : cases) {
        const JgdAclTextLine l = jgdSplitAclTextLine(c.line);
        EXPECT_EQ(l.head, c.head) << c.line;
        EXPECT_EQ(l.afterFirstTab, c.afterFirst) << c.line;
        EXPECT_EQ(l.afterLastTab, c.afterLast) << c.line;
    }
}

}  // namespace
