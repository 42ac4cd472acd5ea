// qubrix-dhcpc against a real DHCP server (dnsmasq) between two network
// namespaces of the test's own: as root across a veth pair, and as users of
// the test's own (an /etc overlay) through root-owned set-uid copies on a
// TAP of the user's, whose frames the test carries to a TAP of the server's.
// A lease sets the address and netmask and nothing else; a user's lease only
// inside the VIP ranges installed beside the helpers, and only on his own
// TAP; with no server the client's failure is the exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <regex>

#include "JprSkip.h"
#include "JprTestDir.h"
#include "JprTestHelperProc.h"
#include "JviHeldRun.h"
#include "JviTestRun.h"

#include <fstream>

using namespace jelvan::testkit;
using jelvan::testsupport::JprTestHelperProc;

namespace {

class DhcpcNetns : public ::testing::Test {
protected:
    void SetUp() override {
        JPR_SKIP_UNLESS_ROOT();
        JPR_SKIP_UNLESS_INSTALLED("/sbin/udhcpc", "udhcpc");
        client = std::make_unique<TestNs>("dc");
        server = std::make_unique<TestNs>("ds");
        if (!client->made() || !server->made()) JPR_SKIP_NO_NAMESPACES("");
        ASSERT_TRUE(sh("ip link add tap5 netns " + client->name() + " type veth peer name srv5 netns " +
                       server->name()));
        ASSERT_TRUE(client->run("link set tap5 up"));
        ASSERT_TRUE(server->run("addr add 203.0.113.1/24 dev srv5"));
        ASSERT_TRUE(server->run("link set srv5 up"));
        // The server's end of the users' TAP cable: 198.51.100.0/24.
        const RunResult srv = runProgram({"/usr/bin/ip", "netns", "exec", server->name(), QBX_TAP_TOOL, "--interface",
                                          "tap7", "--tap-flags", "1", "--ip", "198.51.100.1", "--netmask", "24",
                                          "--link-state", "1"},
                                         true);
        ASSERT_EQ(srv.status, 0) << srv.err;
        serverTap = srv.fd;
    }
    void TearDown() override {
        wire.reset();
        for (int fd : {serverTap, userTap}) {
            if (fd >= 0) ::close(fd);
        }
    }
    void startServer() {
        const std::string leases = jelvan::testsupport::JprTestDir::fresh("dnsmasq");
        dnsmasq = std::make_unique<JprTestHelperProc>(
            std::vector<std::string>{"/usr/bin/ip", "netns", "exec", server->name(), "/usr/sbin/dnsmasq",
                                     "--no-daemon", "--conf-file=/dev/null", "--port=0", "--interface=srv5",
                                     "--bind-interfaces", "--dhcp-range=203.0.113.50,203.0.113.60,255.255.255.0,1h",
                                     "--dhcp-option=3,203.0.113.1", "--dhcp-option=6,203.0.113.1",
                                     "--interface=tap7",
                                     "--dhcp-range=198.51.100.50,198.51.100.60,255.255.255.0,1h",
                                     "--dhcp-authoritative", "--dhcp-leasefile=" + leases + "/leases",
                                     "--pid-file=", "--user=root", "--log-dhcp"},
            false);
    }
    std::string clientAddr(const std::string& dev = "tap5") { return client->json("-4 addr show dev " + dev); }
    // Users alice and bob of the test's own (an /etc overlay): whether they
    // could be made.
    bool makeUsers() {
        users = std::make_unique<ScratchUsers>();
        if (!users->ready()) return false;
        const std::string tag = std::to_string(::getpid() % 100000);
        alice = "qbxa" + tag;
        bob = "qbxb" + tag;
        return users->add(alice) > 0 && users->add(bob) > 0;
    }
    // Root-owned set-uid copies of both helpers, with the script, in dir.
    bool installHelpers() {
        helper = dir.put(QBX_DHCPC_TOOL, "qubrix-dhcpc", true);
        tool = dir.put(QBX_TAP_TOOL, "qubrix-tap-config", true);
        return !helper.empty() && !tool.empty() &&
               !dir.put(std::filesystem::path(QBX_DHCPC_TOOL).parent_path() / "qubrix-dhcpc-script",
                        "qubrix-dhcpc-script")
                    .empty();
    }
    // argv run by user in the client's namespace.
    RunResult inClient(const std::string& user, const std::vector<std::string>& argv) {
        return runProgram(withPrivateRun(client->name(), asUser(user, argv)), true);
    }

