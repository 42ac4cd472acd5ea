// qubrix-tap-config run as the real program: the options it refuses before
// it touches any interface, with their messages and exit codes. As root each
// run gets a /run of its own (the tool makes /var/run/qubrix).
#include <gtest/gtest.h>

#include "JprBuildTag.h"
#include "JviTestRun.h"

using namespace jelvan::testkit;

namespace {

// The first two lines of the usage text. Refusals are searched for it anywhere in standard error,
// because an error line may come first; help must begin with it.
const std::string kUsageStart = "usage: qubrix-tap-config OPTIONS\nqubrix tap interface configuration utility:\n";

// Puts the tool's path ahead of the case's options and runs it as a separate process. Only a run
// as root is wrapped with withPrivateRun; for any other user argv goes through unchanged.
RunResult tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QBX_TAP_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(::geteuid() == 0 ? withPrivateRun("", argv) : argv, true);
}

}  // namespace

// The cases follow the order of the tool's checks. "../mem" has 6 characters against the limit of
// 4, so its length is reported and not its slashes; "tap" fits but is refused as a name. "tap9"
// passes both name checks, so this case needs a place where no TAP is called that.
TEST(TapConfigTool, RefusalsBeforeAnyInterface) {
    struct Case {
        std::vector<std::string> args;
        std::string message;  // the first line of standard error
        bool usage;           // the usage text follows
    } cases[] = {
        {{}, "usage: qubrix-tap-config OPTIONS", true},
        {{"--interface", "tap1", "--bogus"}, "qubrix-tap-config: unrecognized option '--bogus'", true},
        {{"--interface", "tap1", "--mtu"}, "qubrix-tap-config: option '--mtu' requires an argument", true},
        {{"--mac", "0a:1b:2c:3d:4e:5f"}, "qubrix-tap-config: must have  --interface or --tap-flags", false},
        {{"--interface", "tap12"}, "qubrix-tap-config: interface name too long: \"tap12\", max length: 4", false},
        {{"--interface", "../mem", "--tap-flags", "1"},
         "qubrix-tap-config: interface name too long: \"../mem\", max length: 4", false},
        {{"--interface", "mem", "--tap-flags", "1"}, "qubrix-tap-config: interface name not allowed: \"mem\"", false},
        {{"--interface", "lo", "--mtu", "1400"}, "qubrix-tap-config: interface name not allowed: \"lo\"", false},
        {{"--interface", "en9", "--mtu", "1400"}, "qubrix-tap-config: interface name not allowed: \"en9\"", false},
        {{"--interface", "tap", "--tap-flags", "1"}, "qubrix-tap-config: interface name not allowed: \"tap\"", false},
        {{"--interface", "tap9", "--mtu", "1400"}, "qubrix-tap-config: not a TAP interface: \"tap9\"", false},
    };
    for (const Case& c : cases) {
        const RunResult r = tool(c.args);
        // back() on an empty vector is undefined, so the run without arguments gets a label of its
        // own.
        const std::string what = c.args.empty() ? std::string("(none)") : c.args.back();
        EXPECT_EQ(r.status, 2) << what << "\n" << r.err;
        // With no newline in the output, find gives npos and substr takes the whole text, so a
        // message without a line end is still compared.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.message) << what;
        // Comparing two truth values also fails a case that prints the usage text where only the
        // message belongs.
        EXPECT_EQ(r.err.find(kUsageStart) != std::string::npos, c.usage) << what << "\n" << r.err;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.fd, -1) << what;
    }
}

// Asked for, help and the version are no usage error: exit 0, before any
// other option is acted on.
TEST(TapConfigTool, HelpAndVersionAnswerWithZero) {
    // The first element names its type because the bare braces after it give the loop nothing to
    // deduce one from.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"--interface", "tap1", "--help"}}) {
        const RunResult r = tool(args);
        EXPECT_EQ(r.status, 0) << args.back() << "\n" << r.err;
        // rfind from position 0 can match only at the very start, so a warning printed ahead of
        // the help fails here.
        EXPECT_EQ(r.err.rfind(kUsageStart, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.fd, -1);
    }
    // The version goes to standard output, while help goes to standard error.
    const RunResult r = tool({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("qubrix-tap-config version ") + jelvan::jprBuildVersionInfo() + "\n");
    EXPECT_EQ(r.err, "");
}

TEST(TapConfigTool, UsageTextWhole) {
    const RunResult r = tool({"--help"});
    EXPECT_EQ(r.status, 0);
    // Compared byte for byte, tabs and column padding included, so a change to any option's help
    // line has to be made here too.
    EXPECT_EQ(r.err,
              "usage: qubrix-tap-config OPTIONS\nqubrix tap interface configuration utility:\n\nOptions:\n"
              "\t--interface  NETWORK_INTERFACE_NAME, tap0\n"
              "\t--tap-flags  TUNSETIFF_FLAGS,        0x0002 for IFF_TAP,\n"
              "\t                                     allocates new tun/tap interface\n"
              "\t--mac        ETHERNET_MAC_ADDRESS,   aa:bb:cc:dd:ee:ff\n"
              "\t--ip         IPv4_ADDRESS,           192.168.1.1\n"
              "\t--netmask    BITS,                   16\n"
              "\t--mtu        BYTES,                  1500\n"
              "\t--link-state                         0 or 1 to set link up or down\n"
              "\t--help                               print this help message\n");
}
