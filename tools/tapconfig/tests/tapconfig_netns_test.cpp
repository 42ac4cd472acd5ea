// qubrix-tap-config on real devices, as root in network namespaces of the
// test's own: the TAP it makes (address, MAC, MTU, link state as `ip` shows
// them) and the descriptor it passes; the configuration steps' edge cases;
// and the refusals of names and interfaces that are not ours, also from a
// root-owned set-uid copy run by an unprivileged user.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "JprNetNs.h"
#include "JprSkip.h"
#include "JviTestRun.h"

using namespace jelvan::testkit;
using jelvan::testsupport::InNetNs;

namespace {

class TapToolNetns : public ::testing::Test {
protected:
    void SetUp() override {
        JPR_SKIP_UNLESS_ROOT();
        ns = std::make_unique<TestNs>("tool");
        if (!ns->made()) JPR_SKIP_NO_NAMESPACES("");
    }
    RunResult tool(const std::vector<std::string>& args, bool asNobodyCopy = false) {
        std::vector<std::string> argv = {asNobodyCopy ? suidCopy() : std::string(QBX_TAP_TOOL)};
        argv.insert(argv.end(), args.begin(), args.end());
        if (asNobodyCopy) argv = asNobody(argv);
        return runProgram(withPrivateRun(ns->name(), argv), true);
    }
    // Installed as root installs it: with the VIP ranges beside it.
    std::string suidCopy() {
        if (copy.empty()) {
            copy = dir.put(QBX_TAP_TOOL, "qubrix-tap-config", true);
            const std::string ranges = dir.path() + "/vip-ranges";
            std::ofstream(ranges) << "203.0.113.0/24\n";
            if (::chmod(ranges.c_str(), 0644) != 0) copy.clear();
        }
        return copy;
    }
    std::string addr(const std::string& dev) { return ns->json("addr show dev " + dev); }
    std::string link(const std::string& dev) { return ns->json("link show dev " + dev); }

    std::unique_ptr<TestNs> ns;
    OpenDir dir;
    std::string copy;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(TapToolNetns, MakesTheTapAndPassesItsDescriptor) {
    const RunResult r = tool({"--interface", "tap3", "--tap-flags", "0x1", "--mac", "02:00:5e:10:20:30", "--ip",
                              "203.0.113.9", "--netmask", "24", "--mtu", "1400", "--link-state", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "tap3");
    ASSERT_GE(r.fd, 0);
    const std::string l = link("tap3");
    EXPECT_TRUE(has(l, "\"address\":\"02:00:5e:10:20:30\"")) << l;
    EXPECT_TRUE(has(l, "\"mtu\":1400")) << l;
    EXPECT_TRUE(has(l, "\"UP\"")) << l;
    EXPECT_TRUE(has(addr("tap3"), "\"local\":\"203.0.113.9\",\"prefixlen\":24")) << addr("tap3");
    EXPECT_TRUE(has(ns->json("-d link show dev tap3"), "\"type\":\"tap\""));

    // A frame written to the passed descriptor comes out of the interface.
    int s;
    {
        InNetNs in(ns->name());
        ASSERT_TRUE(in.entered());
        s = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(0x88b5));
        sockaddr_ll ll{};
        ll.sll_family = AF_PACKET;
        ll.sll_protocol = htons(0x88b5);
        ll.sll_ifindex = static_cast<int>(::if_nametoindex("tap3"));
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&ll), sizeof ll), 0);
        timeval tv{60, 0};  // a deadline: recv returns as soon as the frame is there
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    std::vector<std::uint8_t> frame = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0x00, 0x5e, 0x00, 0x00, 0x07,
                                       0x88, 0xb5};
    frame.resize(60, 0x5a);
    ASSERT_EQ(::write(r.fd, frame.data(), frame.size()), 60);
    std::vector<std::uint8_t> got(2048);
    const ssize_t n = ::recv(s, got.data(), got.size(), 0);
    ASSERT_EQ(n, 60);
    got.resize(60);
    EXPECT_EQ(got, frame);
    ::close(s);

    // Not persistent: it goes with the last descriptor.
    ::close(r.fd);
    EXPECT_FALSE(ns->run("link show dev tap3"));
}