    std::unique_ptr<TestNs> client, server;
    std::unique_ptr<JprTestHelperProc> dnsmasq;
    std::unique_ptr<TapWire> wire;
    int serverTap = -1, userTap = -1;
    std::unique_ptr<ScratchUsers> users;
    OpenDir dir;
    std::string alice, bob, helper, tool;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The name servers the machine uses: the overlay's DHCP never names one.
std::string resolvConf() { return capture("cat /etc/resolv.conf 2>/dev/null"); }

}  // namespace

// Root's run: any interface of ours, here a veth; the lease goes on as the
// client got it.
TEST_F(DhcpcNetns, LeaseSetsTheAddressOnly) {
    startServer();
    // dnsmasq may take a moment to listen: the client's own retries (five
    // discovers) cover it.
    const RunResult lease = runProgram({"/usr/bin/ip", "netns", "exec", client->name(), QBX_DHCPC_TOOL, "tap5"}, false);
    EXPECT_EQ(lease.status, 0) << lease.err << "\n" << dnsmasq->text();
    const std::string a = clientAddr();
    // An address of the server's range (.50 to .60), with its netmask.
    EXPECT_TRUE(std::regex_search(a, std::regex("\"local\":\"203\\.0\\.113\\.(5[0-9]|60)\",\"prefixlen\":24"))) << a;
    // The server offered a router and a name server: neither is taken.
    const std::string routes = client->json("-4 route show");
    EXPECT_FALSE(has(routes, "gateway")) << routes;
    EXPECT_FALSE(has(routes, "default")) << routes;
    EXPECT_FALSE(has(resolvConf(), "203.0.113.1"));
}

TEST_F(DhcpcNetns, NoServerIsAFailure) {
    const RunResult r = runProgram({"/usr/bin/ip", "netns", "exec", client->name(), QBX_DHCPC_TOOL, "tap5"}, false);
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.status, -1) << "the client did not end by itself";
    EXPECT_FALSE(has(clientAddr(), "203.0.113."));
}

// A user's lease: through set-uid copies of both helpers and the script, on
// his own TAP (cabled to the server's), the address only inside the VIP
// ranges installed beside them; and never on a TAP of another or a veth.
TEST_F(DhcpcNetns, AUsersLeaseOnlyOnHisTapAndInsideTheRanges) {
    if (!makeUsers()) JPR_SKIP_NO_NAMESPACES(users->why());
    ASSERT_TRUE(installHelpers());
    const std::string ranges = dir.path() + "/vip-ranges";
    const auto install = [&](const std::string& text) {
        std::ofstream(ranges) << text;
        return ::chmod(ranges.c_str(), 0644) == 0;
    };
    const RunResult made = inClient(alice, {tool, "--interface", "tap6", "--tap-flags", "1",
                                            "--link-state", "1"});
    ASSERT_EQ(made.status, 0) << made.err;
    userTap = made.fd;
    wire = std::make_unique<TapWire>(userTap, serverTap);
    startServer();

    // Neither on another's TAP nor on an interface that is no TAP.
    for (const auto& [user, dev] : {std::pair<std::string, std::string>{bob, "tap6"}, {alice, "tap5"}}) {
        const RunResult r = inClient(user, {helper, dev});
        EXPECT_EQ(r.status, 255) << user << " " << dev << "\n" << r.err;
        EXPECT_EQ(r.err, "qubrix-dhcpc: not your TAP interface: \"" + dev + "\"\n") << user << " " << dev;
    }
    EXPECT_FALSE(has(clientAddr("tap5"), "\"local\""));

    // Outside the installed ranges: no address, and the run says so.
    ASSERT_TRUE(install("10.77.0.0/16\n"));
    const RunResult outside = inClient(alice, {helper, "tap6"});
    EXPECT_EQ(outside.status, 1) << outside.err << "\n" << dnsmasq->text();
    EXPECT_TRUE(has(outside.err, "qubrix-tap-config: address in no installed VIP range (" + ranges + "): \"198.51.100."))
        << outside.err;
    EXPECT_TRUE(has(outside.err, "qubrix-dhcpc: the lease left no address on \"tap6\"\n")) << outside.err;
    EXPECT_FALSE(has(clientAddr("tap6"), "\"local\"")) << clientAddr("tap6");

    // Inside a range but with a narrower netmask than it (as a /32 lease
    // would be): it would out-rank another user's TAP in that range.
    ASSERT_TRUE(install("198.51.100.0/23\n"));
    const RunResult narrower = inClient(alice, {helper, "tap6"});
    EXPECT_EQ(narrower.status, 1) << narrower.err << "\n" << dnsmasq->text();
    EXPECT_TRUE(has(narrower.err, "qubrix-tap-config: netmask /24 narrower than its VIP range 198.51.100.0/23: \"198.51.100."))
        << narrower.err;
    EXPECT_FALSE(has(clientAddr("tap6"), "\"local\"")) << clientAddr("tap6");

    // Inside them: the leased address and its netmask, nothing else.
    ASSERT_TRUE(install("10.77.0.0/16\n198.51.100.0/24\n"));
    const RunResult lease = inClient(alice, {helper, "tap6"});
    EXPECT_EQ(lease.status, 0) << lease.err << "\n" << dnsmasq->text();
    const std::string a = clientAddr("tap6");
    EXPECT_TRUE(std::regex_search(a, std::regex("\"local\":\"198\\.51\\.100\\.(5[0-9]|60)\",\"prefixlen\":24"))) << a;
    const std::string routes = client->json("-4 route show");
    EXPECT_FALSE(has(routes, "gateway")) << routes;
    EXPECT_FALSE(has(routes, "default")) << routes;
    EXPECT_EQ(users->hostAccountsChanged(), "");
}

