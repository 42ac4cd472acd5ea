// qubrix-tap-config as the machine's several users run it: a root-owned
// set-uid copy, users of the test's own (made in an /etc overlay of a mount
// namespace, never the machine's), real TAP devices in a network namespace.
// A TAP belongs to the user the tool made it for (its record, never the
// kernel's owner field, which the descriptor's holder changes) and nobody
// else changes it; what the tool checked is what it changes; a user puts on
// his own TAP only an address inside the VIP ranges installed beside the
// tool, with exactly its range's netmask, none that another interface has
// and none in a range another user's TAP holds; a TAP the tool makes takes
// no IPv6; and no user holds more than two TAPs, nor keeps names taken with
// TAPs left behind, so none keeps the others out. A user may stop his run of
// the tool at any instant (it is his): the tests hold runs at exact system
// calls (JviHeldRun.h) and show that no other run falls between a run's
// check and its change, that a stopped run hoards nothing, and that a run
// ended anywhere leaves nothing behind.
#include <arpa/inet.h>
#include <grp.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "JprNetNs.h"
#include "JprSkip.h"
#include "JviHeldRun.h"
#include "JviTestRun.h"
#include "vtap_rtnl.h"
#include "vtap_tunlinks.h"

using namespace jelvan::testkit;
using jelvan::testsupport::InNetNs;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class TapToolUsers : public ::testing::Test {
protected:
    void SetUp() override {
        JPR_SKIP_UNLESS_ROOT();
        ns = std::make_unique<TestNs>("usr");
        if (!ns->made()) JPR_SKIP_NO_NAMESPACES("");
        users = std::make_unique<ScratchUsers>();
        if (!users->ready()) JPR_SKIP_NO_NAMESPACES(users->why());
        const std::string tag = std::to_string(::getpid() % 100000);
        alice = "qbxa" + tag;
        bob = "qbxb" + tag;
        aliceUid = users->add(alice);
        bobUid = users->add(bob);
        ASSERT_GT(aliceUid, 0);
        ASSERT_GT(bobUid, 0);
        tool = dir.put(QBX_TAP_TOOL, "qubrix-tap-config", true);
        ASSERT_FALSE(tool.empty());
        ranges = dir.path() + "/vip-ranges";
        installRanges("# the test networks' pools\n203.0.113.0/25\n198.51.100.64/26\n", 0, 0644);
    }
    void TearDown() override {
        if (users && users->ready()) {
            EXPECT_EQ(users->hostAccountsChanged(), "") << "the machine's account files changed";
        }
        users.reset();
    }
    void installRanges(const std::string& text, uid_t owner, mode_t mode) {
        std::filesystem::remove(ranges);
        std::ofstream(ranges) << text;
        ASSERT_EQ(::chown(ranges.c_str(), owner, owner), 0);
        ASSERT_EQ(::chmod(ranges.c_str(), mode), 0);
    }
    // The set-uid copy run by user (root: "") in the namespace.
    RunResult as(const std::string& user, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {tool};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!user.empty()) argv = asUser(user, argv);
        return runProgram(withPrivateRun(ns->name(), argv), true);
    }
    // The same run, held at the call pick chooses.
    std::unique_ptr<HeldRun> held(const std::string& user, const std::vector<std::string>& args,
                                  HeldRun::Pick pick) {
        std::vector<std::string> argv = {tool};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!user.empty()) argv = asUser(user, argv);
        return std::make_unique<HeldRun>(withPrivateRun(ns->name(), argv), tool, std::move(pick));
    }
    // A TAP made by user through the tool; its descriptor, -1 on failure.
    int makeTap(const std::string& user, const std::string& dev) {
        const RunResult r = as(user, {"--interface", dev, "--tap-flags", "1", "--link-state", "1"});
        EXPECT_EQ(r.status, 0) << user << " " << dev << "\n" << r.err;
        return r.fd;
    }
    vtap_tun_link tunLink(const std::string& dev) {
        vtap_tun_link l{};
        l.owner = l.group = -2;
        InNetNs in(ns->name());
        EXPECT_TRUE(in.entered());
        EXPECT_EQ(vtap_tun_link_named(dev.c_str(), &l), 1) << dev;
        return l;
    }
    // fn run by a process of that user (its ids alone), as his own program
    // would run it on the descriptors it holds: whether fn said yes.
    bool asUserDo(long uid, const std::function<bool()>& fn) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const auto id = static_cast<uid_t>(uid);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 || ::setresuid(id, id, id) != 0) {
                ::_exit(2);
            }
            ::_exit(fn() ? 0 : 1);
        }
        int st = 0;
        return pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
    }
    bool exists(const std::string& dev) { return ns->run("link show dev " + dev); }
    std::string addr(const std::string& dev) { return ns->json("-4 addr show dev " + dev); }
    std::string link(const std::string& dev) { return ns->json("link show dev " + dev); }

    std::unique_ptr<TestNs> ns;
    std::unique_ptr<ScratchUsers> users;
    OpenDir dir;
    std::string tool, ranges, alice, bob;
    long aliceUid = -1, bobUid = -1;
};

}  // namespace

