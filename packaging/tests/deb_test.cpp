// The Debian packages built by CPack from the install rules (packed once for
// a CTest run by its set-up test, else once by the program): which package
// holds which program, root's files and the set-uid helpers, /usr paths in
// the unit and the networks link; the control fields (version from the
// changelog, maintainer, description, dependencies: no GTK for the operator
// node) and scripts; the documents of each package; stripped programs whose
// debug symbols are in the -dbgsym packages, compressed as their packages;
// lintian; the packages unpacked into a scratch root from which the
// operator's program runs (packaging_deb_root_tests installs them with
// apt). And the staging step's rule that a file named after a program goes
// with that program's package. Needs dpkg-deb and cpack (skipped without);
// not root.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "JprSkip.h"
#include "JprTestScale.h"
#include "QtnOs.h"
#include "pkg_test_shell.h"

using jelvan::testsupport::scaledMs;
using namespace qtn;
using pkgtest::hasProgram;
using pkgtest::sh;
using pkgtest::shellQuote;
using pkgtest::trimmed;

namespace {

const int kCommandMs = scaledMs(60000);
const int kLintianMs = scaledMs(600000);
const char kMaintainer[] = "qubrix developers <dev@qubrix.example>";
const char* const kPackages[] = {"qubrix", "qubrix-gui", "qubrix-operator"};

// The Debian version: the project's, with the revision of the changelog's
// newest entry, whose version it must be.
std::string debianVersion() {
    const std::string changelog = readTextFile(QBX_SOURCE_DIR "/packaging/debian/changelog");
    const std::string head = std::string("qubrix (") + QBX_VERSION + "-";
    if (changelog.rfind(head, 0) != 0) return "";
    return changelog.substr(8, changelog.find(')') - 8);
}

std::string lineOf(const std::string& text, const std::string& start) {
    for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
        if (text.compare(at, start.size(), start) == 0) return text.substr(at, nl - at);
    }
    return "";
}

// The packages of the run, read by every case; what the cases unpack goes
// to a scratch directory of the program's own.
struct Packed {
    bool done = false;
    std::string scratch, dir, why;
};

Packed& packed() {
    static Packed p;
    if (p.done) return p;
    p.done = true;
    p.scratch = makeTempDir("/tmp/qbx-deb-XXXXXX");
    if (p.scratch.empty()) {
        p.why = "no scratch directory";
        return p;
    }
    p.dir = pkgtest::buildDebs(p.scratch, p.why);
    return p;
}

class DebPackages : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        Packed& p = packed();
        if (!p.scratch.empty() && !::testing::UnitTest::GetInstance()->Failed()) removeTree(p.scratch);
    }
    void SetUp() override {
        for (const char* p : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "readelf", "ar", "file"}) {
            JPR_SKIP_UNLESS_INSTALLED(p);
        }
        version = debianVersion();
        ASSERT_FALSE(version.empty()) << "packaging/debian/changelog's newest entry is not for " << QBX_VERSION;
        const Packed& p = packed();
        ASSERT_EQ(p.why, "");
        dir = p.dir;
        scratch = p.scratch;
    }
    // The package file of a package ("qubrix", "qubrix-dbgsym", ...).
    std::string fileOf(const std::string& package) const {
        const std::string ext = package.find("-dbgsym") != std::string::npos ? ".ddeb" : ".deb";
        return dir + "/" + package + "_" + version + "_amd64" + ext;
    }
    std::string contents(const std::string& package) const {
        return runCommand({"dpkg-deb", "-c", fileOf(package)}, "", kCommandMs).output;
    }
    std::string field(const std::string& package, const std::string& name) const {
        return trimmed(runCommand({"dpkg-deb", "-f", fileOf(package), name}, "", kCommandMs).output);
    }
    std::string unpacked(const std::string& package) const {
        static std::set<std::string> done;
        const std::string to = scratch + "/x-" + package;
        if (done.insert(to).second) runCommand({"dpkg-deb", "-x", fileOf(package), to}, "", kCommandMs);
        return to;
    }

    std::string dir, scratch, version;
};

