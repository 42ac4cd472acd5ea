// The manual pages as an installation has them: the build installed into a
// scratch prefix, then every program of its list of installed files (the
// programs beside each other and the links on PATH) has its page under
// share/man, which man renders without a warning, and no page is left
// without its program. The bash completions are installed beside them.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "JprSkip.h"
#include "QtnOs.h"
#include "pkg_test_shell.h"

using namespace qtn;
using pkgtest::hasProgram;
using pkgtest::kCommandMs;
using pkgtest::oneInstallAtATime;
using pkgtest::sh;
using pkgtest::shellQuote;
using pkgtest::trimmed;

namespace {

// TigerVNC's viewer owns vncviewer(1) and Debian's alternatives may give
// vncserver(1): the wrappers beside the daemon have pages of their own name.
std::string pageOf(const std::string& program) {
    static const std::map<std::string, std::string> kRenamed = {{"vncserver", "qubrix-vncserver"},
                                                                {"vncviewer", "qubrix-vncviewer"}};
    const auto it = kRenamed.find(program);
    return it == kRenamed.end() ? program : it->second;
}

class Docs : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"cmake", "man"}) {
            JPR_SKIP_UNLESS_INSTALLED(p);
        }
        work = makeTempDir("/tmp/qbx-docs-XXXXXX");
        ASSERT_FALSE(work.empty());
        prefix = work + "/prefix";
    }
    void TearDown() override {
        if (!work.empty() && !HasFailure()) removeTree(work);
        if (HasFailure() && !work.empty()) std::cerr << "kept for a look: " << work << "\n";
    }
    std::string work, prefix;
};

TEST_F(Docs, EveryInstalledProgramHasItsPage) {
    const CommandResult r = runCommand(oneInstallAtATime(QBX_BUILD_DIR, {"cmake", "--install", QBX_BUILD_DIR, "--prefix", prefix}), "", pkgtest::kInstallMs);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string listed = readTextFile(prefix + "/share/qubrix/installed-files");
    ASSERT_FALSE(listed.empty());

    // The programs: executable files beside each other, and what bin/ links to.
    std::set<std::string> programs, files;
    std::istringstream in(listed);
    for (std::string path; std::getline(in, path);) {
        files.insert(path);
        const std::string dir = path.substr(0, path.rfind('/') + 1);
        const std::string name = path.substr(dir.size());
        if (dir != prefix + "/lib/qubrix/" && dir != prefix + "/bin/") continue;
        if (sh("test -f " + shellQuote(path) + " && test -x " + shellQuote(path)).status == 0) programs.insert(name);
    }
    for (const char* p : {"qubrix", "qubrix-cli", "qubrix-operator", "qubrix-service-config", "qubrix-tap-config",
                          "qubrix-dhcpc", "qbxapp-proxy-browser", "qbxweb-client", "qubrix-system-setup"}) {
        EXPECT_EQ(programs.count(p), 1u) << p << " is not among the installed programs";
    }

    std::set<std::string> expectedPages;
    for (const std::string& program : programs) {
        const std::string page = pageOf(program);
        expectedPages.insert(page);
        std::string found;
        for (const char* section : {"1", "8"}) {
            const std::string path = prefix + "/share/man/man" + section + "/" + page + "." + section + ".gz";
            if (sh("test -f " + shellQuote(path)).status == 0) found = path;
        }
        if (found.empty()) {
            ADD_FAILURE() << program << " has no page " << page << " in man1 or man8";
            continue;
        }
        EXPECT_EQ(files.count(found), 1u) << found << " is not in the list of installed files";
        EXPECT_EQ(trimmed(sh("stat -c %a " + shellQuote(found)).output), "644") << found;
        // Rendered once: groff's warnings and man's own go to standard error,
        // the page to standard output.
        const std::string warnings = work + "/man-warnings";
        const CommandResult text = sh("MANWIDTH=80 man --warnings -l " + shellQuote(found) + " 2>" + shellQuote(warnings));
        EXPECT_EQ(text.status, 0) << found;
        EXPECT_EQ(readTextFile(warnings), "") << found;
        // The page names its program and says what it does.
        EXPECT_NE(text.output.find("NAME"), std::string::npos) << found;
        EXPECT_NE(text.output.find(program + " - "), std::string::npos) << found << ":\n" << text.output;
        // Every program answers --help and --version (programs_test.cpp), and
        // its page says so.
        for (const char* option : {"--help", "--version"}) {
            EXPECT_NE(text.output.find(option), std::string::npos) << found << " does not name " << option;
        }
    }

    // No page without its program.
    const CommandResult pages = sh("cd " + shellQuote(prefix + "/share/man") + " && ls man1 man8 2>/dev/null");
    std::istringstream pin(pages.output);
    for (std::string line; std::getline(pin, line);) {
        const std::size_t dot = line.find('.');
        if (line.empty() || line.back() == ':' || dot == std::string::npos) continue;
        EXPECT_EQ(expectedPages.count(line.substr(0, dot)), 1u) << line << " belongs to no installed program";
    }

    for (const char* c : {"qubrix-cli", "qubrix-operator"}) {
        const std::string path = prefix + "/share/bash-completion/completions/" + c;
        EXPECT_EQ(files.count(path), 1u) << path << " is not in the list of installed files";
        EXPECT_NE(readTextFile(path).find(std::string("complete -F ")), std::string::npos) << path;
    }
}

}  // namespace