TEST_F(TapToolUsers, ATapIsItsMakersAndNobodyElseChangesIt) {
    const int fd = makeTap(alice, "tap5");
    ASSERT_GE(fd, 0);
    const vtap_tun_link made = tunLink("tap5");
    EXPECT_TRUE(made.tap);
    EXPECT_EQ(made.owner, aliceUid);
    EXPECT_EQ(made.group, aliceUid);  // her own group, made with her
    ASSERT_EQ(as(alice, {"--interface", "tap5", "--ip", "203.0.113.10", "--netmask", "25"}).status, 0);
    // A TAP made by root outside the tool belongs to nobody.
    ASSERT_TRUE(ns->run("tuntap add dev tap6 mode tap"));
    const std::string before5 = link("tap5"), before6 = link("tap6"), addr5 = addr("tap5");

    const std::vector<std::vector<std::string>> changes = {
        {"--link-state", "0"},
        {"--mtu", "68"},
        {"--mac", "02:00:5e:00:00:66"},
        {"--ip", "203.0.113.11", "--netmask", "25"},
        {"--mtu", "1400", "--link-state", "1"},
    };
    for (const char* dev : {"tap5", "tap6"}) {
        for (const std::vector<std::string>& change : changes) {
            std::vector<std::string> args = {"--interface", dev};
            args.insert(args.end(), change.begin(), change.end());
            const RunResult r = as(bob, args);
            EXPECT_EQ(r.status, 2) << dev << " " << change.front() << "\n" << r.err;
            EXPECT_EQ(r.err, std::string("qubrix-tap-config: not your TAP interface: \"") + dev + "\"\n")
                << dev << " " << change.front();
            EXPECT_EQ(r.fd, -1);
        }
        // Nor does he make one of that name.
        const RunResult again = as(bob, {"--interface", dev, "--tap-flags", "1"});
        EXPECT_EQ(again.status, 2);
        EXPECT_TRUE(contains(again.err, "interface exists already")) << again.err;
    }
    EXPECT_EQ(link("tap5"), before5);
    EXPECT_EQ(link("tap6"), before6);
    EXPECT_EQ(addr("tap5"), addr5);

    // Its owner changes it, and so does root.
    EXPECT_EQ(as(alice, {"--interface", "tap5", "--mtu", "1400", "--link-state", "0"}).status, 0);
    EXPECT_TRUE(contains(link("tap5"), "\"mtu\":1400"));
    EXPECT_TRUE(contains(link("tap5"), "\"DOWN\""));
    EXPECT_EQ(as("", {"--interface", "tap5", "--mtu", "1300"}).status, 0);
    EXPECT_TRUE(contains(link("tap5"), "\"mtu\":1300"));
    EXPECT_EQ(as("", {"--interface", "tap6", "--mtu", "1300"}).status, 0);
    // Root's own TAP through the tool is root's.
    const RunResult rootTap = as("", {"--interface", "tap7", "--tap-flags", "1"});
    ASSERT_EQ(rootTap.status, 0) << rootTap.err;
    EXPECT_EQ(tunLink("tap7").owner, 0);
    ::close(rootTap.fd);
    ::close(fd);
}

