// Opening the TAP interface through the real tool, as root in a network
// namespace of the test's own: the interface as the configuration asked,
// frames both ways through the descriptor the tool passed back, the VIP put
// back on, and the interface gone with the descriptor.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>

#include "JprNetNs.h"
#include "JprSkip.h"
#include "JprTestDir.h"
#include "JprTestHelperProc.h"
#include "JviTestRun.h"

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
