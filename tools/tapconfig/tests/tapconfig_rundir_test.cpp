// The run directory /var/run/qubrix as the set-uid tool leaves it, run by
// an unprivileged user in a mount namespace of the test's own with a tmpfs on
// /run: root's and sticky whatever was there, never more open, and nothing
// planted at its path followed or changed. Then the users' daemons' session
// files in it: a user replaces his own file, never another user's.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "JprPrivateMounts.h"
#include "JprSkip.h"
#include "JviTestRun.h"
#include "JzfSessInfo.h"
#include "JzfUtils.h"

using namespace jelvan::testkit;
using jelvan::JzfSessInfo;
using jelvan::JzfUtils;
using jelvan::testsupport::PrivateMounts;

namespace {

const std::string kRunDir = "/var/run/qubrix";
constexpr uid_t kNobody = 65534;
// What a planted link names: a directory of root's, and nothing.
constexpr const char* kVictim = "/run/victim";
constexpr const char* kNowhere = "/run/nowhere";

// "MODE UID:GID TYPE" of path, a link itself rather than what it names;
// "absent" when there is nothing.
std::string described(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "absent";
    char text[64];
    const char* type = S_ISDIR(st.st_mode) ? "dir" : S_ISLNK(st.st_mode) ? "link" : S_ISREG(st.st_mode) ? "file" : "other";
    std::snprintf(text, sizeof text, "%o %u:%u %s", static_cast<unsigned>(st.st_mode & 07777),
                  static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid), type);
    return text;
}

// fn in a child that runs as uid (its own group, no others): 0 when fn
// returned 0.
int asUser(uid_t uid, const std::function<int()>& fn) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
            ::_exit(120);
        }
        ::_exit(fn() == 0 ? 0 : 1);
    }
    int st = 0;
    if (pid < 0 || ::waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
}

class RunDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        JPR_SKIP_UNLESS_ROOT();
        tool = dir.put(QBX_TAP_TOOL, "qubrix-tap-config", true);
        ASSERT_FALSE(tool.empty());
        ns = std::make_unique<PrivateMounts>();
        if (!ns->entered() || !ns->tmpfsOn("/run")) GTEST_SKIP() << "no private /run: " << ns->why();
    }
    // A run by nobody that gets past the run directory, then stops at a
    // name that is refused (no interface is touched).
    RunResult runTool() { return runProgram(asNobody({tool, "--interface", "tap12"}), false); }

    OpenDir dir;
    std::string tool;
    std::unique_ptr<PrivateMounts> ns;
};

}  // namespace

TEST_F(RunDirTest, RootsAndStickyAndNothingPlantedIsFollowed) {
    const std::string refusedName = "qubrix-tap-config: interface name too long: \"tap12\", max length: 4\n";
    struct Case {
        const char* name;
        std::function<bool()> plant;
        std::string runDir;   // as the run leaves it
        std::string message;  // the tool's line on the run directory ("" none)
        const char* target;   // what a planted link names, or null
        std::string targetAfter;
    } cases[] = {
        {"absent", [] { return true; }, "1777 0:0 dir", "", nullptr, ""},
        {"root's, 0755", [] { return ::mkdir(kRunDir.c_str(), 0) == 0 && ::chmod(kRunDir.c_str(), 0755) == 0; },
         "1777 0:0 dir", "", nullptr, ""},
        {"root's, 0777 (an older tool's)",
         [] { return ::mkdir(kRunDir.c_str(), 0) == 0 && ::chmod(kRunDir.c_str(), 0777) == 0; }, "1777 0:0 dir", "",
         nullptr, ""},
        {"nobody's",
         [] { return ::mkdir(kRunDir.c_str(), 0700) == 0 && ::chown(kRunDir.c_str(), kNobody, kNobody) == 0; },
         "700 65534:65534 dir", "qubrix-tap-config: run directory /var/run/qubrix is not root's: left alone\n",
         nullptr, ""},
        {"a link to a directory",
         [] {
             return ::mkdir(kVictim, 0) == 0 && ::chmod(kVictim, 0755) == 0 &&
                    ::symlink(kVictim, kRunDir.c_str()) == 0;
         },
         "777 0:0 link", "qubrix-tap-config: run directory /var/run/qubrix is a symbolic link: left alone\n",
         kVictim, "755 0:0 dir"},
        {"a link to nothing", [] { return ::symlink(kNowhere, kRunDir.c_str()) == 0; }, "777 0:0 link",
         "qubrix-tap-config: run directory /var/run/qubrix is a symbolic link: left alone\n", kNowhere, "absent"},
        {"a file",
         [] {
             const int fd = ::open(kRunDir.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0);
             return fd >= 0 && ::fchmod(fd, 0644) == 0 && ::close(fd) == 0;
         },
         "644 0:0 file", "qubrix-tap-config: run directory /var/run/qubrix is not a directory: left alone\n",
         nullptr, ""},
    };
    for (const Case& c : cases) {
        for (const char* p : {kRunDir.c_str(), kVictim, kNowhere}) std::filesystem::remove_all(p);
        ASSERT_TRUE(c.plant()) << c.name;
        const RunResult r = runTool();
        EXPECT_EQ(r.status, 2) << c.name << "\n" << r.err;
        EXPECT_EQ(r.err, c.message + refusedName) << c.name;
        EXPECT_EQ(described(kRunDir), c.runDir) << c.name;
        if (c.target) {
            EXPECT_EQ(described(c.target), c.targetAfter) << c.name;
        }
    }
}

TEST_F(RunDirTest, AUserReplacesHisOwnSessionFileOnly) {
    ASSERT_EQ(runTool().status, 2);
    EXPECT_EQ(described(kRunDir), "1777 0:0 dir");
    const std::string& path = JzfUtils::srefSessInfoFPathStr();
    ASSERT_EQ(path, kRunDir + "/.qubrix-session-info");
    const uid_t alice = 60001, bob = 60002;
    const auto save = [&](std::uint16_t port, const char* user) {
        return [=] { return JzfSessInfo::create(port, user, "home", "desk")->save2File(path); };
    };
    ASSERT_EQ(asUser(alice, save(7001, "alice")), 0);
    EXPECT_EQ(described(path), "644 60001:60001 file");

    // Another user's daemon neither replaces nor removes it.
    EXPECT_NE(asUser(bob, save(7002, "bob")), 0);
    EXPECT_NE(asUser(bob, [&] { return std::remove(path.c_str()); }), 0);
    std::shared_ptr<JzfSessInfo> info = JzfSessInfo::load_fromFile(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->refUserName(), "alice");
    EXPECT_EQ(info->getPort(), 7001);

    // Her own restart replaces her stale file.
    ASSERT_EQ(asUser(alice, save(7003, "alice")), 0);
    info = JzfSessInfo::load_fromFile(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->getPort(), 7003);
    // Nothing of the failed saves is left beside it.
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(kRunDir)) entries += !e.path().empty();
    EXPECT_EQ(entries, 1u);
    EXPECT_EQ(asUser(alice, [&] { return std::remove(path.c_str()); }), 0);
}
