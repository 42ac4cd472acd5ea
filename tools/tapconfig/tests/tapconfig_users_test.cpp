// qubrix-tap-config as the machine's several users run it: a root-owned
// set-uid copy, users of the test's own (made in an /etc overlay of a mount
// namespace, never the machine's), real TAP devices in a network namespace.
// A TAP belongs to the user who made it and nobody else changes it; a user
// puts on his own TAP only an address inside the VIP ranges installed beside
// the tool, with a netmask no wider than its range, and none that another
// interface has; and no user holds more than two TAPs, so none takes every
// name from the others.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "JprNetNs.h"
#include "JprSkip.h"
#include "JviTestRun.h"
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

TEST_F(TapToolUsers, AnAddressOnlyInsideTheInstalledRanges) {
    const int fd = makeTap(alice, "tap5");
    ASSERT_GE(fd, 0);
    const int bobFd = makeTap(bob, "tap6");
    ASSERT_GE(bobFd, 0);
    ASSERT_EQ(as(bob, {"--interface", "tap6", "--ip", "203.0.113.30", "--netmask", "32"}).status, 0);
    ASSERT_TRUE(ns->run("link add qbxd0 type veth peer name qbxd1"));
    ASSERT_TRUE(ns->run("addr add 203.0.113.20/25 dev qbxd0"));
    const std::string where = dir.path() + "/vip-ranges";
    struct Case {
        const char* ip;
        const char* mask;
        int status;
        std::string err;  // standard error, whole
        std::string shown;  // "local/prefixlen" on tap5 afterwards, "" none
    } cases[] = {
        {"203.0.113.10", "25", 0, "", "203.0.113.10/25"},
        {"203.0.113.11", "32", 0, "", "203.0.113.11/32"},
        {"203.0.113.12", "0", 0, "", "203.0.113.12/32"},  // 0 is the host mask
        {"198.51.100.70", "26", 0, "", "198.51.100.70/26"},
        {"203.0.113.200", "25", 2,
         "qubrix-tap-config: address in no installed VIP range (" + where + "): \"203.0.113.200\"\n", ""},
        {"198.51.100.1", "32", 2,
         "qubrix-tap-config: address in no installed VIP range (" + where + "): \"198.51.100.1\"\n", ""},
        {"192.0.2.1", "24", 2, "qubrix-tap-config: address in no installed VIP range (" + where + "): \"192.0.2.1\"\n",
         ""},
        {"203.0.113.13", "24", 2,
         "qubrix-tap-config: netmask /24 wider than its VIP range 203.0.113.0/25: \"203.0.113.13\"\n", ""},
        // 56 wraps round to a /24.
        {"203.0.113.14", "56", 2,
         "qubrix-tap-config: netmask /24 wider than its VIP range 203.0.113.0/25: \"203.0.113.14\"\n", ""},
        {"198.51.100.70", "8", 2,
         "qubrix-tap-config: netmask /8 wider than its VIP range 198.51.100.64/26: \"198.51.100.70\"\n", ""},
        {"203.0.113.20", "32", 2, "qubrix-tap-config: address on interface qbxd0 already: \"203.0.113.20\"\n", ""},
        {"203.0.113.30", "25", 2, "qubrix-tap-config: address on interface tap6 already: \"203.0.113.30\"\n", ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(ns->run("-4 addr flush dev tap5"));
        const RunResult r = as(alice, {"--interface", "tap5", "--ip", c.ip, "--netmask", c.mask});
        EXPECT_EQ(r.status, c.status) << c.ip << "/" << c.mask << "\n" << r.err;
        EXPECT_EQ(r.err, c.err) << c.ip << "/" << c.mask;
        const std::string a = addr("tap5");
        if (c.shown.empty()) {
            EXPECT_FALSE(contains(a, "\"local\"")) << c.ip << "\n" << a;
        } else {
            const std::size_t slash = c.shown.find('/');
            EXPECT_TRUE(contains(a, "\"local\":\"" + c.shown.substr(0, slash) + "\",\"prefixlen\":" + c.shown.substr(slash + 1)))
                << c.ip << "\n" << a;
        }
    }
    // On a TAP it makes, the same: the address step refuses.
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