TEST_F(DebPackages, EachHoldsItsProgramsWithTheirModes) {
    struct Held {
        const char* package;
        const char* mode;
        const char* path;
    };
    const Held held[] = {
        {"qubrix", "-rwsr-xr-x root/root", "./usr/lib/qubrix/qubrix-tap-config "},
        {"qubrix", "-rwsr-xr-x root/root", "./usr/lib/qubrix/qubrix-dhcpc "},
        {"qubrix", "-rwxr-xr-x root/root", "./usr/lib/qubrix/qubrix-dhcpc-script "},
        {"qubrix", "-rwxr-xr-x root/root", "./usr/lib/qubrix/qubrix "},
        {"qubrix", "-rwxr-xr-x root/root", "./usr/lib/qubrix/qubrix-cli "},
        {"qubrix", "-rwxr-xr-x root/root", "./usr/lib/qubrix/qbxweb-client "},
        {"qubrix", "-rwxr-xr-x root/root", "./usr/lib/qubrix/vncviewer "},
        {"qubrix", "lrwxrwxrwx root/root", "./usr/bin/qubrix-cli -> ../lib/qubrix/qubrix-cli"},
        {"qubrix", "lrwxrwxrwx root/root", "./usr/lib/qubrix/networks -> /etc/qubrix/networks"},
        {"qubrix", "lrwxrwxrwx root/root", "./usr/lib/qubrix/user.js.tmpl -> ../../share/qubrix/user.js.tmpl"},
        {"qubrix", "-rw-r--r-- root/root", "./usr/share/qubrix/user.js.tmpl "},
        {"qubrix", "drwxr-xr-x root/root", "./etc/qubrix/networks/"},
        {"qubrix", "lrwxrwxrwx root/root", "./usr/lib/qubrix/vip-ranges -> /etc/qubrix/vip-ranges"},
        {"qubrix", "-rw-r--r-- root/root", "./etc/qubrix/vip-ranges "},
        {"qubrix-gui", "-rwxr-xr-x root/root", "./usr/lib/qubrix/qubrix-gui "},
        {"qubrix-gui", "lrwxrwxrwx root/root", "./usr/bin/qubrix-gui -> ../lib/qubrix/qubrix-gui"},
        {"qubrix-operator", "-rwxr-xr-x root/root", "./usr/lib/qubrix/qubrix-operator "},
        {"qubrix-operator", "-rwxr-xr-x root/root", "./usr/lib/qubrix/qubrix-system-setup "},
        {"qubrix-operator", "lrwxrwxrwx root/root", "./usr/bin/qubrix-operator -> ../lib/qubrix/qubrix-operator"},
        {"qubrix-operator", "-rw-r--r-- root/root", "./usr/lib/systemd/system/qubrix-operator@.service "},
    };
    std::map<std::string, std::string> listing;
    for (const char* package : kPackages) listing[package] = contents(package);
    for (const Held& h : held) {
        for (const char* package : kPackages) {
            bool found = false;
            const std::string& list = listing[package];
            for (std::size_t at = 0, nl; (nl = list.find('\n', at)) != std::string::npos; at = nl + 1) {
                const std::string line = list.substr(at, nl - at) + " ";
                if (line.find(std::string(" ") + h.path) == std::string::npos) continue;
                found = true;
                EXPECT_EQ(line.rfind(h.mode, 0), 0u) << package << ": " << line;
            }
            // In its own package, and in no other.
            EXPECT_EQ(found, h.package == std::string(package)) << h.path << " in " << package << ":\n" << list;
        }
    }
    // The nodes' settings go into /etc/qubrix, with or without the daemon.
    EXPECT_NE(listing["qubrix-operator"].find(" ./etc/qubrix/\n"), std::string::npos) << listing["qubrix-operator"];
    for (const char* package : kPackages) {
        // Nothing of a staged or local install: no list for uninstall.sh.
        EXPECT_EQ(listing[package].find("installed-files"), std::string::npos) << listing[package];
        EXPECT_EQ(listing[package].find("/usr/local"), std::string::npos) << listing[package];
    }
}