// Of the flags asked for, only the virtio-net header is taken: the device is
// always a TAP without packet information. Its offloads need no privilege,
// so the daemon, running as the user, turns them on itself.
TEST_F(TapToolNetns, TheVirtioNetHeaderOnlyWhenAsked) {
    const struct Case {
        const char* flags;
        bool vnetHdr;
    } cases[] = {{"1", false}, {"0x4001", true}, {"0x4002", true}, {"16384", true}, {"0x1101", false}, {"x", false}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string dev = "tap" + std::to_string(n++);
        const RunResult r = tool({"--interface", dev, "--tap-flags", c.flags});
        ASSERT_EQ(r.status, 0) << c.flags << "\n" << r.err;
        ASSERT_GE(r.fd, 0) << c.flags;
        ifreq ifr{};
        ASSERT_EQ(::ioctl(r.fd, TUNGETIFF, &ifr), 0) << c.flags;
        EXPECT_EQ(ifr.ifr_flags & (IFF_TAP | IFF_TUN | IFF_NO_PI), IFF_TAP | IFF_NO_PI) << c.flags;
        EXPECT_EQ((ifr.ifr_flags & IFF_VNET_HDR) != 0, c.vnetHdr) << c.flags;
        if (c.vnetHdr) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
                ::_exit(dropped && ::ioctl(r.fd, TUNSETOFFLOAD, TUN_F_CSUM | TUN_F_TSO4) == 0 ? 0 : 1);
            }
            int status = -1;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "TUNSETOFFLOAD as nobody";
        }
        ::close(r.fd);
    }
}

TEST_F(TapToolNetns, ConfigurationStepsOnAnOpenTap) {
    const RunResult made = tool({"--interface", "tap2", "--tap-flags", "1"});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_GE(made.fd, 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;  // part of standard error ("" for none)
        std::string shown;    // part of `ip -j addr show` afterwards ("" not checked)
    } cases[] = {
        {{"--mtu", "1300"}, 0, "", "\"mtu\":1300"},
        {{"--mac", "0a-1b-2c-3d-4e-5f"}, 0, "", "\"address\":\"0a:1b:2c:3d:4e:5f\""},
        {{"--mac", "0a:1b:2c:3d:4e:5"}, 2, "qubrix-tap-config: invalid mac address: \"0a:1b:2c:3d:4e:5\"", ""},
        {{"--mac", "0a:1b:2c:3d:4e:5g"}, 2, "invalid mac address", ""},
        {{"--ip", "203.0.113.20", "--netmask", "0x18"}, 0, "", "\"local\":\"203.0.113.20\",\"prefixlen\":24"},
        // 0 would be every address there is: a usage error, as is anything
        // past 32; and an address is a number, never a name to look up.
        {{"--ip", "203.0.113.21", "--netmask", "0"}, 2, "qubrix-tap-config: invalid netmask: \"0\"\nusage: ", ""},
        {{"--ip", "203.0.113.21", "--netmask", "33"}, 2, "qubrix-tap-config: invalid netmask: \"33\"\nusage: ", ""},
        {{"--ip", "203.0.113.21", "--netmask", "-8"}, 2, "qubrix-tap-config: invalid netmask: \"-8\"\nusage: ", ""},
        {{"--ip", "localhost", "--netmask", "24"}, 2, "qubrix-tap-config: invalid ip address: \"localhost\"", ""},
        {{"--ip", "203.0.113.22", "--netmask", "32"}, 0, "", "\"local\":\"203.0.113.22\",\"prefixlen\":32"},
        {{"--ip", "203.0.113.23", "--netmask", "24x"}, 2, "qubrix-tap-config: invalid netmask: \"24x\"", ""},
        {{"--ip", "203.0.113.300", "--netmask", "24"}, 2, "qubrix-tap-config: invalid ip address: \"203.0.113.300\"",
         ""},
        {{"--ip", "203.0.113.24"}, 3, "qubrix-tap-config: ip-addr without netmask: 203.0.113.24\n", ""},
        {{"--netmask", "24"}, 3, "qubrix-tap-config: netmask without ip-addr: 24.\n", ""},
        {{"--mtu", "14x"}, 2, "qubrix-tap-config: invalid mtu: \"14x\"", ""},
        {{"--link-state", "2"}, 2, "qubrix-tap-config: invalid link state: \"2\"", ""},
        {{"--link-state", "0x1"}, 0, "", "\"UP\""},
        {{"--link-state", "0"}, 0, "", "\"DOWN\""},
        // The address step is done and stays when the MTU step fails.
        {{"--ip", "203.0.113.25", "--netmask", "24", "--mtu", "70000"}, 3,
         "qubrix-tap-config: ifconfig_mtu_set failed: ", "\"local\":\"203.0.113.25\",\"prefixlen\":24"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--interface", "tap2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = tool(args);
        const std::string what = c.args.front() + " " + c.args.back();
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.fd, -1) << what;
        if (!c.message.empty()) {
            EXPECT_TRUE(has(r.err, c.message)) << what << "\n" << r.err;
        }
        if (c.status == 0) {
            EXPECT_EQ(r.err, "") << what;
        }
        if (!c.shown.empty()) {
            EXPECT_TRUE(has(addr("tap2"), c.shown)) << what << "\n" << addr("tap2");
        }
        EXPECT_FALSE(has(addr("tap2"), "203.0.113.21")) << what << "\n" << addr("tap2");
        EXPECT_FALSE(has(addr("tap2"), "127.0.0.1")) << what << "\n" << addr("tap2");
    }
    ::close(made.fd);
}