namespace {

// Whether a frame is a DHCP request to a server (IPv4, UDP to port 67).
bool dhcpToServer(const unsigned char* f, std::size_t n) {
    if (n < 14 + 20 + 8 || f[12] != 0x08 || f[13] != 0x00 || f[23] != 17) return false;
    const std::size_t ihl = static_cast<std::size_t>(f[14] & 0x0F) * 4;
    return ihl >= 20 && n >= 14 + ihl + 4 && f[14 + ihl + 2] == 0 && f[14 + ihl + 3] == 67;
}

}  // namespace

// Bob's run of the helper is stopped right after it found tap6 his (as he may
// stop it: the run is his); meanwhile he frees tap6 and alice asks for that
// name. The name stays his run's until the run ends: his DHCP client, root's
// to run, never runs on her TAP, and once his run has ended she gets the name.
TEST_F(DhcpcNetns, AStoppedRunKeepsItsTapNameFromOthers) {
    if (!makeUsers()) JPR_SKIP_NO_NAMESPACES(users->why());
    ASSERT_TRUE(installHelpers());
    const RunResult his = inClient(bob, {tool, "--interface", "tap6", "--tap-flags", "1", "--link-state", "1"});
    ASSERT_EQ(his.status, 0) << his.err;
    // Held at the start of the DHCP client, its checks done.
    HeldRun run(withPrivateRun(client->name(), asUser(bob, {helper, "tap6"})), helper,
                [](const HeldCall& c, const HeldRun&) {
                    if (!c.entry) return false;
#ifdef SYS_fork
                    if (c.nr == SYS_fork || c.nr == SYS_vfork) return true;
#endif
                    return c.nr == SYS_clone || c.nr == SYS_clone3;
                },
                false);
    ASSERT_TRUE(run.waitHeld()) << run.result().err;
    ::close(his.fd);
    ASSERT_TRUE(waitFor([&] { return !client->run("link show dev tap6"); }, std::chrono::seconds(60)));
    const RunResult hers = inClient(alice, {tool, "--interface", "tap6", "--tap-flags", "1", "--link-state", "1"});
    run.go();
    const RunResult bobs = run.result();
    int requests = 0;
    if (hers.fd >= 0) {
        ::fcntl(hers.fd, F_SETFL, O_NONBLOCK);
        unsigned char frame[2048];
        for (ssize_t n; (n = ::read(hers.fd, frame, sizeof frame)) > 0;) {
            requests += dhcpToServer(frame, static_cast<std::size_t>(n));
        }
        ::close(hers.fd);
    }
    EXPECT_EQ(requests, 0) << "bob's DHCP client ran on alice's TAP";
    EXPECT_EQ(hers.status, 2) << hers.err;
    EXPECT_EQ(hers.err, "qubrix-tap-config: interface name in use by another run: \"tap6\"\n");
    EXPECT_NE(bobs.status, 0) << bobs.err;
    const RunResult after = inClient(alice, {tool, "--interface", "tap6", "--tap-flags", "1"});
    EXPECT_EQ(after.status, 0) << after.err;
    if (after.fd >= 0) ::close(after.fd);
    EXPECT_EQ(users->hostAccountsChanged(), "");
}
