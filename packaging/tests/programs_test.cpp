// Every program of an installation, as a user meets it in a shell without a
// display: this build installed into a scratch prefix (cmake --install), and
// each program that the list of installed files names answers --help and
// --version with exit status 0, the version line naming the commit the
// sources are at and the platform of the build. Not root.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "JprBuildCommit.h"
#include "QtnOs.h"
#include "pkg_test_shell.h"

using namespace qtn;
using pkgtest::kCommandMs;
using pkgtest::oneInstallAtATime;
using pkgtest::trimmed;

namespace {

struct Program {
    const char* name;
    bool helpOnStdout;  // false: the usage goes to standard error, as the program's texts fix it
};

// Every program of the installation. A new one fails the test until it is
// added here (and answers).
const Program kPrograms[] = {
    {"qubrix", true},
    {"qubrix-cli", false},
    {"qubrix-service-config", false},
    {"qubrix-operator", true},
    {"qbxweb-client", true},
    {"qubrix-tap-config", false},
    {"qubrix-dhcpc", true},
    {"qubrix-gui", true},
    {"qubrix-system-setup", true},
    {"qbxapp-proxy-browser", true},
    {"qbxapp-proxy-socks", true},
    {"vncserver", true},
    {"vncviewer", true},
    // udhcpc's hook, run with the event as its argument; a user who finds it
    // may still ask it what it is.
    {"qubrix-dhcpc-script", true},
};

class InstalledPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        work = makeTempDir("/tmp/qbx-programs-XXXXXX");
        ASSERT_FALSE(work.empty());
        prefix = work + "/prefix";
        ASSERT_TRUE(makeDir(work + "/home", 0700));
        const CommandResult r = runCommand(oneInstallAtATime(QBX_BUILD_DIR, {"cmake", "--install", QBX_BUILD_DIR, "--prefix", prefix}), "", pkgtest::kInstallMs);
        ASSERT_EQ(r.status, 0) << r.output;
    }
    void TearDown() override {
        if (!work.empty() && HasFailure()) std::cerr << "kept for a look: " << work << "\n";
        if (!work.empty() && !HasFailure()) removeTree(work);
    }

    // The executable files of the installation by name (links left out:
    // they lead to these).
    std::vector<std::string> installedPrograms() const {
        namespace fs = std::filesystem;
        std::vector<std::string> found;
        std::istringstream list(readTextFile(prefix + "/share/qubrix/installed-files"));
        for (std::string path; std::getline(list, path);) {
            std::error_code ec;
            const fs::file_status st = fs::symlink_status(path, ec);
            if (!ec && fs::is_regular_file(st) && (st.permissions() & fs::perms::owner_exec) != fs::perms::none) {
                found.push_back(path);
            }
        }
        return found;
    }

    // The program with one argument in an empty environment (no DISPLAY);
    // standard error dropped unless merged.
    CommandResult run(const std::string& path, const std::string& arg, bool withStdErr) const {
        return runCommand({"env", "-i", "HOME=" + work + "/home", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                           // Where the service tool keeps its log when root runs it.
                           "QBX_SVC_ROOT=" + work + "/svc", "/bin/sh", "-c",
                           withStdErr ? "exec \"$0\" \"$1\" 2>&1" : "exec \"$0\" \"$1\" 2>/dev/null", path, arg},
                          "", kCommandMs);
    }

    std::string work, prefix;
};

TEST_F(InstalledPrograms, EachAnswersHelpAndVersion) {
    const std::string versionInfo = "v" QBX_PROJECT_VERSION " (" +
                                    jelvan::testsupport::expectedBuildCommit(QBX_SOURCE_DIR) + "-" +
                                    QBX_BUILD_PLATFORM ")";
    std::set<std::string> seen;
    for (const std::string& path : installedPrograms()) {
        const std::string name = std::filesystem::path(path).filename().string();
        const Program* p = nullptr;
        for (const Program& candidate : kPrograms) {
            if (name == candidate.name) p = &candidate;
        }
        if (p == nullptr) {
            ADD_FAILURE() << path << " is installed but not in this test's table";
            continue;
        }
        seen.insert(name);

        CommandResult r = run(path, "--version", false);
        EXPECT_EQ(r.status, 0) << path << " --version: " << r.output;
        EXPECT_EQ(r.output, name + " version " + versionInfo + "\n") << path;

        r = run(path, "--help", true);
        EXPECT_EQ(r.status, 0) << path << " --help: " << r.output;
        EXPECT_NE(r.output.find("sage: "), std::string::npos) << path << " --help: " << r.output;
        EXPECT_NE(r.output.find(name), std::string::npos) << path << " --help: " << r.output;
        r = run(path, "--help", false);
        EXPECT_EQ(trimmed(r.output).empty(), !p->helpOnStdout) << path << " --help, standard output: " << r.output;
    }
    for (const Program& p : kPrograms) {
        if (std::string(p.name) == "qubrix-gui" && !QBX_HAVE_GUI) continue;
        EXPECT_TRUE(seen.count(p.name)) << p.name << " is not installed";
    }
}

}  // namespace
