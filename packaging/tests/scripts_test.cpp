// scripts/install.sh and scripts/uninstall.sh on what a user may get wrong:
// their refusals, an uninstall that removes only what its list names under
// the prefix, whatever the list says, and one that never pulls the files
// from under a program of the installation that still runs.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "JprWaitFor.h"
#include "QtnOs.h"
#include "pkg_test_shell.h"

using namespace qtn;
using pkgtest::kCommandMs;
using pkgtest::sh;
using pkgtest::trimmed;

namespace {

// QBX_SOURCE_DIR is a string literal pasted in front of the path, so the tests run the scripts of
// the source tree and need no installed copy.
const std::string kInstall = QBX_SOURCE_DIR "/scripts/install.sh";
const std::string kUninstall = QBX_SOURCE_DIR "/scripts/uninstall.sh";

// Gives each test its own scratch directory. The prefixes the tests pass to the scripts lie inside
// it, so an uninstall here acts on a made-up tree.
class InstallScripts : public ::testing::Test {
protected:
    void SetUp() override {
        work = makeTempDir("/tmp/qbx-scripts-XXXXXX");
        ASSERT_FALSE(work.empty());
    }
    void TearDown() override {
        // TearDown also runs when the ASSERT in SetUp failed, and work is then empty: there is no
        // tree to remove.
        if (!work.empty()) removeTree(work);
    }
    std::string work;
};

TEST_F(InstallScripts, InstallRefusesWhatItCannotDoRight) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // A negative status means that any non-zero exit will do; only its sign is looked at, so
        // the -2 below is not an expected value.
        int status;
        const char* says;
    };
    const std::string prefix = work + "/prefix";
    const std::vector<Case> cases = {
        {"unknown option", {"--destdir", prefix}, 2, "usage: bash scripts/install.sh"},
        {"relative prefix", {"--prefix", "usr/local"}, 2, "the prefix must be an absolute path"},
        {"prefix without value", {"--prefix"}, -2, "--prefix needs a directory"},
        {"no build there", {"--prefix", prefix, "--build-dir", work + "/nobuild"}, 1, "no build in"},
    };
    // The cases share one prefix. A case that created it would make the later ones fail too, so
    // the first failure reported is the one to look at.
    for (const Case& c : cases) {
        std::vector<std::string> argv = {"bash", kInstall};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const CommandResult r = runCommand(argv, "", kCommandMs);
        if (c.status >= 0) {
            EXPECT_EQ(r.status, c.status) << c.name << ": " << r.output;
        } else {
            EXPECT_NE(r.status, 0) << c.name << ": " << r.output;
        }
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.name << ": " << r.output;
        EXPECT_NE(sh("test -e " + prefix).status, 0) << c.name << " made the prefix";
    }
    // Anyone but root: the helpers would not be root's.
    std::vector<std::string> argv = {"bash", kInstall, "--prefix", prefix, "--build-dir", QBX_BUILD_DIR};
    // A test run as root has to give that up first, or the script would not refuse. Any other user
    // runs it directly. The build directory is the real one, so the refusal is about the user and
    // not about a missing build.
    if (::geteuid() == 0) argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    const CommandResult r = runCommand(argv, "", kCommandMs);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("run as root"), std::string::npos) << r.output;
    EXPECT_NE(sh("test -e " + prefix).status, 0);
}

// The installation is laid out by hand instead of by install.sh, so that its lists can hold
// entries a real install would not write. Such entries must not make the uninstall fail: it still
// has to exit with 0.
TEST_F(InstallScripts, UninstallRemovesOnlyListedFilesUnderThePrefix) {
    const std::string prefix = work + "/prefix", outside = work + "/outside";
    ASSERT_EQ(sh("mkdir -p " + prefix + "/share/qubrix " + prefix + "/lib/qubrix " + prefix +
                 "/etc/qubrix/networks/mynet " + outside)
                  .status,
              0);
    // "unlisted" lies in the prefix but on no list, and midcfg.xml lies inside a directory that is
    // listed. Both have to survive, as has the file outside.
    for (const std::string& f : {prefix + "/lib/qubrix/qubrix", prefix + "/lib/qubrix/unlisted", outside + "/keep",
                                 prefix + "/etc/qubrix/networks/mynet/midcfg.xml"}) {
        ASSERT_TRUE(writeTextFile(f, "x\n", 0644)) << f;
    }
    ASSERT_EQ(sh("ln -s ../lib/qubrix/qubrix " + prefix + "/lib/qubrix/link").status, 0);
    // A list that names what it must not reach: a path outside, one that
    // climbs out of the prefix, a directory, a missing file.
    const std::string list = prefix + "/lib/qubrix/qubrix\n" + prefix + "/lib/qubrix/link\n" + outside + "/keep\n" +
                              prefix + "/../outside/keep\n" + prefix + "/etc/qubrix/networks\n" + prefix +
                              "/lib/qubrix/gone\n" + prefix + "/share/qubrix/installed-files\n";
    // The list ends with its own name, so it goes with the files it names. The second uninstall
    // below depends on that.
    ASSERT_TRUE(writeTextFile(prefix + "/share/qubrix/installed-files", list, 0644));
    // networks still holds mynet and has to stay, while share has to go although it is listed
    // before its own subdirectory. The expected tree has no share at all, so installed-dirs must
    // be gone too, which neither list names.
    ASSERT_TRUE(writeTextFile(prefix + "/share/qubrix/installed-dirs",
                              prefix + "/etc/qubrix/networks\n" + prefix + "/share\n" + prefix + "/share/qubrix\n",
                              0644));

    CommandResult r = runCommand({"bash", kUninstall, "--prefix", prefix}, "", kCommandMs);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("skipping " + outside + "/keep"), std::string::npos) << r.output;
    // Comparing the whole tree catches a file removed too many as well as one left behind. It also
    // covers the path that climbs out through "..", for which no message is checked.
    r = sh("cd " + work + " && find . | sort");
    EXPECT_EQ(r.output,
              ".\n./outside\n./outside/keep\n./prefix\n./prefix/etc\n./prefix/etc/qubrix\n"
              "./prefix/etc/qubrix/networks\n./prefix/etc/qubrix/networks/mynet\n"
              "./prefix/etc/qubrix/networks/mynet/midcfg.xml\n./prefix/lib\n./prefix/lib/qubrix\n"
              "./prefix/lib/qubrix/unlisted\n");

    // Nothing installed there: said, and nothing removed.
    r = runCommand({"bash", kUninstall, "--prefix", prefix}, "", kCommandMs);
    // The prefix still exists and holds files at this point, so a directory that is merely there
    // must not pass for an installation.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("no qubrix installation under " + prefix), std::string::npos) << r.output;
}

