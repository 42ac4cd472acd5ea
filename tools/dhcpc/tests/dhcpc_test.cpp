// qubrix-dhcpc run as the real program: wrong use and names that are not
// ours are refused before any DHCP client runs, and so is a script that
// others could have changed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "JprBuildTag.h"
#include "JviTestRun.h"

using namespace jelvan::testkit;

// Runs the installed program once per argument list and compares exit status, standard error and
// standard output exactly. Two kinds of refusal are told apart: a wrong number of arguments gives
// the usage text alone, while a single argument that is no accepted name gives a line quoting it
// and then the usage text.
TEST(DhcpcTool, RefusesWrongUse) {
    const std::string usage = std::string("Usage: ") + QBX_DHCPC_TOOL + " TAP_INTERFACE_NAME\n";
    struct Case {
        std::vector<std::string> args;
        // The whole expected standard error, compared for equality, so an extra warning from the
        // program also fails the case.
        std::string err;
    } cases[] = {
        {{}, usage},
        {{"tap1", "tap2"}, usage},
        {{"lo"}, "qubrix-dhcpc: interface name not allowed: \"lo\"\n" + usage},
        {{"tap12"}, "qubrix-dhcpc: interface name not allowed: \"tap12\"\n" + usage},
        {{"eth0"}, "qubrix-dhcpc: interface name not allowed: \"eth0\"\n" + usage},
        {{"../../etc"}, "qubrix-dhcpc: interface name not allowed: \"../../etc\"\n" + usage},
        {{"tap1;id"}, "qubrix-dhcpc: interface name not allowed: \"tap1;id\"\n" + usage},
        {{"-x"}, "qubrix-dhcpc: interface name not allowed: \"-x\"\n" + usage},
        {{"--help", "tap1"}, usage},
    };
    for (const Case& c : cases) {
        // The program path goes first as argv[0], so the empty case runs it with no arguments at
        // all.
        std::vector<std::string> argv = {QBX_DHCPC_TOOL};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult r = runProgram(argv, false);
        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// Alone, --help and --version answer on standard output with 0; no client runs.
TEST(DhcpcTool, HelpAndVersionAnswerWithZero) {
    for (const char* help : {"--help", "-h"}) {
        const RunResult r = runProgram({QBX_DHCPC_TOOL, help}, false);
        EXPECT_EQ(r.status, 0) << r.err;
        // rfind with position 0 matches only at the very start, so this is a prefix test: more
        // help text may follow the usage line.
        EXPECT_EQ(r.out.rfind(std::string("Usage: ") + QBX_DHCPC_TOOL + " TAP_INTERFACE_NAME\n", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    const RunResult r = runProgram({QBX_DHCPC_TOOL, "--version"}, false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("qubrix-dhcpc version ") + jelvan::jprBuildVersionInfo() + "\n");
    EXPECT_EQ(r.err, "");
}

// Works on copies of the program and its script in a directory of the test's own, so the script
// beside the built program keeps its mode. The same name, tap1, is used for both runs, so only the
// state of the script differs: first writable by everyone, then absent.
TEST(DhcpcTool, RefusesAScriptOthersCanChange) {
    OpenDir dir;
    const std::string tool = dir.put(QBX_DHCPC_TOOL, "qubrix-dhcpc");
    ASSERT_FALSE(tool.empty());
    const std::string script = dir.put(std::filesystem::path(QBX_DHCPC_TOOL).parent_path() / "qubrix-dhcpc-script",
                                       "qubrix-dhcpc-script");
    ASSERT_FALSE(script.empty());
    // Mode 0777 sets the write bits of group and others, which is what the first run must refuse.
    ASSERT_EQ(::chmod(script.c_str(), 0777), 0);
    const RunResult r = runProgram({tool, "tap1"}, false);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("must be a regular file that only its owner, root, can change"), std::string::npos) << r.err;
    // With the script gone the second run must fail on the missing file, and name its full path,
    // instead of going on without it.
    std::filesystem::remove(script);
    const RunResult none = runProgram({tool, "tap1"}, false);
    EXPECT_EQ(none.status, 255);
    EXPECT_NE(none.err.find("cannot use " + script), std::string::npos) << none.err;
}
