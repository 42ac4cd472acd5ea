// The boot-time service as the front ends see it: the install/uninstall
// decision against real record and unit files, the run of the tool (stand-in
// tools that record what they got), and the unit that the tool writes,
// judged by systemd's own verifier.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "JprCrypto.h"
#include "JprSkip.h"
#include "JprTestDir.h"
#include "JuiService.h"
#include "JzfDefUser.h"

using namespace jelvan;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::readFile;

namespace {

// googletest calls this SetUp before the first test of the program, so OpenSSL is set up once for
// all and no test has to do it.
class SvcCryptoEnv : public ::testing::Environment {
public:
    void SetUp() override { JprCrypto::setupOpenSSL(); }
};
// The initializer does the work: it runs before main, early enough for RUN_ALL_TESTS to see the
// environment. googletest takes ownership of the object, so nothing here deletes it.
const auto* const kSvcEnv = ::testing::AddGlobalTestEnvironment(new SvcCryptoEnv);

// The temporary stream closes at the end of its statement, so the script is complete and no longer
// open for writing when a test runs it; Linux refuses to execute a file that is still open for
// writing. A failed ASSERT leaves only this helper, not the calling test.
void writeScript(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

TEST(JuiUtilsSvc, ChooseFollowsTheTable) {
    struct Case {
        bool enable;
        bool installedAndMatching;
        JuiUtils::QbxSvcOpType expected;
    } cases[] = {{true, true, JuiUtils::kSvcNothing},
                 {true, false, JuiUtils::kSvcInstall},
                 {false, true, JuiUtils::kSvcUninstall},
                 {false, false, JuiUtils::kSvcNothing}};
    // Two flags give four rows, so the table is complete: an operation is chosen only where the
    // wish and the state on disk differ.
    for (const Case& c : cases) {
        EXPECT_EQ(JuiUtils::chooseQbxSvcOp(c.enable, c.installedAndMatching), c.expected)
            << c.enable << c.installedAndMatching;
    }
}

// The whole decision from the files: a record of alice at MyComputer in
// qubrix-default, the unit present or not.
TEST(JuiUtilsSvc, DecideReadsTheRecordAndTheUnit) {
    const std::string dir = JprTestDir::fresh("decide");
    const std::string rec = dir + "/.qubrix-autouser";
    const std::string unit = dir + "/qubrix.service";
    const std::string fifo = dir + "/fifo.service";
    ASSERT_EQ(JzfDefUser::create("/n", "qubrix-default", "MyComputer", "alice", "pw")->save2File(rec), 0);
    std::ofstream(unit) << "[Unit]\n";
    // A named pipe exists under its path but is not a regular file, so a bare existence check
    // would take it for an installed unit and answer kSvcNothing where kSvcInstall is expected.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    struct Case {
        const char* name;
        bool enable;
        std::string recPath;
        std::string unitPath;
        std::string location;
        JuiUtils::QbxSvcOpType expected;
    } cases[] = {
        {"on for this login", true, rec, unit, "MyComputer", JuiUtils::kSvcNothing},
        {"on for another location", true, rec, unit, "mycomputer", JuiUtils::kSvcInstall},
        {"no unit", true, rec, dir + "/none", "MyComputer", JuiUtils::kSvcInstall},
        {"a named pipe is no unit", true, rec, fifo, "MyComputer", JuiUtils::kSvcInstall},
        {"no record", true, dir + "/none", unit, "MyComputer", JuiUtils::kSvcInstall},
        {"off: ours", false, rec, unit, "MyComputer", JuiUtils::kSvcUninstall},
        {"off: another login's", false, rec, unit, "Office", JuiUtils::kSvcNothing},
        {"off: no record", false, dir + "/none", unit, "MyComputer", JuiUtils::kSvcNothing},
        {"off: no unit", false, rec, dir + "/none", "MyComputer", JuiUtils::kSvcNothing},
    };
    // The login and host stay fixed while the location varies. "mycomputer" against the recorded
    // "MyComputer" must give an install, so the comparison is case-sensitive. With enable off, a
    // record of another location gives kSvcNothing: one login must not remove the service of
    // another.
    for (const Case& c : cases) {
        EXPECT_EQ(JuiUtils::decideQbxSvcOp(c.enable, c.recPath, c.unitPath, "alice", c.location, "qubrix-default"),
                  c.expected)
            << c.name;
    }
}

// A stand-in tool writes its arguments, its standard input and whether it
// saw a password variable, then ends as STUB_END says.
class ToolRun : public ::testing::Test {
protected:
    // The stub's cat reads until end of file, so the caller must close its end of the input or the
    // run never ends. The password variable is set in this process, where a child would inherit it
    // by default; an "env:password" line in the record therefore shows that it was not removed for
    // the tool.
    void SetUp() override {
        dir = JprTestDir::fresh("exec");
        tool = dir + "/qubrix-service-config";
        out = dir + "/out";
        writeScript(tool, "out=" + out +
                              "\nfor a in \"$0\" \"$@\"; do echo \"arg:$a\"; done > $out\n"
                              "cat | sed 's/^/in:/' >> $out\n"
                              "env | grep -q '^QUBRIX_DEFUSER_PWD=' && echo env:password >> $out\n"
                              "case \"$STUB_END\" in kill) kill -9 $$ ;; *) exit \"$STUB_END\" ;; esac\n");
        ::setenv("QUBRIX_DEFUSER_PWD", "from-the-gui", 1);
    }
    // The environment belongs to the whole process, not to the fixture, so both variables would
    // otherwise reach later tests. STUB_END is set in a test body but cleared here, which also
    // covers a test that ends early.
    void TearDown() override {
        ::unsetenv("QUBRIX_DEFUSER_PWD");
        ::unsetenv("STUB_END");
    }
    std::string dir, tool, out;
};

// The results keep the endings apart: 2 for a successful install, 1 for a successful uninstall, 0
// for nothing to do, -2 for a non-zero exit status and -1 for death by a signal. The blanks and
// the "&" must arrive within single arguments, which shows that no shell splits them. An uninstall
// passes neither login nor password.
TEST_F(ToolRun, ResultsAndWhatTheToolGets) {
    struct Case {
        const char* name;
        JuiUtils::QbxSvcOpType op;
        const char* end;
        int expected;
        std::string recorded;  // empty: the tool must not have run
    } cases[] = {
        {"install", JuiUtils::kSvcInstall, "0", 2,
         "arg:" + tool + "\narg:install\narg:alice b&c\narg:My Computer\nin:p@ss w=rd\n"},
        {"uninstall", JuiUtils::kSvcUninstall, "0", 1, "arg:" + tool + "\narg:uninstall\n"},
        {"tool fails", JuiUtils::kSvcInstall, "255", -2,
         "arg:" + tool + "\narg:install\narg:alice b&c\narg:My Computer\nin:p@ss w=rd\n"},
        {"tool killed", JuiUtils::kSvcUninstall, "kill", -1, "arg:" + tool + "\narg:uninstall\n"},
        {"nothing to do", JuiUtils::kSvcNothing, "0", 0, ""},
    };
    // The old record is removed before each run; otherwise the "nothing to do" row would read what
    // "tool killed" left behind.
    for (const Case& c : cases) {
        ::unlink(out.c_str());
        ::setenv("STUB_END", c.end, 1);
        EXPECT_EQ(JuiUtils::exec_QbxSvcCfgAt(tool, c.op, "alice b&c", "p@ss w=rd", "My Computer"), c.expected)
            << c.name;
        // The password only on standard input: never an argument, never the variable.
        EXPECT_EQ(readFile(out), c.recorded) << c.name;
    }
}

// The first entry is the bare file name, not the path. The stub still records its full path as $0,
// because the kernel hands a "#!" script to its interpreter by path.
TEST_F(ToolRun, ArgumentListStartsWithTheProgramName) {
    EXPECT_EQ(JuiUtils::qbxSvcCfgArgs("/opt/q/qubrix-service-config", JuiUtils::kSvcInstall, "bob", "Home"),
              (std::vector<std::string>{"qubrix-service-config", "install", "bob", "Home"}));
    EXPECT_EQ(JuiUtils::qbxSvcCfgArgs("/opt/q/qubrix-service-config", JuiUtils::kSvcUninstall, "bob", "Home"),
              (std::vector<std::string>{"qubrix-service-config", "uninstall"}));
}

// Both a missing file and one without execute permission, which a plain ofstream does not give,
// yield -3. That keeps "never started" distinct from -2, where the tool ran and failed.
TEST_F(ToolRun, AMissingOrUnrunnableToolIsNotRun) {
    EXPECT_EQ(JuiUtils::exec_QbxSvcCfgAt(dir + "/absent", JuiUtils::kSvcInstall, "a", "p", "l"), -3);
    const std::string plain = dir + "/plain";
    std::ofstream(plain) << "not a program\n";
    EXPECT_EQ(JuiUtils::exec_QbxSvcCfgAt(plain, JuiUtils::kSvcUninstall, "a", "p", "l"), -3);
}

// A tool that never reads its input and exits at once must not take the
// caller down with SIGPIPE, whatever the password's length.
TEST_F(ToolRun, AToolThatIgnoresItsInputIsStillJudgedByItsStatus) {
    writeScript(tool, "exit 3\n");
    // A Linux pipe holds 64 KiB by default, so 200000 bytes cannot all wait in its buffer, and the
    // write has to cope with a reader that is gone. The result must still come from exit status 3,
    // hence -2.
    EXPECT_EQ(JuiUtils::exec_QbxSvcCfgAt(tool, JuiUtils::kSvcInstall, "a", std::string(200000, 'x'), "l"), -2);
}

// Returns the raw status of std::system, which is 0 only when the verifier exits with 0. Its
// output goes to a log beside the unit for the failure message. The path is put in single quotes,
// so it must not contain one.
int verify(const std::string& unitPath) {
    const std::string cmd = "/usr/bin/systemd-analyze verify '" + unitPath + "' > '" + unitPath + ".log' 2>&1";
    return std::system(cmd.c_str());
}

TEST(JuiUtilsUnit, TheUnitPassesSystemdsVerifier) {
    JPR_SKIP_UNLESS_INSTALLED("/usr/bin/systemd-analyze", "systemd");
    const std::string dir = JprTestDir::fresh("unit");
    // The verifier checks that the program in ExecStart exists and is executable, so a stub must
    // be in place before the unit is judged.
    writeScript(dir + "/qubrix-cli", "exit 0\n");
    const std::string text = JuiUtils::makeQbxSvcUnitText(dir);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find("Type=oneshot\n"), std::string::npos);
    EXPECT_NE(text.find("ExecStart=" + dir + "/qubrix-cli start\n"), std::string::npos);
    EXPECT_EQ(text.find("QUBRIX_DEFUSER_PWD"), std::string::npos);
    const std::string unit = dir + "/qubrix.service";
    std::ofstream(unit) << text;
    EXPECT_EQ(verify(unit), 0) << readFile(unit + ".log");

