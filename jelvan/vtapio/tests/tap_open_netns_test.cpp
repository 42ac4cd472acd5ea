// Opening the TAP interface through the real tool, as root in a network
// namespace of the test's own: the interface as the configuration asked,
// frames both ways through the descriptor the tool passed back, the VIP put
// back on, and the interface gone with the descriptor; and, as users of the
// test's own, a name another user holds.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <linux/if_tun.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include "JprNetNs.h"
#include "JprSkip.h"
#include "JprTestDir.h"
#include "JprTestHelperProc.h"
#include "JviHeldRun.h"
#include "JviTestRun.h"
#include "vtap_tunlinks.h"

using namespace jelvan;
using namespace jelvan::testkit;
using jelvan::testsupport::InNetNs;
using jelvan::testsupport::JprTestHelperProc;

namespace {

// A frame of an experimental EtherType, to the broadcast address.
const std::string kFrameHex = "ffffffffffff02005e00000188b5" + std::string(92, 'a');

std::vector<std::uint8_t> fromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// A packet socket on the interface, made inside the namespace.
int packetSocket(const std::string& ns, const std::string& ifName) {
    InNetNs in(ns);
    if (!in.entered()) return -1;
    const int s = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(0x88b5));
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(0x88b5);
    ll.sll_ifindex = static_cast<int>(::if_nametoindex(ifName.c_str()));
    if (s < 0 || ll.sll_ifindex == 0 || ::bind(s, reinterpret_cast<sockaddr*>(&ll), sizeof ll) != 0) return -1;
    timeval tv{60, 0};  // a deadline, not a pause: recv returns as soon as the frame is there
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
}

}  // namespace

// The probe and the real tool side by side, run in a namespace of the test's own.
class TapOpenNetns : public ::testing::Test {
protected:
    void SetUp() override {
        JPR_SKIP_UNLESS_ROOT();
        nsp = std::make_unique<TestNs>("open");
        if (!nsp->made()) JPR_SKIP_NO_NAMESPACES("");
        std::filesystem::copy_file(QBX_VTAPIO_PROBE, dir + "/vtapio_probe");
        std::filesystem::copy_file(QBX_TAP_TOOL, dir + "/qubrix-tap-config");
    }
    std::unique_ptr<JprTestHelperProc> open(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {dir + "/vtapio_probe", "open"};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<JprTestHelperProc>(withPrivateRun(nsp->name(), argv), false);
    }
    std::unique_ptr<TestNs> nsp;
    std::string dir = testsupport::JprTestDir::fresh("open");
};