// A daemon of the installation still running: refused with its name and
// pid, nothing removed; --stop ends it first, then the files go.
TEST_F(InstallScripts, UninstallRefusesWhileAProgramOfThePrefixRuns) {
    // The daemon must be a copy: with a link to /bin/sleep, /proc would name a program outside the
    // prefix.
    const std::string prefix = work + "/prefix", daemon = prefix + "/lib/qubrix/qubrix";
    ASSERT_EQ(sh("mkdir -p " + prefix + "/share/qubrix " + prefix + "/lib/qubrix " + prefix + "/bin").status, 0);
    // Any long-running program will do as the daemon.
    ASSERT_TRUE(copyExecutable("/bin/sleep", daemon));
    ASSERT_EQ(sh("ln -s ../lib/qubrix/qubrix " + prefix + "/bin/qubrix").status, 0);
    ASSERT_TRUE(writeTextFile(prefix + "/share/qubrix/installed-files",
                              daemon + "\n" + prefix + "/bin/qubrix\n" + prefix + "/share/qubrix/installed-files\n",
                              0644));
    // Started through the link on PATH, as a user would.
    Started d = startProgram({prefix + "/bin/qubrix", "600"}, Placement{});
    ASSERT_GT(d.pid, 0);
    // The kernel resolves this link to the file really executed, not to the bin/qubrix link the
    // program was started through.
    const std::string exeLink = "/proc/" + std::to_string(d.pid) + "/exe";
    // readlink() adds no terminating null, hence the string built from its length; a failure gives
    // -1 and counts as not running. The daemon's path goes through readlink -f because /proc shows
    // a path without links.
    auto runsTheDaemon = [&] {
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(exeLink.c_str(), buf, sizeof buf - 1);
        return n > 0 && std::string(buf, static_cast<std::size_t>(n)) == trimmed(sh("readlink -f " + daemon).output);
    };
    // Until the child has executed the daemon, its exe link names another program and the
    // uninstall could miss it. The wait also ends when the child dies, so that the ASSERT fails at
    // once instead of after the full time.
    jelvan::testsupport::waitWithinMs([&] { return runsTheDaemon() || !isRunning(d.pid); }, kCommandMs);
    ASSERT_TRUE(runsTheDaemon());

    CommandResult r = runCommand({"bash", kUninstall, "--prefix", prefix}, "", kCommandMs);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("programs of " + prefix + " are running: qubrix (pid " + std::to_string(d.pid) + ")"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("--stop"), std::string::npos) << r.output;
    EXPECT_TRUE(isRunning(d.pid));
    EXPECT_TRUE(isExecutableFile(daemon));
    // test -L looks at the link itself, not at what it points to.
    EXPECT_EQ(sh("test -L " + prefix + "/bin/qubrix").status, 0);

    r = runCommand({"bash", kUninstall, "--prefix", prefix, "--stop"}, "", kCommandMs);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("stopping qubrix (pid " + std::to_string(d.pid) + ")"), std::string::npos) << r.output;
    int status = 0;
    EXPECT_FALSE(isRunning(d.pid, &status));
    // Status 1 means that both tests were false, so both files are gone. The link needs -L: once
    // the daemon is removed, -e would be false for a dangling link that was left behind.
    EXPECT_EQ(sh("test -e " + daemon + " || test -L " + prefix + "/bin/qubrix").status, 1) << "files left";
    // Keeps the ten-minute sleep from outliving a failed test. The checks since the first
    // uninstall are EXPECTs, not ASSERTs, so that control gets here.
    if (isRunning(d.pid)) stopProcess(d.pid, kCommandMs);
}

}  // namespace