    // The verifier does judge: the same unit naming a program that is not there fails.
    const std::string other = JprTestDir::fresh("unit");
    const std::string broken = other + "/qubrix.service";
    std::ofstream(broken) << JuiUtils::makeQbxSvcUnitText(other);
    EXPECT_NE(verify(broken), 0);
}

// These characters have a meaning of their own in a unit file: a blank separates arguments, "%"
// starts a specifier, "$" a variable, quotes and backslashes change the parsing, and a newline
// ends the setting. Refusal is an empty text; the last check makes sure that an ordinary directory
// is not refused as well.
TEST(JuiUtilsUnit, ProgramDirectoriesThatAUnitWouldMisreadAreRefused) {
    for (const char* dir : {"", "relative/dir", "/opt/with space", "/opt/per%cent", "/opt/dollar$x", "/opt/q\"t",
                            "/opt/back\\slash", "/opt/new\nline", "/opt/../etc"}) {
        EXPECT_EQ(JuiUtils::makeQbxSvcUnitText(dir), "") << dir;
    }
    EXPECT_NE(JuiUtils::makeQbxSvcUnitText("/usr/lib/qubrix"), "");
}

// The root directory stands for the file system, so the test never touches the machine's own
// units. The name in proc/1/comm ends with a newline, yet the message must show 'tini' without it.
// Install and uninstall both answer -1.
TEST(JuiUtilsUnit, NoSystemdMeansNothingIsWritten) {
    const std::string root = JprTestDir::fresh("nosysd");
    ASSERT_EQ(std::system(("mkdir -p '" + root + "/proc/1' '" + root + "/etc/systemd/system'").c_str()), 0);
    std::ofstream(root + "/proc/1/comm") << "tini\n";
    JuiUtils::SvcPlace place{root, "/usr/lib/qubrix"};
    std::ostringstream err;
    EXPECT_EQ(JuiUtils::installQbxSvc(err, place), -1);
    EXPECT_NE(err.str().find("systemd is not running on this machine (PID 1 is 'tini')"), std::string::npos)
        << err.str();
    EXPECT_FALSE(JuiUtils::isQbxSvcInstalled(place.unitPath()));
    std::ostringstream err2;
    EXPECT_EQ(JuiUtils::uninstallQbxSvc(err2, place), -1);
}

}  // namespace