TEST_F(TapToolUsers, AnAddressOnlyInsideTheInstalledRangesWithTheirOwnNetmask) {
    const int fd = makeTap(alice, "tap5");
    ASSERT_GE(fd, 0);
    const int bobFd = makeTap(bob, "tap6");
    ASSERT_GE(bobFd, 0);
    ASSERT_EQ(as(bob, {"--interface", "tap6", "--ip", "198.51.100.100", "--netmask", "26"}).status, 0);
    ASSERT_TRUE(ns->run("link add qbxd0 type veth peer name qbxd1"));
    ASSERT_TRUE(ns->run("addr add 203.0.113.20/25 dev qbxd0"));
    const std::string where = dir.path() + "/vip-ranges";
    struct Case {
        const char* ip;
        const char* mask;
        int status;
        std::string err;  // the start of standard error ("" none at all)
        std::string shown;  // "local/prefixlen" on tap5 afterwards, "" none
    } cases[] = {
        {"203.0.113.10", "25", 0, "", "203.0.113.10/25"},
        {"198.51.100.1", "32", 2,
         "qubrix-tap-config: address in no installed VIP range (" + where + "): \"198.51.100.1\"\n", ""},
        {"203.0.113.200", "25", 2,
         "qubrix-tap-config: address in no installed VIP range (" + where + "): \"203.0.113.200\"\n", ""},
        {"192.0.2.1", "24", 2, "qubrix-tap-config: address in no installed VIP range (" + where + "): \"192.0.2.1\"\n",
         ""},
        {"203.0.113.13", "24", 2,
         "qubrix-tap-config: netmask /24 wider than its VIP range 203.0.113.0/25: \"203.0.113.13\"\n", ""},
        {"198.51.100.70", "8", 2,
         "qubrix-tap-config: netmask /8 wider than its VIP range 198.51.100.64/26: \"198.51.100.70\"\n", ""},
        // A narrower prefix or a host route inside a range would out-rank
        // the range's route of another user's TAP.
        {"203.0.113.11", "32", 2,
         "qubrix-tap-config: netmask /32 narrower than its VIP range 203.0.113.0/25: \"203.0.113.11\"\n", ""},
        {"203.0.113.12", "26", 2,
         "qubrix-tap-config: netmask /26 narrower than its VIP range 203.0.113.0/25: \"203.0.113.12\"\n", ""},
        {"203.0.113.12", "0", 2, "qubrix-tap-config: invalid netmask: \"0\"\nusage: qubrix-tap-config OPTIONS\n", ""},
        {"203.0.113.14", "56", 2, "qubrix-tap-config: invalid netmask: \"56\"\nusage: ", ""},
        {"203.0.113.20", "25", 2, "qubrix-tap-config: address on interface qbxd0 already: \"203.0.113.20\"\n", ""},
        {"198.51.100.100", "26", 2, "qubrix-tap-config: address on interface tap6 already: \"198.51.100.100\"\n", ""},
        // Bob's TAP holds that range: a second user's TAP in it would share
        // its route.
        {"198.51.100.70", "26", 2,
         "qubrix-tap-config: VIP range 198.51.100.64/26 in use on another user's TAP interface tap6: "
         "\"198.51.100.70\"\n",
         ""},
        {"203.0.113.10", "25", 0, "", "203.0.113.10/25"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(ns->run("-4 addr flush dev tap5"));
        const RunResult r = as(alice, {"--interface", "tap5", "--ip", c.ip, "--netmask", c.mask});
        EXPECT_EQ(r.status, c.status) << c.ip << "/" << c.mask << "\n" << r.err;
        EXPECT_EQ(r.err.substr(0, c.err.empty() ? std::string::npos : c.err.size()), c.err) << c.ip << "/" << c.mask;
        const std::string a = addr("tap5");
        if (c.shown.empty()) {
            EXPECT_FALSE(contains(a, "\"local\"")) << c.ip << "\n" << a;
        } else {
            const std::size_t slash = c.shown.find('/');
            EXPECT_TRUE(contains(a, "\"local\":\"" + c.shown.substr(0, slash) + "\",\"prefixlen\":" + c.shown.substr(slash + 1)))
                << c.ip << "\n" << a;
        }
    }
    // Her range is hers now: nothing bob puts on his TAP takes her traffic,
    // to any address of the range, nor to her own.
    const std::string herRoute = ns->text("route get 203.0.113.1");
    ASSERT_TRUE(contains(herRoute, "dev tap5")) << herRoute;
    const std::vector<std::vector<std::string>> his = {
        {"203.0.113.1", "32"}, {"203.0.113.9", "25"}, {"203.0.113.9", "26"}, {"203.0.113.10", "32"}, {"203.0.113.1", "0"}};
    for (const std::vector<std::string>& h : his) {
        const RunResult r = as(bob, {"--interface", "tap6", "--ip", h[0], "--netmask", h[1]});
        EXPECT_EQ(r.status, 2) << h[0] << "/" << h[1] << "\n" << r.err;
    }
    for (const char* to : {"203.0.113.1", "203.0.113.9", "203.0.113.10", "203.0.113.127"}) {
        const std::string route = ns->text(std::string("route get ") + to);
        EXPECT_TRUE(contains(route, "dev tap5") || contains(route, "local " + std::string(to) + " dev lo"))
            << to << ": " << route;
        EXPECT_FALSE(contains(route, "tap6")) << to << ": " << route;
    }
    EXPECT_TRUE(contains(addr("tap6"), "\"local\":\"198.51.100.100\",\"prefixlen\":26")) << addr("tap6");
    EXPECT_FALSE(contains(addr("tap6"), "203.0.113.")) << addr("tap6");
    // A second TAP of her own may share her range.
    const int second = makeTap(alice, "tap7");
    ASSERT_GE(second, 0);
    EXPECT_EQ(as(alice, {"--interface", "tap7", "--ip", "203.0.113.30", "--netmask", "25"}).status, 0);
    // On a TAP it makes, the same: the address step refuses.
    ::close(second);
    ASSERT_TRUE(waitFor([&] { return !exists("tap7"); }, std::chrono::seconds(60)));
    const RunResult made = as(alice, {"--interface", "tap8", "--tap-flags", "1", "--ip", "198.51.100.1", "--netmask", "32"});
    EXPECT_EQ(made.status, 2) << made.err;
    EXPECT_TRUE(contains(made.err, "address in no installed VIP range")) << made.err;
    if (made.fd >= 0) ::close(made.fd);
    // Root puts any address on.
    ASSERT_TRUE(ns->run("-4 addr flush dev tap5"));
    EXPECT_EQ(as("", {"--interface", "tap5", "--ip", "198.51.100.1", "--netmask", "32"}).status, 0);
    EXPECT_TRUE(contains(addr("tap5"), "\"local\":\"198.51.100.1\""));
    ::close(bobFd);
    ::close(fd);
}

// The ranges count only as root installed them: a file of root's that only
// root may change (a link to one, as the installation makes it, too) in the
// tool's own directory; anything else gives no range at all.
TEST_F(TapToolUsers, TheRangesOnlyAsRootInstalledThem) {
    const int fd = makeTap(alice, "tap5");
    ASSERT_GE(fd, 0);
    const std::string etc = dir.path() + "/etc-vip-ranges";
    const std::string range = "203.0.113.0/25\n";
    struct Case {
        const char* what;
        std::function<void()> install;
        std::string err;  // "" taken
    } cases[] = {
        {"root's, 0644", [&] { installRanges(range, 0, 0644); }, ""},
        {"a link to root's file", [&] {
             std::filesystem::remove(ranges);
             std::ofstream(etc) << range;
             ASSERT_EQ(::chmod(etc.c_str(), 0644), 0);
             ASSERT_EQ(::symlink(etc.c_str(), ranges.c_str()), 0);
         }, ""},
        {"bad lines are passed over", [&] { installRanges("10.0.0.1/8\n" + range, 0, 0644); },
         "qubrix-tap-config: " + ranges + " line 1 is no VIP range, passed over: \"10.0.0.1/8\"\n"},
        {"none", [&] { std::filesystem::remove(ranges); },
         "qubrix-tap-config: no VIP ranges from " + ranges + " (No such file or directory): address refused: "
         "\"203.0.113.10\"\n"},
        {"others may write it", [&] { installRanges(range, 0, 0666); },
         "qubrix-tap-config: no VIP ranges from " + ranges +
             " (not a file of root's that only root may change): address refused: \"203.0.113.10\"\n"},
        {"the group may write it", [&] { installRanges(range, 0, 0664); },
         "qubrix-tap-config: no VIP ranges from " + ranges +
             " (not a file of root's that only root may change): address refused: \"203.0.113.10\"\n"},
        {"the user's", [&] { installRanges(range, static_cast<uid_t>(aliceUid), 0644); },
         "qubrix-tap-config: no VIP ranges from " + ranges +
             " (not a file of root's that only root may change): address refused: \"203.0.113.10\"\n"},
        {"a directory", [&] {
             std::filesystem::remove(ranges);
             ASSERT_EQ(::mkdir(ranges.c_str(), 0755), 0);
         },
         "qubrix-tap-config: no VIP ranges from " + ranges +
             " (not a file of root's that only root may change): address refused: \"203.0.113.10\"\n"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(ranges);
        std::filesystem::remove(etc);
        c.install();
        ASSERT_TRUE(ns->run("-4 addr flush dev tap5"));
        const RunResult r = as(alice, {"--interface", "tap5", "--ip", "203.0.113.10", "--netmask", "25"});
        const bool taken = c.err.empty() || contains(c.err, "passed over");
        EXPECT_EQ(r.status, taken ? 0 : 2) << c.what << "\n" << r.err;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(contains(addr("tap5"), "\"local\":\"203.0.113.10\""), taken) << c.what;
    }
    // A tool whose directory others may change takes no ranges from it.
    std::filesystem::remove_all(ranges);
    installRanges(range, 0, 0644);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const RunResult open = as(alice, {"--interface", "tap5", "--ip", "203.0.113.10", "--netmask", "25"});
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    EXPECT_EQ(open.status, 2);
    EXPECT_TRUE(contains(open.err, "(the tool's directory is not root's alone)")) << open.err;
    ::close(fd);
}

// A user holds at most two TAPs: the third is not made (nor left behind),
// while another user still gets his, and one closed makes room again.
TEST_F(TapToolUsers, AUserHoldsTwoTapsAtMost) {
    std::vector<int> fds;
    for (const char* dev : {"tap1", "tap2"}) {
        fds.push_back(makeTap(alice, dev));
        ASSERT_GE(fds.back(), 0);
    }
    const RunResult third = as(alice, {"--interface", "tap3", "--tap-flags", "1"});
    EXPECT_EQ(third.status, 2) << third.err;
    EXPECT_EQ(third.err, "qubrix-tap-config: you hold 2 TAP interfaces already: \"tap3\" not made\n");
    EXPECT_EQ(third.fd, -1);
    EXPECT_EQ(third.out, "");
    EXPECT_FALSE(ns->run("link show dev tap3"));
    const int bobs = makeTap(bob, "tap4");
    EXPECT_GE(bobs, 0);
    // Root is not counted.
    const RunResult roots = as("", {"--interface", "tap5", "--tap-flags", "1"});
    EXPECT_EQ(roots.status, 0) << roots.err;
    ::close(fds.back());
    fds.pop_back();
    ASSERT_TRUE(waitFor([&] { return !ns->run("link show dev tap2"); }, std::chrono::seconds(60)));
    fds.push_back(makeTap(alice, "tap3"));
    EXPECT_GE(fds.back(), 0);
    for (int fd : fds) ::close(fd);
    ::close(bobs);
    ::close(roots.fd);
}

namespace {

bool tunIoctl(int fd, unsigned long request, unsigned long value) { return ::ioctl(fd, request, value) == 0; }

}  // namespace

// The descriptor the tool hands out can change the kernel's owner and group
// of its TAP without privilege: what counts is whom the tool made it for.
// Bob's TAPs given over to alice count as his, not hers; she still gets her
// own and cannot change his; he gets no third.
TEST_F(TapToolUsers, WhoseATapIsIsWhomTheToolMadeItFor) {
    // The records are made by a run under the strictest umask, and still
    // everyone may see whose each TAP is (a front end asks whose session
    // runs: a record's name says it) while only root may open or change one
    // (so that no user holds another's record).
    const std::string records = privateRunDir() + "/qubrix-tap";
    std::filesystem::remove_all(records);
    const RunResult strict = runProgram(
        withPrivateRun(ns->name(), {"/bin/sh", "-c", "umask 077 && exec \"$@\"", "sh", "/usr/bin/setpriv",
                                    "--reuid=" + bob, "--regid=" + bob, "--clear-groups", tool, "--interface", "tap1",
                                    "--tap-flags", "1"}),
        true);
    ASSERT_EQ(strict.status, 0) << strict.err;
    const int b1 = strict.fd;
    struct stat st {};
    ASSERT_EQ(::stat(records.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    int files = 0;
    std::string record;
    for (const auto& e : std::filesystem::directory_iterator(records)) {
        ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << e.path();
        EXPECT_EQ(st.st_uid, 0u) << e.path();
        EXPECT_EQ(st.st_gid, 0u) << e.path();
        record = e.path().string();
        ++files;
    }
    EXPECT_EQ(files, 1);
    const std::string whose = "-tap1-" + std::to_string(bobUid) + "-";
    EXPECT_TRUE(asUserDo(aliceUid, [&] {
        bool seen = false;
        for (const auto& e : std::filesystem::directory_iterator(records)) {
            seen = seen || e.path().filename().string().find(whose) != std::string::npos;
        }
        return seen && ::open(record.c_str(), O_RDONLY | O_CLOEXEC) < 0 && errno == EACCES;
    })) << record;
    const int b2 = makeTap(bob, "tap2");
    ASSERT_GE(b1, 0);
    ASSERT_GE(b2, 0);
    ASSERT_TRUE(asUserDo(bobUid, [&] {
        return tunIoctl(b1, TUNSETOWNER, static_cast<unsigned long>(aliceUid)) &&
               tunIoctl(b1, TUNSETGROUP, static_cast<unsigned long>(aliceUid)) &&
               tunIoctl(b2, TUNSETOWNER, static_cast<unsigned long>(aliceUid)) &&
               tunIoctl(b2, TUNSETGROUP, static_cast<unsigned long>(aliceUid));
    }));
    ASSERT_EQ(tunLink("tap1").owner, aliceUid) << "the kernel's field is the holder's to change";

    const RunResult hers = as(alice, {"--interface", "tap3", "--tap-flags", "1"});
    EXPECT_EQ(hers.status, 0) << hers.err;
    EXPECT_EQ(hers.err, "");
    EXPECT_GE(hers.fd, 0);
    const RunResult third = as(bob, {"--interface", "tap4", "--tap-flags", "1"});
    EXPECT_EQ(third.status, 2) << third.err;
    EXPECT_EQ(third.err, "qubrix-tap-config: you hold 2 TAP interfaces already: \"tap4\" not made\n");
    EXPECT_FALSE(exists("tap4"));
    const std::string before = link("tap1");
    const RunResult change = as(alice, {"--interface", "tap1", "--mtu", "1280", "--link-state", "0"});
    EXPECT_EQ(change.status, 2) << change.err;
    EXPECT_EQ(change.err, "qubrix-tap-config: not your TAP interface: \"tap1\"\n");
    EXPECT_EQ(link("tap1"), before);
    EXPECT_EQ(as(bob, {"--interface", "tap1", "--mtu", "1400"}).status, 0);
    EXPECT_TRUE(contains(link("tap1"), "\"mtu\":1400"));
    if (hers.fd >= 0) ::close(hers.fd);
    ::close(b1);
    ::close(b2);
}

// Bob takes every name with TAPs made persistent, given to nobody and left
// with no process on them. He never holds more than two, a TAP left that
// way is removed when a TAP is made, and alice gets each name he took.
TEST_F(TapToolUsers, TapsLeftBehindKeepNobodyOut) {
    for (int n = 0; n < 10; ++n) {
        const std::string dev = "tap" + std::to_string(n);
        const RunResult r = as(bob, {"--interface", dev, "--tap-flags", "1"});
        if (r.fd < 0) continue;
        EXPECT_TRUE(asUserDo(bobUid, [&] {
            return tunIoctl(r.fd, TUNSETPERSIST, 1) && tunIoctl(r.fd, TUNSETOWNER, 65534) &&
                   tunIoctl(r.fd, TUNSETGROUP, 65534);
        }));
        ::close(r.fd);
        int left = 0;
        for (int m = 0; m < 10; ++m) left += exists("tap" + std::to_string(m));
        EXPECT_LE(left, 2) << "after " << dev;
    }
    for (int n = 9; n >= 8; --n) {
        const std::string dev = "tap" + std::to_string(n);
        const RunResult r = as(alice, {"--interface", dev, "--tap-flags", "1"});
        EXPECT_EQ(r.status, 0) << dev << "\n" << r.err;
        ASSERT_GE(r.fd, 0) << dev;
        EXPECT_EQ(tunLink(dev).owner, aliceUid);
        ::close(r.fd);
    }
    // Two he holds stay his; the names left are the others'.
    const int h0 = makeTap(bob, "tap0");
    const int h1 = makeTap(bob, "tap1");
    ASSERT_GE(h0, 0);
    ASSERT_GE(h1, 0);
    EXPECT_EQ(as(bob, {"--interface", "tap2", "--tap-flags", "1"}).status, 2);
    const RunResult mine = as(alice, {"--interface", "tap2", "--tap-flags", "1"});
    EXPECT_EQ(mine.status, 0) << mine.err;
    EXPECT_TRUE(exists("tap0"));
    EXPECT_TRUE(exists("tap1"));
    if (mine.fd >= 0) ::close(mine.fd);
    ::close(h0);
    ::close(h1);
}

namespace {

// Answers each DNS query that waits on sock: an A query with the address
// (network byte order), any other with no records.
void answerQueries(int sock, std::uint32_t addr) {
    unsigned char q[512];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    for (ssize_t n; (n = ::recvfrom(sock, q, sizeof q, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen)) > 12;
         fromLen = sizeof from) {
        std::size_t end = 12;
        while (end < static_cast<std::size_t>(n) && q[end] != 0) end += q[end] + 1u;
        if (end + 5 > static_cast<std::size_t>(n)) continue;
        end += 5;  // the root label, type and class
        const bool typeA = q[end - 4] == 0 && q[end - 3] == 1;
        std::vector<unsigned char> a(q, q + end);
        a[2] = 0x81;
        a[3] = 0x80;
        a[7] = typeA ? 1 : 0;
        a[9] = a[11] = 0;
        if (typeA) {
            const unsigned char rr[] = {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
            a.insert(a.end(), rr, rr + sizeof rr);
            const auto* b = reinterpret_cast<const unsigned char*>(&addr);
            a.insert(a.end(), b, b + 4);
        }
        (void)::sendto(sock, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    }
}

}  // namespace

// Bob's run is held up between its check of his TAP and its changes (a name
// look-up he slows down: the name server is his to answer late); meanwhile
// he frees his TAP and alice's of the same name comes. Her TAP stays as she
// made it: an address is a number, never a name to look up, and what was
// checked (its index) is what would be changed.
TEST_F(TapToolUsers, WhatWasCheckedIsWhatIsChanged) {
    const int bobFd = makeTap(bob, "tap8");
    ASSERT_GE(bobFd, 0);
    int dns = -1;
    {
        InNetNs in(ns->name());
        ASSERT_TRUE(in.entered());
        dns = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(53);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(dns, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    }
    // The name server of the programs this test starts (its own mounts).
    const std::string resolv = dir.path() + "/resolv.conf";
    std::ofstream(resolv) << "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
    ASSERT_EQ(::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    std::vector<std::string> argv = {tool, "--interface", "tap8", "--ip", "qbxhost.example", "--netmask", "25",
                                     "--mtu", "1280", "--link-state", "0"};
    argv = withPrivateRun(ns->name(), asUser(bob, argv));
    RunResult held;
    std::atomic<bool> ended{false};
    std::thread run([&] {
        held = runProgram(argv, false);
        ended = true;
    });
    // Asking the name server, or done already.
    const auto asking = [&] {
        pollfd p{dns, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    };
    ASSERT_TRUE(waitFor([&] { return ended.load() || asking(); }, std::chrono::seconds(60)));
    ::close(bobFd);
    ASSERT_TRUE(waitFor([&] { return !exists("tap8"); }, std::chrono::seconds(60)));
    const int herFd = makeTap(alice, "tap8");
    ASSERT_GE(herFd, 0);
    ASSERT_EQ(as(alice, {"--interface", "tap8", "--ip", "203.0.113.10", "--netmask", "25"}).status, 0);
    const std::string herLink = link("tap8"), herAddr = addr("tap8");
    // Whatever still waits gets bob's answer.
    in_addr his{};
    ASSERT_EQ(::inet_pton(AF_INET, "203.0.113.11", &his), 1);
    while (!ended.load()) {
        pollfd p{dns, POLLIN, 0};
        if (::poll(&p, 1, 100) == 1) answerQueries(dns, his.s_addr);
    }
    run.join();
    ::umount2("/etc/resolv.conf", MNT_DETACH);
    ::close(dns);
    EXPECT_EQ(held.status, 2) << held.err;
    EXPECT_EQ(held.err, "qubrix-tap-config: invalid ip address: \"qbxhost.example\"\n");
    EXPECT_EQ(link("tap8"), herLink);
    EXPECT_EQ(addr("tap8"), herAddr);
    EXPECT_TRUE(contains(link("tap8"), "\"UP\"")) << link("tap8");
    ::close(herFd);
}

// A change by index reaches the interface of that index or none: never a
// newer one that took the name.
TEST_F(TapToolUsers, AChangeByIndexNeverReachesTheNextHolderOfTheName) {
    const int first = makeTap(bob, "tap4");
    ASSERT_GE(first, 0);
    const int index = tunLink("tap4").index;
    ::close(first);
    ASSERT_TRUE(waitFor([&] { return !exists("tap4"); }, std::chrono::seconds(60)));
    const int hers = makeTap(alice, "tap4");
    ASSERT_GE(hers, 0);
    ASSERT_NE(tunLink("tap4").index, index);
    const std::string before = link("tap4");
    InNetNs in(ns->name());
    ASSERT_TRUE(in.entered());
    EXPECT_NE(vtap_link_set_mtu(index, 1280), 0);
    EXPECT_NE(vtap_link_set_up(index, false), 0);
    EXPECT_NE(vtap_v4_addr_add(index, 0xCB00710Bu, 25), 0);
    EXPECT_EQ(link("tap4"), before);
    ::close(hers);
}

namespace {

// A router advertisement as a router on the TAP's wire would send it: from
// fe80::99 to all nodes, hop limit 255, the prefix 2001:db8:1::/64 to
// configure addresses from, and a default route.
std::vector<unsigned char> routerAdvertisement() {
    std::vector<unsigned char> icmp = {134, 0, 0, 0, 64, 0, 0x07, 0x08, 0, 0, 0, 0, 0, 0, 0, 0,
                                       // prefix information: on-link and autonomous
                                       3, 4, 64, 0xC0, 0, 1, 0x51, 0x80, 0, 0, 0x38, 0x40, 0, 0, 0, 0,
                                       0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    unsigned char src[16] = {0xfe, 0x80}, dst[16] = {0xff, 0x02};
    src[15] = 0x99;
    dst[15] = 0x01;
    // The checksum over the pseudo-header and the message.
    std::uint32_t sum = 0;
    const auto add16 = [&](const unsigned char* p, std::size_t n) {
        for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
    };
    add16(src, 16);
    add16(dst, 16);
    sum += static_cast<std::uint32_t>(icmp.size());
    sum += 58;
    add16(icmp.data(), icmp.size());
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    const auto check = static_cast<std::uint16_t>(~sum);
    icmp[2] = static_cast<unsigned char>(check >> 8);
    icmp[3] = static_cast<unsigned char>(check & 0xFF);
    std::vector<unsigned char> frame = {0x33, 0x33, 0, 0, 0, 1, 0x02, 0, 0, 0, 0, 0x99, 0x86, 0xdd,
                                        0x60, 0, 0, 0, 0, static_cast<unsigned char>(icmp.size()), 58, 255};
    frame.insert(frame.end(), src, src + 16);
    frame.insert(frame.end(), dst, dst + 16);
    frame.insert(frame.end(), icmp.begin(), icmp.end());
    return frame;
}

}  // namespace

// The virtual network is IPv4: a router advertisement bob writes into his own
// TAP gives it no address and the machine no route through it. A TAP made
// outside the tool, as the kernel leaves one, takes the same advertisement
// (written after his), and shows it has been handled.
TEST_F(TapToolUsers, ATapTheToolMakesTakesNoIPv6) {
    if (!std::filesystem::exists("/proc/sys/net/ipv6")) GTEST_SKIP() << "no IPv6 in this kernel";
    const int bobFd = makeTap(bob, "tap3");
    ASSERT_GE(bobFd, 0);
    int witness = -1;
    {
        InNetNs in(ns->name());
        ASSERT_TRUE(in.entered());
        witness = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        ASSERT_GE(witness, 0);
        ifreq ifr{};
        ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
        std::strncpy(ifr.ifr_name, "tap4", IFNAMSIZ - 1);
        ASSERT_EQ(::ioctl(witness, TUNSETIFF, &ifr), 0);
    }
    ASSERT_TRUE(ns->run("link set tap4 up"));
    const std::vector<unsigned char> ra = routerAdvertisement();
    EXPECT_TRUE(asUserDo(bobUid, [&] { return ::write(bobFd, ra.data(), ra.size()) == static_cast<ssize_t>(ra.size()); }));
    ASSERT_EQ(::write(witness, ra.data(), ra.size()), static_cast<ssize_t>(ra.size()));
    ASSERT_TRUE(waitFor([&] { return contains(ns->json("-6 addr show dev tap4"), "2001:db8:1:"); },
                        std::chrono::seconds(60)))
        << ns->json("-6 addr show dev tap4");
    EXPECT_FALSE(contains(ns->json("-6 addr show dev tap3"), "\"local\"")) << "no IPv6 address, not even a link-local one";
    const std::string routes = ns->text("-6 route show");
    EXPECT_FALSE(contains(routes, "tap3")) << routes;
    EXPECT_TRUE(contains(ns->text("-6 route show default"), "tap4")) << "the witness's route";
    ::close(witness);
    ::close(bobFd);
}

namespace {

// Where a run is held: right before it sends the kernel an address to add
// (its checks all done).
HeldRun::Pick beforeAddressAdd() {
    return [](const HeldCall& c, const HeldRun& run) {
        if (!c.entry || c.nr != SYS_sendto || c.arg[2] < sizeof(nlmsghdr)) return false;
        const std::vector<unsigned char> head = run.peek(c.arg[1], sizeof(nlmsghdr));
        nlmsghdr h{};
        if (head.size() < sizeof h) return false;
        std::memcpy(&h, head.data(), sizeof h);
        return h.nlmsg_type == RTM_NEWADDR;
    };
}

// Right after it found the tool's lock taken by another run.
HeldRun::Pick foundTheLockTaken() {
    return [](const HeldCall& c, const HeldRun&) {
        return !c.entry && c.nr == SYS_flock && c.ret == -EWOULDBLOCK;
    };
}

// Right after its TAP came to exist.
HeldRun::Pick onceTheTapExists() {
    return [](const HeldCall& c, const HeldRun&) {
        return !c.entry && c.nr == SYS_ioctl && c.arg[1] == TUNSETIFF && c.ret == 0;
    };
}

std::set<std::string> entriesOf(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
    return names;
}

// Right after the call that made the k-th change to the directory's
// entries (a file that appears, goes, or is renamed).
HeldRun::Pick atChange(const std::string& dir, int k) {
    auto state = std::make_shared<std::pair<int, std::set<std::string>>>(0, entriesOf(dir));
    return [dir, k, state](const HeldCall& c, const HeldRun&) {
        if (c.entry) return false;
        std::set<std::string> now = entriesOf(dir);
        if (now == state->second) return false;
        state->second = std::move(now);
        return ++state->first == k;
    };
}

}  // namespace

// Bob stops his run between its check that the range is free and its add
// (the run is his to stop, at any instant); meanwhile alice's daemon puts an
// address of that range on her TAP. Her run waits for his and then finds the
// range his: at no time do both TAPs hold addresses of one range, so nothing
// sent to her buddies reaches his TAP.
TEST_F(TapToolUsers, NoRunFallsBetweenAnothersRangeCheckAndItsAdd) {
    const int herFd = makeTap(alice, "tap5");
    const int hisFd = makeTap(bob, "tap6");
    ASSERT_GE(herFd, 0);
    ASSERT_GE(hisFd, 0);
    ASSERT_EQ(as(alice, {"--interface", "tap5", "--link-state", "1"}).status, 0);
    ASSERT_EQ(as(bob, {"--interface", "tap6", "--link-state", "1"}).status, 0);
    auto his = held(bob, {"--interface", "tap6", "--ip", "203.0.113.7", "--netmask", "25"}, beforeAddressAdd());
    ASSERT_TRUE(his->waitHeld()) << his->result().err;
    auto hers = held(alice, {"--interface", "tap5", "--ip", "203.0.113.2", "--netmask", "25"}, foundTheLockTaken());
    const bool waited = hers->waitHeld();
    his->go();
    const RunResult bobs = his->result();
    hers->go();
    const RunResult alices = hers->result();

    const std::string herAddr = addr("tap5"), hisAddr = addr("tap6");
    const bool herIn = contains(herAddr, "\"local\":\"203.0.113.2\""), hisIn = contains(hisAddr, "\"local\":\"203.0.113.7\"");
    EXPECT_FALSE(herIn && hisIn) << "both TAPs hold addresses of 203.0.113.0/25: her buddy 203.0.113.7 is "
                                 << ns->text("route get 203.0.113.7 from 203.0.113.2") << herAddr << "\n"
                                 << hisAddr;
    EXPECT_TRUE(waited) << "her run did not wait for his: " << alices.status << " " << alices.err;
    EXPECT_EQ(bobs.status, 0) << bobs.err;
    EXPECT_TRUE(hisIn) << hisAddr;
    EXPECT_EQ(alices.status, 2) << alices.err;
    EXPECT_EQ(alices.err, "qubrix-tap-config: VIP range 203.0.113.0/25 in use on another user's TAP interface tap6: "
                          "\"203.0.113.2\"\n");
    EXPECT_FALSE(herIn) << herAddr;
    ::close(herFd);
    ::close(hisFd);
}

// Bob's run stays stopped between its check and its add: alice's run waits a
// bounded time and is refused, with exit status 3 and a message that says
// why, and changes nothing. Once his run is killed where it stood, the next
// run goes through and nothing of his is left.
TEST_F(TapToolUsers, ARunStoppedForEverGetsOthersARefusalNeverACapture) {
    const int herFd = makeTap(alice, "tap5");
    const int hisFd = makeTap(bob, "tap6");
    ASSERT_GE(herFd, 0);
    ASSERT_GE(hisFd, 0);
    auto his = held(bob, {"--interface", "tap6", "--ip", "203.0.113.7", "--netmask", "25"}, beforeAddressAdd());
    ASSERT_TRUE(his->waitHeld()) << his->result().err;
    const RunResult refused = as(alice, {"--interface", "tap5", "--ip", "203.0.113.2", "--netmask", "25"});
    const std::string herAddr = addr("tap5");
    his->kill();
    const RunResult bobs = his->result();
    EXPECT_EQ(refused.status, 3) << refused.err;
    EXPECT_EQ(refused.err, "qubrix-tap-config: another run of the tool holds the TAP lock: gave up after 5 s: "
                           "\"tap5\" not changed\n");
    EXPECT_FALSE(contains(herAddr, "203.0.113.")) << herAddr;
    EXPECT_EQ(bobs.status, 128 + SIGKILL);
    EXPECT_FALSE(contains(addr("tap6"), "203.0.113.")) << addr("tap6");
    const RunResult again = as(alice, {"--interface", "tap5", "--ip", "203.0.113.2", "--netmask", "25"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(contains(addr("tap5"), "\"local\":\"203.0.113.2\",\"prefixlen\":25")) << addr("tap5");
    EXPECT_FALSE(std::filesystem::exists(privateRunDir() + "/qubrix-tap/.lock"));
    ::close(herFd);
    ::close(hisFd);
}

// Bob stops each of his runs as soon as its TAP exists, for every name. He
// gets two at most; alice's daemon still gets a TAP under a free name. Of
// his two, the run let go ends as usual with its TAP, the one killed where it
// stood leaves its name free again.
TEST_F(TapToolUsers, RunsStoppedOnceTheirTapExistsHoardNoNames) {
    std::vector<std::pair<std::string, std::unique_ptr<HeldRun>>> his;
    for (int n = 0; n < 10; ++n) {
        const std::string dev = "tap" + std::to_string(n);
        auto run = held(bob, {"--interface", dev, "--tap-flags", "1"}, onceTheTapExists());
        if (run->waitHeld()) {
            his.emplace_back(dev, std::move(run));
            continue;
        }
        const RunResult r = run->result();
        EXPECT_EQ(r.status, 2) << dev << "\n" << r.err;
        EXPECT_EQ(r.err, "qubrix-tap-config: you hold 2 TAP interfaces already: \"" + dev + "\" not made\n");
    }
    int existing = 0;
    for (int n = 0; n < 10; ++n) existing += exists("tap" + std::to_string(n));
    EXPECT_LE(his.size(), 2u);
    EXPECT_LE(existing, 2);
    // Her daemon goes through the names as it does when one is taken.
    std::string got, said;
    RunResult hers;
    for (int n = 0; n < 10 && got.empty(); ++n) {
        const std::string dev = "tap" + std::to_string(n);
        hers = as(alice, {"--interface", dev, "--tap-flags", "1"});
        if (hers.status == 0) got = dev;
        said += hers.err;
    }
    ASSERT_FALSE(got.empty()) << "alice got no TAP:\n" << said;
    EXPECT_EQ(tunLink(got).owner, aliceUid);
    ASSERT_EQ(his.size(), 2u);
    his[0].second->go();
    const RunResult let = his[0].second->result();
    EXPECT_EQ(let.status, 0) << let.err;
    EXPECT_EQ(let.out, his[0].first);
    EXPECT_GE(let.fd, 0);
    his[1].second->kill();
    EXPECT_EQ(his[1].second->result().status, 128 + SIGKILL);
    EXPECT_FALSE(exists(his[1].first));
    // He holds one: one more, not two; the name of the killed run is free.
    const RunResult second = as(bob, {"--interface", his[1].first, "--tap-flags", "1"});
    EXPECT_EQ(second.status, 0) << second.err;
    const RunResult third = as(bob, {"--interface", "tap9", "--tap-flags", "1"});
    EXPECT_EQ(third.status, 2) << third.err;
    for (int fd : {hers.fd, let.fd, second.fd, third.fd}) {
        if (fd >= 0) ::close(fd);
    }
}

// Whatever ends a run, stopped at any change it makes to the run directory
// and then ended there by a signal, or cut short by a limit of its caller's
// that the set-uid program inherits: once the next run has been, the
// directory holds the records of live TAPs and nothing else, and the names
// are free for others.
TEST_F(TapToolUsers, ARunEndedAnywhereLeavesNothingBehind) {
    const std::string records = privateRunDir() + "/qubrix-tap";
    std::filesystem::remove_all(records);
    const int mine = makeTap(alice, "tap9");
    ASSERT_GE(mine, 0);
    // What in the directory is not the record of a live TAP: a record ends
    // in its TAP's interface index, one record a TAP.
    const auto strays = [&] {
        std::map<int, std::string> live;
        {
            InNetNs in(ns->name());
            EXPECT_TRUE(in.entered());
            vtap_tun_links([](const vtap_tun_link& l, void* arg) {
                (*static_cast<std::map<int, std::string>*>(arg))[l.index] = l.name;
            }, &live);
        }
        std::string out;
        std::set<int> seen;
        for (const std::string& name : entriesOf(records)) {
            const std::size_t dash = name.rfind('-');
            const std::string tail = dash == std::string::npos ? "" : name.substr(dash + 1);
            const bool digits = !tail.empty() && tail.size() < 10 && tail.find_first_not_of("0123456789") == std::string::npos;
            const int index = digits ? std::stoi(tail) : -1;
            if (name[0] == '.' || index <= 0 || live.count(index) == 0 || !seen.insert(index).second) out += name + " ";
        }
        return out;
    };
    const auto nextRun = [&](const std::string& what) {
        const RunResult next = as(alice, {"--interface", "tap2", "--tap-flags", "1"});
        EXPECT_EQ(next.status, 0) << what << "\n" << next.err;
        EXPECT_EQ(strays(), "") << what;
        int his = 0;
        for (int n = 0; n < 9; ++n) his += n != 2 && exists("tap" + std::to_string(n));
        EXPECT_LE(his, 2) << what;
        if (next.fd >= 0) ::close(next.fd);
        EXPECT_TRUE(waitFor([&] { return !exists("tap2"); }, std::chrono::seconds(60)));
    };
    const std::vector<std::string> make = {"--interface", "tap1", "--tap-flags", "1", "--ip", "203.0.113.20",
                                           "--netmask", "25", "--link-state", "1"};
    const int endings[] = {SIGKILL, SIGXFSZ, SIGXCPU, SIGTERM, SIGHUP};
    bool whole = false;
    for (int k = 1; k <= 40 && !whole; ++k) {
        auto run = held(bob, make, atChange(records, k));
        if (!run->waitHeld()) {
            const RunResult r = run->result();
            EXPECT_EQ(r.status, 0) << r.err;
            if (r.fd >= 0) ::close(r.fd);
            whole = true;
        } else {
            const int sig = endings[k % (sizeof endings / sizeof endings[0])];
            run->end(sig);
            const RunResult r = run->result();
            EXPECT_EQ(r.status, 128 + sig) << "change " << k;
            // Ended after it sent the descriptor: the TAP goes with it.
            if (r.fd >= 0) ::close(r.fd);
        }
        ASSERT_TRUE(waitFor([&] { return !exists("tap1"); }, std::chrono::seconds(60)));
        nextRun("after the run ended at change " + std::to_string(k));
    }
    EXPECT_TRUE(whole) << "a run made more than 40 changes";
    // His limits, inherited by the set-uid program: no room for a file's
    // bytes, few descriptors.
    for (const char* limit : {"--fsize=0", "--nofile=4", "--nofile=6", "--nofile=8", "--nofile=10",
                                     "--nofile=12", "--nofile=14"}) {
        std::vector<std::string> argv = {"/usr/bin/prlimit", limit, "--", tool};
        argv.insert(argv.end(), make.begin(), make.end());
        const RunResult r = runProgram(withPrivateRun(ns->name(), asUser(bob, argv)), true);
        if (r.fd >= 0) ::close(r.fd);
        ASSERT_TRUE(waitFor([&] { return !exists("tap1"); }, std::chrono::seconds(60)));
        nextRun(std::string("after a run with ") + limit + " (" + std::to_string(r.status) + ": " + r.err + ")");
    }
    ::close(mine);
}
