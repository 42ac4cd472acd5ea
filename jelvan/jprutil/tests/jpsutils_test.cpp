/*
 * Checks the path, environment, version and directory helpers of JpsUtils against the real file
 * system and process environment. Tests that touch files use a fixture that makes a new directory
 * and captures the log, so they can check what a call returns, leaves on disk and logs. Tests that
 * change HOME hold an EnvGuard, which puts the old state back when the test ends. The rows of a
 * table share one log, so a row that checks messages notes the log's length before its calls and
 * looks at what came after.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "JprBuildCommit.h"
#include "JprBuildTag.h"
#include "JprLog.h"
#include "JprLogCapture.h"
#include "JprTestDir.h"
#include "JpsEnv.h"
#include "JpsFsCheck.h"
#include "JpsPaths.h"
#include "JpsVersion.h"

using namespace jelvan;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::JprTestDir;
namespace fs = boost::filesystem;

namespace {

// Each test gets its own directory and reads the log at debug level.
class JpsUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = JprTestDir::fresh();
        capture = std::make_unique<JprLogCapture>(JLL_DEBUG);
    }
    void TearDown() override {
        capture.reset();
        // The error_code overload keeps a failed removal from throwing out of TearDown; the
        // outcome is ignored.
        boost::system::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string log() const { return capture->text(); }

    fs::path dir;
    std::unique_ptr<JprLogCapture> capture;
};

// Sets or unsets one environment variable for the life of the guard.
class EnvGuard {
public:
    // Copies the value at once, because the pointer from getenv may go stale at the next setenv or
    // unsetenv. mHad tells a variable that was unset from one set to an empty string, which mValue
    // alone could not.
    explicit EnvGuard(const char* name) : mName(name) {
        const char* v = std::getenv(name);
        mHad = v != nullptr;
        if (v) mValue = v;
    }
    ~EnvGuard() {
        if (mHad)
            setenv(mName.c_str(), mValue.c_str(), 1);
        else
            unsetenv(mName.c_str());
    }

private:
    std::string mName;
    std::string mValue;
    bool mHad = false;
};

}  // namespace

TEST(JpsUtils, HomeAndUserConfDir) {
    EnvGuard home("HOME");
    unsetenv("HOME");
    // Without HOME the root directory takes the place of the home directory, so the configuration
    // path becomes /.qubrix and not a relative one.
    EXPECT_EQ(JpsUtils::getHomeDirPath(), fs::path("/"));
    EXPECT_EQ(JpsUtils::getUserConfDirPath(), fs::path("/.qubrix"));
    EXPECT_EQ(JpsUtils::getEnvStr("HOME"), "");

    setenv("HOME", "/home/ann", 1);
    EXPECT_EQ(JpsUtils::getEnvStr("HOME"), "/home/ann");
    EXPECT_EQ(JpsUtils::getUserConfDirPath(), fs::path("/home/ann/.qubrix"));
}

TEST(JpsUtils, FixedDirsAndAppending) {
    EXPECT_EQ(JpsUtils::getProductNameStr(), "qubrix");
    EXPECT_EQ(JpsUtils::getRunDirPath(), fs::path("/var/run"));
    EXPECT_EQ(JpsUtils::getEtcDirPath(), fs::path("/etc"));
    EXPECT_EQ(JpsUtils::getTmpDirPath(), fs::path("/tmp"));
    EXPECT_EQ(JpsUtils::getSysConfDirPath(), fs::path("/etc/qubrix"));
    EXPECT_EQ(JpsUtils::appendProductDir(fs::path("/var/run")), fs::path("/var/run/qubrix"));
    // An empty base stays empty: appending would otherwise give the relative path qubrix, which
    // depends on the current directory.
    EXPECT_TRUE(JpsUtils::appendProductDir(fs::path()).empty());
    EXPECT_TRUE(JpsUtils::appendUserConfDir(fs::path()).empty());
    EXPECT_EQ(JpsUtils::str2Path("a/b c"), fs::path("a/b c"));
}

TEST(JpsUtils, BundleAndPlainExecutableDirs) {
    // The directory right above the program must be named exactly MacOS for a bundle: MacOSX and a
    // MacOS higher up do not count. For /x/App.app/Contents/MacOS/qubrix the contents directory is
    // two levels up, with Resources below it. Otherwise contents is empty and resources is the
    // program's own directory, or empty for an empty path.
    struct Case {
        const char* exe;
        const char* contents;
        const char* resources;
    } cases[] = {
        {"/x/App.app/Contents/MacOS/qubrix", "/x/App.app/Contents", "/x/App.app/Contents/Resources"},
        {"/usr/local/bin/qubrix", "", "/usr/local/bin"},
        {"/opt/MacOSX/qubrix", "", "/opt/MacOSX"},
        {"/MacOS/inner/qubrix", "", "/MacOS/inner"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JpsUtils::getBundleContentsDirPath(fs::path(c.exe)), fs::path(c.contents)) << c.exe;
        EXPECT_EQ(JpsUtils::getResourceDirPath(fs::path(c.exe)), fs::path(c.resources)) << c.exe;
    }
}

TEST(JpsUtils, ExePathIsThisProgramResolved) {
    // canonical resolves symbolic links and needs the file to exist, so getExePath has to return
    // the resolved path to match.
    const fs::path built = fs::canonical(fs::path(QBX_JPRUTIL_TEST_EXE));
    EXPECT_EQ(JpsUtils::getExePath(), built);
    EXPECT_TRUE(JpsUtils::getExePath().is_absolute());
    EXPECT_EQ(JpsUtils::getExeDirPath(), built.parent_path());
    EXPECT_EQ(JpsUtils::getExeName(), built.filename().string());
    EXPECT_TRUE(JpsUtils::getBundleContentsDirPath().empty());
    EXPECT_EQ(JpsUtils::getResourceDirPath(), built.parent_path());
    EXPECT_EQ(JpsUtils::getStrTapHelperPath(), (built.parent_path() / "qubrix-tap-config").string());
}

TEST(JpsUtils, VersionTexts) {
    EXPECT_EQ(JpsUtils::getVersionStr(), "v0.60.4");
    EXPECT_EQ(JpsUtils::getProtoNumStr(), "p0.40.12");
    // The commit the sources are at and the platform the build is for.
    const std::string tag =
        jelvan::testsupport::expectedBuildCommit(QBX_SOURCE_DIR) + "-" + std::string(QBX_BUILD_PLATFORM);
    EXPECT_EQ(JpsUtils::getBuildTagStr(), tag);
    EXPECT_EQ(JpsUtils::getVerInfoStr(), "v0.60.4 (" + tag + ")");
    // What the helpers without the runtime print: the project's version from the build.
    EXPECT_EQ(JpsUtils::getVerInfoStr(), jprBuildVersionInfo());
}

TEST_F(JpsUtilsTest, FsIsMkdirCases) {
    { std::ofstream(dir / "file") << "x"; }
    fs::create_directory(dir / "existing");
    struct Case {
        const char* rel;
        bool result;
        bool dirAfter;
        const char* logPart;  // a text the log must hold, or empty for no line
    } cases[] = {
        {"file", false, false, "directory not created: '%D/file' is a file"},
        {"a/b/c", true, true, ""},
        {"existing", true, true, ""},
        {"trail/ing/", true, true, ""},
        {"file/sub/dir", false, false, "error creating directory '%D/file/sub/dir': "},
    };
    for (const Case& c : cases) {
        const std::string before = log();
        const fs::path p = dir / c.rel;
        EXPECT_EQ(JpsUtils::fsIsMkdir(p), c.result) << c.rel;
        EXPECT_EQ(fs::is_directory(p), c.dirAfter) << c.rel;
        const std::string added = log().substr(before.size());
        std::string want = c.logPart;
        // %D stands for the test directory, whose path is known at run time; a row without it is
        // compared unchanged.
        const auto at = want.find("%D");
        if (at != std::string::npos) want.replace(at, 2, dir.string());
        if (want.empty())
            EXPECT_EQ(added, "") << c.rel;
        else
            EXPECT_NE(added.find(want), std::string::npos) << c.rel << ": " << added;
    }
    // Nothing was made beside the three levels and the trailing-separator pair.
    EXPECT_TRUE(fs::is_directory(dir / "a/b"));
    EXPECT_FALSE(fs::exists(dir / "existing/new"));
    EXPECT_FALSE(JpsUtils::fsIsMkdir(fs::path()));
}

// The per-user directory: made the user's alone, whatever the umask; one
// that is there is left as it is; a file in its place is no directory.
TEST_F(JpsUtilsTest, TheUserConfDirIsMadeForTheUserAlone) {
    EnvGuard home("HOME");
    // With 022 a plain mkdir asking for 0777 would give 0755, so the 0700 expected below shows
    // that the mode does not come from the umask.
    const mode_t oldMask = ::umask(022);
    struct Case {
        const char* home;
        const char* prepare;  // "dir755", "file" or ""
        bool result;
        int mode;  // of HOME/.qubrix afterwards, -1 if none
    } cases[] = {
        {"fresh", "", true, 0700},
        {"deeper/missing/home", "", true, 0700},
        {"kept", "dir755", true, 0755},
        {"blocked", "file", false, -1},
    };
    for (const Case& c : cases) {
        const fs::path h = dir / c.home;
        const fs::path conf = h / ".qubrix";
        if (std::string(c.prepare) == "dir755") {
            fs::create_directories(conf);
            // Set explicitly so the starting mode does not rest on the umask; a call that
            // tightened an existing directory would show 0700 here.
            fs::permissions(conf, fs::perms(0755));
        } else if (std::string(c.prepare) == "file") {
            fs::create_directories(h);
            std::ofstream(conf.string()) << "x";
        }
        setenv("HOME", h.c_str(), 1);
        EXPECT_EQ(JpsUtils::makeUserConfDir(), c.result) << c.home;
        if (c.mode < 0) {
            EXPECT_FALSE(fs::is_directory(conf)) << c.home;
        } else {
            ASSERT_TRUE(fs::is_directory(conf)) << c.home;
            EXPECT_EQ(static_cast<int>(fs::status(conf).permissions()), c.mode) << c.home;
        }
    }
    ::umask(oldMask);
}

TEST_F(JpsUtilsTest, FsExistsAndIsDir) {
    { std::ofstream(dir / "file") << "x"; }
    // A link to itself makes the lookup fail with too many links, which is not the same as a
    // missing file: both checks return false and also log an error.
    fs::create_symlink(dir / "loop", dir / "loop");
    struct Case {
        const char* rel;
        bool exists;
        bool isDir;
        bool logged;
    } cases[] = {
        {"", true, true, false},  // the test directory itself
        {"file", true, false, false},
        {"missing", false, false, false},
        {"file/below", false, false, false},  // parent is not a directory
        {"loop", false, false, true},         // too many links: an error, not absence
    };
    for (const Case& c : cases) {
        const fs::path p = *c.rel ? dir / c.rel : dir;
        const std::string before = log();
        EXPECT_EQ(JpsUtils::fsExists(p), c.exists) << c.rel;
        const std::string afterExists = log().substr(before.size());
        EXPECT_EQ(JpsUtils::fsIsDir(p), c.isDir) << c.rel;
        // Skips the earlier log and the lines of fsExists, so the message of each call is checked
        // on its own.
        const std::string afterIsDir = log().substr(before.size() + afterExists.size());
        if (c.logged) {
            EXPECT_NE(afterExists.find("error checking file '" + p.string() + "': "), std::string::npos)
                << afterExists;
            EXPECT_NE(afterIsDir.find("error accessing '" + p.string() + "': "), std::string::npos)
                << afterIsDir;
        } else {
            EXPECT_EQ(afterExists + afterIsDir, "") << c.rel;
        }
    }
}