TEST_F(DebPackages, ControlFieldsAndScripts) {
    for (const char* package : kPackages) {
        SCOPED_TRACE(package);
        EXPECT_EQ(field(package, "Package"), package);
        EXPECT_EQ(field(package, "Version"), version);
        EXPECT_EQ(field(package, "Maintainer"), kMaintainer);
        EXPECT_EQ(field(package, "Section"), "net");
        // A synopsis, then a long text of several lines.
        const std::string description = field(package, "Description");
        EXPECT_GT(description.find('\n'), 20u) << description;
        std::size_t lines = 0;
        for (char c : description) lines += c == '\n';
        EXPECT_GE(lines, 3u) << description;
    }
    const std::string daemon = field("qubrix", "Depends");
    for (const char* want : {"udhcpc", "iproute2", "libssl3", "libcurl4", "libc6"}) {
        EXPECT_NE(daemon.find(want), std::string::npos) << want << " in " << daemon;
    }
    EXPECT_NE(field("qubrix-gui", "Depends").find("qubrix (= " + version + ")"), std::string::npos);
    EXPECT_NE(field("qubrix-gui", "Depends").find("libwxgtk3.2"), std::string::npos) << field("qubrix-gui", "Depends");
    // A headless server: the node needs neither the daemon nor a desktop.
    const std::string node = field("qubrix-operator", "Depends");
    for (const char* want : {"passwd", "libpq5", "libssl3"}) {
        EXPECT_NE(node.find(want), std::string::npos) << want << " in " << node;
    }
    for (const char* unwanted : {"qubrix", "libwx", "libgtk", "libx11"}) {
        EXPECT_EQ(node.find(unwanted), std::string::npos) << unwanted << " in " << node;
    }
    EXPECT_EQ(field("qubrix-operator", "Recommends"), "");
    // The packages of before the split were one: the parts taken over from it.
    for (const char* part : {"qubrix-gui", "qubrix-operator"}) {
        EXPECT_EQ(field(part, "Replaces"), "qubrix (<< 0.60.4-1~)");
        EXPECT_EQ(field(part, "Breaks"), "qubrix (<< 0.60.4-1~)");
    }

    struct Scripts {
        const char* package;
        std::vector<std::string> present;
    };
    const Scripts scripts[] = {
        {"qubrix", {"prerm", "postrm"}},
        {"qubrix-gui", {}},
        {"qubrix-operator", {"postinst", "prerm", "postrm"}},
    };
    for (const Scripts& s : scripts) {
        const std::string control = scratch + "/control-" + s.package;
        ASSERT_EQ(runCommand({"dpkg-deb", "-e", fileOf(s.package), control}, "", kCommandMs).status, 0);
        for (const char* script : {"preinst", "postinst", "prerm", "postrm"}) {
            const std::string path = control + "/" + script;
            const bool wanted = std::find(s.present.begin(), s.present.end(), script) != s.present.end();
            EXPECT_EQ(isExecutableFile(path), wanted) << s.package << " " << script;
            if (!wanted) continue;
            const CommandResult r = runCommand({"sh", "-n", path}, "", kCommandMs);
            EXPECT_EQ(r.status, 0) << s.package << " " << script << ": " << r.output;
        }
    }
    EXPECT_NE(readTextFile(scratch + "/control-qubrix-operator/postinst").find("/usr/lib/qubrix/qubrix-system-setup"),
              std::string::npos);
}