TEST_F(TapToolNetns, RefusesWhatIsNotOursAlsoSetUid) {
    ASSERT_TRUE(ns->run("link add tap4 type veth peer name qbxpeer4"));
    const std::string loBefore = link("lo"), vethBefore = link("tap4");
    for (bool setuid : {false, true}) {
        struct Case {
            std::vector<std::string> args;
            std::string message;
        } cases[] = {
            {{"--interface", "lo", "--mtu", "1400"}, "interface name not allowed: \"lo\""},
            {{"--interface", "lo", "--tap-flags", "1"}, "interface name not allowed: \"lo\""},
            {{"--interface", "mem", "--tap-flags", "1"}, "interface name not allowed: \"mem\""},
            {{"--interface", "../mem", "--tap-flags", "1"}, "interface name too long"},
            {{"--interface", "tap4", "--mtu", "1300", "--link-state", "1"}, "not a TAP interface: \"tap4\""},
            {{"--interface", "tap4", "--ip", "203.0.113.30", "--netmask", "24"}, "not a TAP interface: \"tap4\""},
            {{"--interface", "tap4", "--tap-flags", "1", "--mtu", "1300"}, "interface exists already: \"tap4\""},
        };
        for (const Case& c : cases) {
            const RunResult r = tool(c.args, setuid);
            EXPECT_EQ(r.status, 2) << setuid << " " << c.message << "\n" << r.err;
            EXPECT_TRUE(has(r.err, c.message)) << setuid << "\n" << r.err;
            EXPECT_EQ(r.fd, -1);
        }
    }
    EXPECT_EQ(link("lo"), loBefore);
    EXPECT_EQ(link("tap4"), vethBefore);
    EXPECT_FALSE(has(addr("tap4"), "203.0.113.30"));
}

TEST_F(TapToolNetns, SetUidCopyServesAnUnprivilegedUser) {
    // The refusals above mean something only if the copy has the privilege.
    const RunResult r = tool({"--interface", "tap5", "--tap-flags", "0x1", "--ip", "203.0.113.40", "--netmask", "24",
                              "--link-state", "1"},
                             true);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "tap5");
    ASSERT_GE(r.fd, 0);
    EXPECT_TRUE(has(addr("tap5"), "\"local\":\"203.0.113.40\",\"prefixlen\":24"));
    ::close(r.fd);
}
