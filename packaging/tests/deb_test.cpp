// The Debian package built by CPack from the install rules: what it holds
// (root's files, the set-uid helpers, /usr paths in the unit and the
// networks link, its scripts and dependencies), unpacked into a scratch root
// from which the operator's program runs (the install test has systemd check
// the unit). Needs dpkg-deb and cpack (skipped without); not root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JprTestScale.h"
#include "QtnOs.h"
#include "pkg_test_shell.h"

using jelvan::testsupport::scaledMs;
using namespace qtn;
using pkgtest::hasProgram;
using pkgtest::sh;
using pkgtest::trimmed;

namespace {

const int kPackMs = scaledMs(300000);
const int kCommandMs = scaledMs(60000);

class DebPackage : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"cpack", "dpkg-deb", "dpkg-shlibdeps"}) {
            if (!hasProgram(p)) {
                GTEST_SKIP() << p << " is not installed (packages cmake, dpkg, dpkg-dev)";
            }
        }
        work = makeTempDir("/tmp/qbx-deb-XXXXXX");
        ASSERT_FALSE(work.empty());
    }
    void TearDown() override {
        if (work.empty()) return;
        if (HasFailure()) {
            std::cerr << "kept for a look: " << work << "\n";
        } else {
            removeTree(work);
        }
    }
    std::string work;
};

TEST_F(DebPackage, HoldsTheInstallationAndRunsFromAScratchRoot) {
    CommandResult r = runCommand({"cpack", "-G", "DEB", "--config", QBX_BUILD_DIR "/CPackConfig.cmake", "-B", work},
                                 "", kPackMs);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string deb = trimmed(sh("ls " + work + "/qubrix_*.deb").output);
    ASSERT_NE(deb.find("qubrix_"), std::string::npos) << r.output;

    // Owners and modes as the archive holds them, for what must be exact.
    const std::string listing = runCommand({"dpkg-deb", "-c", deb}, "", kCommandMs).output;
    struct Held {
        const char* mode;
        const char* path;
    };
    const Held held[] = {
        {"-rwsr-xr-x root/root", "./usr/lib/qubrix/qubrix-tap-config "},
        {"-rwsr-xr-x root/root", "./usr/lib/qubrix/qubrix-dhcpc "},
        {"-rwxr-xr-x root/root", "./usr/lib/qubrix/qubrix-dhcpc-script "},
        {"-rwxr-xr-x root/root", "./usr/lib/qubrix/qubrix "},
        {"-rwxr-xr-x root/root", "./usr/lib/qubrix/qubrix-cli "},
        {"-rwxr-xr-x root/root", "./usr/lib/qubrix/qubrix-operator "},
        {"-rwxr-xr-x root/root", "./usr/lib/qubrix/qubrix-gui "},
        {"-rwxr-xr-x root/root", "./usr/lib/qubrix/qubrix-system-setup "},
        {"lrwxrwxrwx root/root", "./usr/bin/qubrix-operator -> ../lib/qubrix/qubrix-operator"},
        {"lrwxrwxrwx root/root", "./usr/bin/qubrix-cli -> ../lib/qubrix/qubrix-cli"},
        {"lrwxrwxrwx root/root", "./usr/bin/qubrix-gui -> ../lib/qubrix/qubrix-gui"},
        {"lrwxrwxrwx root/root", "./usr/lib/qubrix/networks -> /etc/qubrix/networks"},
        {"lrwxrwxrwx root/root", "./usr/lib/qubrix/user.js.tmpl -> ../../share/qubrix/user.js.tmpl"},
        {"-rw-r--r-- root/root", "./usr/share/qubrix/user.js.tmpl "},
        {"-rw-r--r-- root/root", "./usr/lib/systemd/system/qubrix-operator@.service "},
        {"drwxr-xr-x root/root", "./etc/qubrix/networks/"},
    };
    for (const Held& h : held) {
        bool found = false;
        for (std::size_t at = 0, nl; (nl = listing.find('\n', at)) != std::string::npos; at = nl + 1) {
            const std::string line = listing.substr(at, nl - at) + " ";
            if (line.find(std::string(" ") + h.path) == std::string::npos) continue;
            found = true;
            EXPECT_EQ(line.rfind(h.mode, 0), 0u) << line;
        }
        EXPECT_TRUE(found) << h.path << " is not in the package:\n" << listing;
    }
    // Nothing of a staged or local install: no list for uninstall.sh.
    EXPECT_EQ(listing.find("installed-files"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("/usr/local"), std::string::npos) << listing;

    const std::string info = runCommand({"dpkg-deb", "-I", deb}, "", kCommandMs).output;
    for (const char* want : {"Package: qubrix", "udhcpc", "libssl3", "libsqlite3-0", " postinst", " prerm", " postrm"}) {
        EXPECT_NE(info.find(want), std::string::npos) << want << " in\n" << info;
    }
    ASSERT_EQ(runCommand({"dpkg-deb", "-e", deb, work + "/control"}, "", kCommandMs).status, 0);
    for (const char* script : {"postinst", "prerm", "postrm"}) {
        r = runCommand({"sh", "-n", work + "/control/" + script}, "", kCommandMs);
        EXPECT_EQ(r.status, 0) << script << ": " << r.output;
    }
    EXPECT_NE(readTextFile(work + "/control/postinst").find("/usr/lib/qubrix/qubrix-system-setup"),
              std::string::npos);

    // Unpacked into a scratch root, the programs run from there.
    const std::string root = work + "/root";
    ASSERT_EQ(runCommand({"dpkg-deb", "-x", deb, root}, "", kPackMs).status, 0);
    r = runCommand({root + "/usr/bin/qubrix-operator", "--help"}, "", kCommandMs);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.rfind("Usage: qubrix-operator COMMAND --dir DIR [OPTIONS]\n", 0), 0u) << r.output;
    const std::string unit = readTextFile(root + "/usr/lib/systemd/system/qubrix-operator@.service");
    EXPECT_NE(unit.find("\nExecStart=/usr/bin/qubrix-operator run --dir /var/lib/qubrix-operator/%i --log-target journal $OPTIONS\n"),
              std::string::npos)
        << unit;
    EXPECT_NE(unit.find("\nEnvironmentFile=-/etc/qubrix/operator-%i.conf\n"), std::string::npos) << unit;
}

}  // namespace