TEST_F(DebPackages, DocumentsAndDebugSymbolsApart) {
    for (const char* package : kPackages) {
        SCOPED_TRACE(package);
        const std::string root = unpacked(package);
        const std::string doc = root + "/usr/share/doc/" + package;
        EXPECT_EQ(readTextFile(doc + "/copyright").rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u);
        const CommandResult changelog = runCommand({"gzip", "-dc", doc + "/changelog.Debian.gz"}, "", kCommandMs);
        EXPECT_EQ(changelog.output.rfind("qubrix (" + version + ") ", 0), 0u) << changelog.output;
        EXPECT_NE(changelog.output.find(std::string("\n -- ") + kMaintainer + "  "), std::string::npos);

        // Every program stripped, its symbols in the -dbgsym package under
        // its build id, which also depends on this exact package and is
        // compressed as it is.
        const std::string dbgsym = std::string(package) + "-dbgsym";
        const std::string symbols = contents(dbgsym);
        EXPECT_EQ(field(dbgsym, "Depends"), std::string(package) + " (= " + version + ")");
        const std::string members = runCommand({"ar", "t", fileOf(package)}, "", kCommandMs).output;
        EXPECT_NE(members.find("\ndata.tar.gz\n"), std::string::npos) << members;
        EXPECT_EQ(runCommand({"ar", "t", fileOf(dbgsym)}, "", kCommandMs).output, members);
        const CommandResult programs = sh("find " + shellQuote(root + "/usr/lib/qubrix") + " -type f -perm -u+x");
        std::istringstream in(programs.output);
        int elves = 0;
        for (std::string program; std::getline(in, program);) {
            const std::string kind = runCommand({"file", "-b", program}, "", kCommandMs).output;
            if (kind.rfind("ELF", 0) != 0) continue;
            ++elves;
            EXPECT_NE(kind.find(", stripped"), std::string::npos) << program << ": " << kind;
            const std::string notes = runCommand({"readelf", "-n", program}, "", kCommandMs).output;
            const std::string id = trimmed(lineOf(notes + "\n", "    Build ID: ").substr(14));
            ASSERT_GT(id.size(), 2u) << program << ":\n" << notes;
            const std::string debug = "./usr/lib/debug/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug";
            EXPECT_NE(symbols.find(debug), std::string::npos) << program << ": " << debug << " not in\n" << symbols;
        }
        EXPECT_GT(elves, 0);
    }
}

// Nor any program built without Debian's hardening (PIE, relro, bind-now,
// fortified functions): lintian's own look at the packed programs, its
// info tags shown for it.
TEST_F(DebPackages, LintianFindsNoError) {
    JPR_SKIP_UNLESS_INSTALLED("lintian");
    // lintian leaves its ELF caches (mldbm-elf-*) in TMPDIR: ours, removed with the scratch.
    const std::string tmp = scratch + "/lintian-tmp";
    ASSERT_TRUE(makeDir(tmp, 0700));
    std::vector<std::string> argv = {"env", "TMPDIR=" + tmp, "lintian", "--display-info", "--tag-display-limit", "0"};
    for (const char* package : kPackages) {
        argv.push_back(fileOf(package));
        argv.push_back(fileOf(std::string(package) + "-dbgsym"));
    }
    const CommandResult r = runCommand(argv, "", kLintianMs);
    std::string errors, others;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) (line.rfind("E: ", 0) == 0 ? errors : others) += line + "\n";
    EXPECT_EQ(errors, "") << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    std::string unhardened;
    std::istringstream tags(r.output);
    for (std::string line; std::getline(tags, line);) {
        if (line.find(" hardening-no-") == std::string::npos) continue;
        // A sanitizer or Debug build leaves _FORTIFY_SOURCE out on purpose
        // (the sanitizers check what it would); the rest of the hardening holds there too.
        if (!QBX_FORTIFIED_PROGRAMS && line.find(" hardening-no-fortify-functions ") != std::string::npos) continue;
        unhardened += line + "\n";
    }
    EXPECT_EQ(unhardened, "");
    // The warnings stand in the log, for a look.
    if (!others.empty()) std::cerr << "lintian:\n" << others;
}

TEST_F(DebPackages, OperatorRunsFromAScratchRoot) {
    const std::string root = unpacked("qubrix-operator");
    const CommandResult r = runCommand({root + "/usr/bin/qubrix-operator", "--help"}, "", kCommandMs);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.rfind("Usage: qubrix-operator COMMAND --dir DIR [OPTIONS]\n", 0), 0u) << r.output;
    const std::string unit = readTextFile(root + "/usr/lib/systemd/system/qubrix-operator@.service");
    EXPECT_NE(unit.find("\nExecStart=/usr/bin/qubrix-operator run --dir /var/lib/qubrix-operator/%i --log-target journal $OPTIONS\n"),
              std::string::npos)
        << unit;
    EXPECT_NE(unit.find("\nEnvironmentFile=-/etc/qubrix/operator-%i.conf\n"), std::string::npos) << unit;
}

