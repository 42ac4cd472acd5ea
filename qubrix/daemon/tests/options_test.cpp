/*
 * Checks how the daemon's command line and environment settings become values, without starting a
 * daemon. The parsers are called directly, and tables of cases pair an input with its expected
 * result. Command lines go through the local parse helper, which builds the argv that
 * parseDaemonOptions reads. The decimal settings share expectSettingCases, which also checks that
 * a refused text leaves the caller's value alone. The tests share no state, so their order does
 * not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QbxDaemonOptions.h"

using namespace qubrix;

namespace {
QbxDaemonOptions parse(std::vector<std::string> args) {
    // The program name goes in before any pointer is taken: inserting later could move the strings
    // and leave argv dangling. The closing null is not counted in argc, so {"-p", "1024"} gives an
    // argc of 3 and four entries.
    args.insert(args.begin(), "qubrix");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return parseDaemonOptions(static_cast<int>(args.size()), argv.data());
}
}  // namespace

// A number that parses but lies below 1024 ends with -2, while text that is no port at all, or one
// past 65535, ends with -3: "0" gives -2, "-1" gives -3. Options are judged from left to right, so
// the first failure or --help decides, and leftover arguments count only if nothing earlier ended
// the parse.
TEST(DaemonOptions, ExitStatusesAndMessages) {
    struct Case {
        std::vector<std::string> args;
        bool exitNow;
        int status;
        std::string error;
    } cases[] = {
        {{}, false, 0, ""},
        {{"-p", "1024"}, false, 0, ""},
        {{"--sbusport", "65535"}, false, 0, ""},
        {{"-p", "1023"}, true, -2, "Error: bad port number (<1024): 1023\n"},
        {{"-p", "0"}, true, -2, "Error: bad port number (<1024): 0\n"},
        {{"-p", "65536"}, true, -3, "Error: bad port #: 65536\n"},
        {{"-p", "-1"}, true, -3, "Error: bad port #: -1\n"},
        {{"-p", "77x"}, true, -3, "Error: bad port #: 77x\n"},
        {{"-p", " 7777"}, true, -3, "Error: bad port #:  7777\n"},
        {{"-p", "+7777"}, true, -3, "Error: bad port #: +7777\n"},
        {{"-p", "0x1f90"}, true, -3, "Error: bad port #: 0x1f90\n"},
        {{"-p", ""}, true, -3, "Error: bad port #: \n"},
        {{"-x"}, true, -1, "unknown parameter: -x\n"},
        {{"--bogus"}, true, -1, "unknown parameter: --bogus\n"},
        {{"extra"}, true, -1, "unknown arguments: 1\n"},
        {{"-d", "a", "b"}, true, -1, "unknown arguments: 2\n"},
        {{"-v"}, true, 0, ""},
        {{"-x", "-v"}, true, -1, "unknown parameter: -x\n"},  // the earlier option fails first
        {{"-h"}, true, 0, ""},
        {{"-d", "--help", "extra"}, true, 0, ""},
        {{"-x", "--help"}, true, -1, "unknown parameter: -x\n"},
        {{"-p"}, true, -1, "unknown parameter: -p\n"},           // missing argument
    };
    for (const Case& c : cases) {
        const QbxDaemonOptions o = parse(c.args);
        // The arguments name the failing row, since EXPECT lets the loop run on through the later
        // ones.
        std::string label;
        for (const auto& a : c.args) label += a + " ";
        EXPECT_EQ(o.exitNow, c.exitNow) << label;
        EXPECT_EQ(o.exitStatus, c.status) << label;
        EXPECT_EQ(o.errorText, c.error) << label;
    }
}

TEST(DaemonOptions, SettingsInTheOrderGiven) {
    // The later of -q and -d wins; -d gives the same level as no option at all.
    EXPECT_EQ(parse({"-q", "-d"}).logLevel, 500);
    EXPECT_EQ(parse({"-d", "-q"}).logLevel, 300);
    EXPECT_EQ(parse({}).logLevel, 500);
    EXPECT_EQ(parse({}).busPort, 7777);
    EXPECT_EQ(parse({"-p", "1025", "-g", "-f"}).busPort, 1025);
    EXPECT_TRUE(parse({"--tostdout"}).toStdErr);
    EXPECT_TRUE(parse({"--version"}).showVersion);
    EXPECT_TRUE(parse({"--help"}).showHelp);
    EXPECT_FALSE(parse({"--help"}).showVersion);
    EXPECT_FALSE(parse({"--foreground"}).exitNow);
}

// The last argument of parseListenEnv, 4242 here, plays the process's own pid. A well-formed pid
// of another process means no sockets (0), not an error; -1 is for a setting that is half present,
// malformed or out of range.
TEST(DaemonOptions, HandedDownSockets) {
    struct Case {
        const char* pid;
        const char* fds;
        int count;
    } cases[] = {
        {nullptr, nullptr, 0},      // started by hand
        {"4242", "1", 1},           // for us
        {"4242", "0", 0},
        {"4242", "2", 2},
        {"4243", "1", 0},           // meant for another process (our parent, say)
        {"4242", nullptr, -1},
        {nullptr, "1", -1},
        {"", "1", -1},
        {"4242", "", -1},
        {"-4242", "1", -1},
        {"0", "1", -1},
        {"4242", "-1", -1},
        {"4242", "1x", -1},
        {" 4242", "1", -1},
        {"4242", "1000000000", -1},  // ten digits
        {"4242", "70000", -1},       // past any descriptor table
    };
    for (const Case& c : cases) {
        // The null texts are replaced because a null char pointer must not be streamed.
        EXPECT_EQ(parseListenEnv(c.pid, c.fds, 4242), c.count)
            << (c.pid ? c.pid : "(none)") << " / " << (c.fds ? c.fds : "(none)");
    }
}

TEST(DaemonOptions, FrontendUsersSetting) {
    EXPECT_EQ(splitUserList(""), std::vector<std::string>{});
    EXPECT_EQ(splitUserList("alice"), std::vector<std::string>{"alice"});
    EXPECT_EQ(splitUserList("alice,1001 bob"), (std::vector<std::string>{"alice", "1001", "bob"}));
    // Commas, blanks and tabs all separate, and runs of them yield no empty names.
    EXPECT_EQ(splitUserList(" ,alice,,\tbob , "), (std::vector<std::string>{"alice", "bob"}));
}

// A decimal setting of the daemon's environment: a text, whether it is
// taken and the value it gives; an untaken text leaves the caller's value.
struct SettingCase {
    const char* text;
    bool ok;
    unsigned value;
};

template <std::size_t N>
void expectSettingCases(bool (*parse)(const std::string&, unsigned&), const SettingCase (&cases)[N]) {
    for (const SettingCase& c : cases) {
        // 77 is a marker outside the expected values, so a parser that writes before it refuses is
        // caught. The value column of a refused row is ignored.
        unsigned value = 77;
        EXPECT_EQ(parse(c.text, value), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(value, c.ok ? c.value : 77u) << "'" << c.text << "'";
    }
}

// Empty text is taken as 0, though a written "0" is refused; otherwise 1000 to 300000 is accepted.
// 4294968296 is 2^32 + 1000, which would pass as 1000 if it wrapped in 32 bits.
TEST(DaemonOptions, PresenceRenewSetting) {
    const SettingCase cases[] = {
        {"", true, 0},          {"1000", true, 1000},  {"2500", true, 2500}, {"300000", true, 300000},
        {"999", false, 0},      {"300001", false, 0},  {"0", false, 0},      {"-5000", false, 0},
        {"5000 ", false, 0},    {"5e3", false, 0},     {"4294968296", false, 0}, {"0000001000", false, 0},
    };
    expectSettingCases(parsePresenceRenewMs, cases);
}

// The range here is 1000 to 40000. 4294975296 is 2^32 + 8000, again a value that would look valid
// after wrapping.
TEST(DaemonOptions, JoiningLimitSetting) {
    const SettingCase cases[] = {
        {"", true, 0},       {"1000", true, 1000}, {"8000", true, 8000}, {"40000", true, 40000},
        {"999", false, 0},   {"40001", false, 0},  {"0", false, 0},      {"-8000", false, 0},
        {" 8000", false, 0}, {"8s", false, 0},     {"4294975296", false, 0},
    };
    expectSettingCases(parseJoiningLimitMs, cases);
}

// Unlike the two settings above, empty text gives a nonzero-range default, kDefaultKeptLogFiles,
// and the smallest accepted number is 1.
TEST(DaemonOptions, KeptLogFilesSetting) {
    const SettingCase cases[] = {
        {"", true, kDefaultKeptLogFiles}, {"1", true, 1},     {"3", true, 3},      {"10000", true, 10000},
        {"0", false, 0},                  {"10001", false, 0}, {"-1", false, 0},    {" 3", false, 0},
        {"3x", false, 0},                 {"0x10", false, 0},  {"999999", false, 0},
    };
    expectSettingCases(parseKeptLogFiles, cases);
}
