// Front-end file locations and the network list directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "JprLogCapture.h"
#include "JprTestDir.h"
#include "JpsPaths.h"
#include "JzfUtils.h"

using namespace jelvan;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::JprTestDir;
namespace fs = boost::filesystem;

namespace {

// The temporary stream is closed at the end of the statement, so the one-byte file is complete
// when the test goes on.
void touch(const fs::path& p) { std::ofstream(p.string()) << "x"; }

TEST(JzfUtilsFiles, ChmodSetsBitsOrGivesErrno) {
    const fs::path dir = JprTestDir::fresh("chmod");
    const fs::path f = dir / "f";
    touch(f);
    EXPECT_EQ(JzfUtils::chmod(f.string(), 0640), 0);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    // st_mode also carries the file type; the mask leaves just the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Going from 0640 to 0604 takes the group's read bit away and gives it to others, which shows
    // that the bits are replaced and not added to the old ones.
    EXPECT_EQ(JzfUtils::chmod(f.string(), 0604), 0);
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    // The error number comes back as the result itself, so the test need not look at errno.
    EXPECT_EQ(JzfUtils::chmod((dir / "missing").string(), 0644), ENOENT);
}

TEST(JzfUtilsPaths, EachPathIsBuiltOnceFromItsBaseDirectory) {
    // Compares addresses, not text: equal addresses prove that both calls return the same stored
    // string, which a rebuilt copy with equal content would not.
    EXPECT_EQ(&JzfUtils::srefCookieFPathStr(), &JzfUtils::srefCookieFPathStr());
    EXPECT_EQ(&JzfUtils::srefDefUserFPathStr(), &JzfUtils::srefDefUserFPathStr());
    EXPECT_EQ(&JzfUtils::srefDomainListPath(), &JzfUtils::srefDomainListPath());
    EXPECT_EQ(&JzfUtils::srefSessInfoFPathStr(), &JzfUtils::srefSessInfoFPathStr());

    EXPECT_EQ(&JzfUtils::srefSharedSessInfoFPathStr(), &JzfUtils::srefSharedSessInfoFPathStr());

    // Root's path is the same whoever runs the test, so it can be written out in full; the next
    // check has to depend on the effective user.
    EXPECT_EQ(JzfUtils::srefSharedSessInfoFPathStr(), "/var/run/qubrix/.qubrix-session-info");
    EXPECT_EQ(JzfUtils::srefSessInfoFPathStr(),
              ::geteuid() == 0 ? "/var/run/qubrix/.qubrix-session-info"
                               : (JpsUtils::getUserConfDirPath() / ".qubrix-session-info").string());
    EXPECT_EQ(JzfUtils::srefCookieFPathStr(), (JpsUtils::getUserConfDirPath() / ".qubrix-cookie").string());
    EXPECT_EQ(JzfUtils::srefDefUserFPathStr(), (JpsUtils::getResourceDirPath() / ".qubrix-autouser").string());
    EXPECT_EQ(JzfUtils::srefDomainListPath(), (JpsUtils::getResourceDirPath() / "networks").string());
    EXPECT_EQ(JzfUtils::srefDefaultDomainStr(), "qubrix-default");
}

// Root's back end keeps its session-info file in the shared run directory,
// where other users' front ends find a boot-time back end; every other
// user's lies in their own directory, where nobody else can plant one. A
// front end looks at its own user's file first, then at root's.
TEST(JzfUtilsPaths, EachUserHasASessionInfoFileOfTheirOwn) {
    using Place = JzfUtils::SessInfoPlace;
    // The run directory is passed in as "/run", so these cases need neither root nor the real
    // directories, and they differ from the "/var/run" of the test above.
    const std::string shared = "/run/qubrix/.qubrix-session-info";
    struct Case {
        std::uint32_t uid;
        std::string confDir;
        std::string path;
        std::vector<Place> places;
    } cases[] = {
        {0, "/root/.qubrix", shared, {{shared, 0}}},
        {1000, "/home/alice/.qubrix", "/home/alice/.qubrix/.qubrix-session-info",
         {{"/home/alice/.qubrix/.qubrix-session-info", 1000}, {shared, 0}}},
        {1001, "/home/eve/.qubrix", "/home/eve/.qubrix/.qubrix-session-info",
         {{"/home/eve/.qubrix/.qubrix-session-info", 1001}, {shared, 0}}},
        // Without HOME the per-user directory is "/.qubrix", still the user's name alone.
        {1002, "/.qubrix", "/.qubrix/.qubrix-session-info", {{"/.qubrix/.qubrix-session-info", 1002}, {shared, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        EXPECT_EQ(JzfUtils::sessInfoPathFor(c.uid, "/run", c.confDir), c.path);
        // Vectors compare element by element, so this checks the order of the places as well as
        // the path and owner of each.
        EXPECT_EQ(JzfUtils::sessInfoPlacesFor(c.uid, "/run", c.confDir), c.places);
    }
    // The real list must begin with the running user's own file, for root too, where it is the
    // only entry. Its path must be the one the back end's accessor gives.
    EXPECT_EQ(JzfUtils::sessInfoPlaces().front().owner, static_cast<std::uint32_t>(::geteuid()));
    EXPECT_EQ(JzfUtils::sessInfoPlaces().front().path, JzfUtils::srefSessInfoFPathStr());
}

TEST(JzfUtilsDomains, ListsOnlyFolderNamesInSortedOrder) {
    // Each case lists the folders to make, the files to put beside them and the names expected
    // back. In "mixed" the file "readme" must not show up, and the upper-case letter of "Net1" is
    // kept.
    struct Case {
        const char* name;
        std::vector<std::string> dirs;
        std::vector<std::string> files;
        std::set<std::string> expected;
    } cases[] = {
        {"empty", {}, {}, {}},
        {"only files", {}, {"a", "midcfg.xml"}, {}},
        {"sorted", {"b", "a"}, {}, {"a", "b"}},
        {"mixed", {"net-2", "Net1"}, {"readme"}, {"Net1", "net-2"}},
    };
    for (const Case& c : cases) {
        // Each round needs an empty directory: folders left from "sorted" would turn up in the
        // result of "mixed".
        const fs::path dir = JprTestDir::fresh("nets");
        for (const std::string& d : c.dirs) fs::create_directory(dir / d);
        for (const std::string& f : c.files) touch(dir / f);
        // Both sides are sets, so this compares the names alone; the sorted order follows from the
        // type.
        EXPECT_EQ(JzfUtils::getAvailDomainList(dir.string()), c.expected) << c.name;
    }
}

TEST(JzfUtilsDomains, MakesAMissingListDirectory) {
    JprLogCapture capture(JLL_DEBUG);
    const fs::path dir = fs::path(JprTestDir::fresh("nets")) / "networks";
    // The first call makes the directory and then lists it, which is why the result is empty
    // although the directory exists afterwards.
    EXPECT_TRUE(JzfUtils::getAvailDomainList(dir.string()).empty());
    EXPECT_TRUE(fs::is_directory(dir));

    fs::create_directory(dir / "office");
    // A second call sees the new folder, so the list is read from disk each time and not kept like
    // the paths.
    EXPECT_EQ(JzfUtils::getAvailDomainList(dir.string()), std::set<std::string>{"office"});
    EXPECT_TRUE(capture.contains("found network domain folder: office"));
}

TEST(JzfUtilsDomains, AnUncreatableListDirectoryGivesAnEmptySet) {
    JprLogCapture capture(JLL_DEBUG);
    const fs::path base = JprTestDir::fresh("nets");
    // A plain file stands where the parent directory should be, so nothing can be made below it.
    // This fails for root as well, which taking away write permission would not ensure.
    touch(base / "plain");
    const fs::path dir = base / "plain" / "networks";
    EXPECT_TRUE(JzfUtils::getAvailDomainList(dir.string()).empty());
    EXPECT_TRUE(capture.contains("cannot create Network Resource directory '" + dir.string() + "'"));
}

TEST(JzfUtilsDomains, DefaultDomainIsAlwaysAvailableOthersNeedTheirFolder) {
    const fs::path base = JprTestDir::fresh("nets");
    // Never created, so the default domain has to be accepted without a list directory, while
    // "office" is refused for want of its folder.
    const fs::path missing = base / "none";
    EXPECT_TRUE(JzfUtils::isDomainAvailable(missing.string(), JzfUtils::srefDefaultDomainStr()));
    EXPECT_FALSE(JzfUtils::isDomainAvailable(missing.string(), "office"));

    fs::create_directory(base / "office");
    touch(base / "file");
    // Must exist for the "inner/.." case: the path then leads to a real directory, and only the
    // check for "/" makes the answer false.
    fs::create_directory(base / "inner");
    // "Office" differs from the folder "office" only in case, so the test needs a case-sensitive
    // file system. "file" exists but is no folder, and "qubrix-default" has no folder yet is
    // available.
    struct Case {
        const char* domain;
        bool expected;
    } cases[] = {{"office", true},  {"Office", false}, {"file", false}, {"", false},
                 {"..", false},     {".", false},      {"inner/..", false}, {"qubrix-default", true}};
    for (const Case& c : cases) EXPECT_EQ(JzfUtils::isDomainAvailable(base.string(), c.domain), c.expected) << c.domain;
}

}  // namespace