// The staging step on a staged tree of its own: manual pages and completions
// installed with the default component go to the package of the program
// they are named after, compressed; what is left empty goes; each package
// gets its documents.
TEST(DebStage, FilesNamedAfterAProgramGoWithIt) {
    JPR_SKIP_UNLESS_INSTALLED("cmake");
    const std::string work = makeTempDir("/tmp/qbx-debstage-XXXXXX");
    ASSERT_FALSE(work.empty());
    const std::string stage = work + "/stage";
    const char* const staged[] = {
        "qubrix/usr/lib/qubrix/qubrix",
        "qubrix/usr/share/man/man1/qubrix-cli.1",
        "qubrix/usr/share/man/man1/qubrix-operator.1",
        "qubrix/usr/share/man/man8/qubrix-system-setup.8",
        "qubrix/usr/share/man/man1/qubrix-gui.1",
        "qubrix/usr/share/bash-completion/completions/qubrix-cli",
        "qubrix/usr/share/bash-completion/completions/qubrix-operator",
        "qubrix-gui/usr/lib/qubrix/qubrix-gui",
        "qubrix-operator/usr/lib/qubrix/qubrix-operator",
        "qubrix-operator/usr/lib/qubrix/qubrix-operator@.service",
    };
    for (const char* f : staged) {
        const std::string path = stage + "/" + f;
        ASSERT_EQ(sh("mkdir -p " + shellQuote(path.substr(0, path.rfind('/')))).status, 0);
        ASSERT_TRUE(writeTextFile(path, std::string("page of ") + f + "\n", 0644));
    }
    // The package's own settings, with the stage in place of CPack's.
    const std::string script = work + "/stage.cmake";
    ASSERT_TRUE(writeTextFile(script,
                              "include(\"" QBX_BUILD_DIR "/CPackConfig.cmake\")\n"
                              "set(CPACK_TEMPORARY_DIRECTORY \"" + stage + "\")\n"
                              "set(CPACK_COMPONENTS_ALL qubrix qubrix-gui qubrix-operator)\n"
                              "include(\"" QBX_SOURCE_DIR "/packaging/QbxDebStage.cmake\")\n",
                              0644));
    CommandResult r = runCommand({"cmake", "-P", script}, "", kCommandMs);
    ASSERT_EQ(r.status, 0) << r.output;
    r = sh("cd " + shellQuote(stage) + " && find . -type f | sort");
    std::string expected;
    for (const char* f : {
             "./qubrix-gui/usr/lib/qubrix/qubrix-gui",
             "./qubrix-gui/usr/share/doc/qubrix-gui/changelog.Debian.gz",
             "./qubrix-gui/usr/share/doc/qubrix-gui/copyright",
             "./qubrix-gui/usr/share/man/man1/qubrix-gui.1.gz",
             "./qubrix-operator/usr/lib/qubrix/qubrix-operator",
             "./qubrix-operator/usr/lib/qubrix/qubrix-operator@.service",
             "./qubrix-operator/usr/share/bash-completion/completions/qubrix-operator",
             "./qubrix-operator/usr/share/doc/qubrix-operator/changelog.Debian.gz",
             "./qubrix-operator/usr/share/doc/qubrix-operator/copyright",
             "./qubrix-operator/usr/share/man/man1/qubrix-operator.1.gz",
             "./qubrix-operator/usr/share/man/man8/qubrix-system-setup.8.gz",
             "./qubrix/usr/lib/qubrix/qubrix",
             "./qubrix/usr/share/bash-completion/completions/qubrix-cli",
             "./qubrix/usr/share/doc/qubrix/changelog.Debian.gz",
             "./qubrix/usr/share/doc/qubrix/copyright",
             "./qubrix/usr/share/man/man1/qubrix-cli.1.gz",
         }) {
        expected += std::string(f) + "\n";
    }
    EXPECT_EQ(r.output, expected);
    // No directory left empty by the moves.
    EXPECT_EQ(sh("cd " + shellQuote(stage) + " && find . -type d -empty").output, "");
    EXPECT_EQ(runCommand({"gzip", "-dc", stage + "/qubrix-operator/usr/share/man/man1/qubrix-operator.1.gz"}, "",
                         kCommandMs)
                  .output,
              "page of qubrix/usr/share/man/man1/qubrix-operator.1\n");
    if (!HasFailure()) removeTree(work);
}

}  // namespace