TEST_F(TapOpenNetns, InterfaceFramesAndVipThroughTheRealTool) {
    const TestNs& ns = *nsp;
    auto proc = open({"tap3", "203.0.113.7", "24", "02005e102030"});
    JprTestHelperProc& probe = *proc;
    ASSERT_FALSE(probe.waitLine("READY").empty()) << probe.text();
    EXPECT_NE(probe.text().find("name=tap3\n"), std::string::npos);
    EXPECT_NE(probe.text().find("mac=02:00:5e:10:20:30\n"), std::string::npos);
    const std::string link = ns.json("link show dev tap3");
    EXPECT_NE(link.find("\"address\":\"02:00:5e:10:20:30\""), std::string::npos) << link;
    EXPECT_NE(link.find("\"mtu\":1500"), std::string::npos) << link;
    EXPECT_NE(link.find("\"UP\""), std::string::npos) << link;
    EXPECT_NE(ns.json("addr show dev tap3").find("\"local\":\"203.0.113.7\",\"prefixlen\":24"), std::string::npos);

    // A frame sent on the interface is read from the descriptor.
    const int s = packetSocket(ns.name(), "tap3");
    ASSERT_GE(s, 0);
    const std::vector<std::uint8_t> frame = fromHex(kFrameHex);
    ASSERT_EQ(::send(s, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
    probe.send("read\n");
    EXPECT_FALSE(probe.waitLine("frame=" + kFrameHex).empty()) << probe.text();

    // A frame written to the descriptor arrives on the interface.
    const std::string back = "ffffffffffff02005e00000288b5" + std::string(92, 'b');
    probe.send("write " + back + "\n");
    EXPECT_FALSE(probe.waitLine("wrote=60").empty()) << probe.text();
    std::vector<std::uint8_t> got(2048);
    const ssize_t n = ::recv(s, got.data(), got.size(), 0);
    ASSERT_EQ(n, 60);
    got.resize(60);
    EXPECT_EQ(got, fromHex(back));
    ::close(s);

    // The VIP removed by someone else is put back through the tool.
    ASSERT_TRUE(ns.run("addr del 203.0.113.7/24 dev tap3"));
    probe.send("setvip\n");
    EXPECT_FALSE(probe.waitLine("setvip=0").empty()) << probe.text();
    EXPECT_NE(ns.json("addr show dev tap3").find("\"local\":\"203.0.113.7\",\"prefixlen\":24"), std::string::npos);

    // Not persistent: it goes with the daemon's descriptor.
    probe.closeInput();
    EXPECT_EQ(probe.wait(), 0);
    EXPECT_FALSE(ns.run("link show dev tap3"));
}

TEST_F(TapOpenNetns, ToolPicksTheNameWhenNoneIsConfigured) {
    const TestNs& ns = *nsp;
    auto proc = open({"-", "0.0.0.0", "0", "-"});
    JprTestHelperProc& probe = *proc;
    ASSERT_FALSE(probe.waitLine("READY").empty()) << probe.text();
    EXPECT_NE(probe.text().find("name=tap8\n"), std::string::npos) << probe.text();
    // The MAC address the kernel gave it is taken into the configuration.
    const std::string link = ns.json("link show dev tap8");
    const auto mac = probe.waitLine("mac=").substr(4);
    EXPECT_EQ(mac.size(), 17u);
    EXPECT_NE(link.find("\"address\":\"" + mac + "\""), std::string::npos) << link;
    probe.closeInput();
    EXPECT_EQ(probe.wait(), 0);
}

// Other users hold the usual name first (TAPs of theirs through the set-uid
// tool): a user's daemon still opens its TAP, under the next free name of
// ours, and the squatters' interfaces stay as they were. Both are users of the
// test's own (an /etc overlay); the daemon's side runs as its user beside a
// root-owned set-uid copy of the tool, as installed.
TEST_F(TapOpenNetns, ANameOthersHoldGivesTheNextFreeOne) {
    ScratchUsers users;
    if (!users.ready()) JPR_SKIP_NO_NAMESPACES(users.why());
    const std::string tag = std::to_string(::getpid() % 100000);
    const std::string eve = "qbxe" + tag, mallory = "qbxm" + tag, alice = "qbxa" + tag;
    ASSERT_GT(users.add(eve), 0);
    ASSERT_GT(users.add(mallory), 0);
    const long aliceUid = users.add(alice);
    ASSERT_GT(aliceUid, 0);
    OpenDir installed;
    const std::string tool = installed.put(QBX_TAP_TOOL, "qubrix-tap-config", true);
    const std::string probe = installed.put(QBX_VTAPIO_PROBE, "vtapio_probe");
    ASSERT_FALSE(tool.empty());
    ASSERT_FALSE(probe.empty());
    std::vector<int> held;
    // Each holds two, as many as a user may.
    for (const auto& [who, dev] : {std::pair<std::string, const char*>{eve, "tap8"}, {eve, "tap3"}, {mallory, "tap4"}}) {
        const RunResult r = runProgram(
            withPrivateRun(nsp->name(), asUser(who, {tool, "--interface", dev, "--tap-flags", "1"})), true);
        ASSERT_EQ(r.status, 0) << dev << "\n" << r.err;
        held.push_back(r.fd);
    }
    const std::string squatted = nsp->json("-d link show dev tap8");
    const struct Case {
        const char* configured;
        const char* opened;
    } cases[] = {{"-", "tap9"}, {"tap3", "tap5"}};
    for (const Case& c : cases) {
        JprTestHelperProc daemon(
            withPrivateRun(nsp->name(), asUser(alice, {probe, "open", c.configured, "0.0.0.0", "0", "-"})), false);
        ASSERT_FALSE(daemon.waitLine("READY").empty()) << c.configured << "\n" << daemon.text();
        EXPECT_NE(daemon.text().find(std::string("name=") + c.opened + "\n"), std::string::npos) << daemon.text();
        vtap_tun_link l{};
        {
            InNetNs in(nsp->name());
            ASSERT_TRUE(in.entered());
            ASSERT_EQ(vtap_tun_link_named(c.opened, &l), 1) << c.opened;
        }
        EXPECT_EQ(l.owner, aliceUid) << c.opened;
        daemon.closeInput();
        EXPECT_EQ(daemon.wait(), 0);
    }
    EXPECT_EQ(nsp->json("-d link show dev tap8"), squatted);
    for (int fd : held) ::close(fd);
    EXPECT_EQ(users.hostAccountsChanged(), "");
}

// Another user's run of the tool is making a TAP of the usual name (stopped
// before the TAP exists; the name is taken from the moment it is recorded):
// a user's daemon opens the next free name rather than one it would be
// refused.
TEST_F(TapOpenNetns, ANameAnothersRunIsMakingGivesTheNextFreeOne) {
    ScratchUsers users;
    if (!users.ready()) JPR_SKIP_NO_NAMESPACES(users.why());
    const std::string tag = std::to_string(::getpid() % 100000);
    const std::string mallory = "qbxm" + tag, alice = "qbxa" + tag;
    ASSERT_GT(users.add(mallory), 0);
    ASSERT_GT(users.add(alice), 0);
    OpenDir installed;
    const std::string tool = installed.put(QBX_TAP_TOOL, "qubrix-tap-config", true);
    const std::string probe = installed.put(QBX_VTAPIO_PROBE, "vtapio_probe");
    ASSERT_FALSE(tool.empty());
    ASSERT_FALSE(probe.empty());
    HeldRun his(withPrivateRun(nsp->name(), asUser(mallory, {tool, "--interface", "tap8", "--tap-flags", "1"})), tool,
                [](const HeldCall& c, const HeldRun&) {
                    return c.entry && c.nr == SYS_ioctl && c.arg[1] == TUNSETIFF;
                });
    ASSERT_TRUE(his.waitHeld()) << his.result().err;
    JprTestHelperProc daemon(withPrivateRun(nsp->name(), asUser(alice, {probe, "open", "-", "0.0.0.0", "0", "-"})),
                             false);
    ASSERT_FALSE(daemon.waitLine("READY").empty()) << daemon.text();
    EXPECT_NE(daemon.text().find("name=tap9\n"), std::string::npos) << daemon.text();
    his.go();
    const RunResult r = his.result();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "tap8");
    if (r.fd >= 0) ::close(r.fd);
    daemon.closeInput();
    EXPECT_EQ(daemon.wait(), 0);
    EXPECT_EQ(users.hostAccountsChanged(), "");
}
