// qubrix-dhcpc against a real DHCP server (dnsmasq) across a veth pair
// between two network namespaces of the test's own: a lease sets the address
// and netmask and nothing else, also through a root-owned set-uid copy run
// by an unprivileged user; with no server the client's failure is the exit
// status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "JprSkip.h"
#include "JprTestDir.h"
#include "JprTestHelperProc.h"
#include "JviTestRun.h"

using namespace jelvan::testkit;
using jelvan::testsupport::JprTestHelperProc;

namespace {

class DhcpcNetns : public ::testing::Test {
protected:
    void SetUp() override {
        JPR_SKIP_UNLESS_ROOT();
        if (::access("/sbin/udhcpc", X_OK) != 0) GTEST_SKIP() << "no /sbin/udhcpc (scripts/install-deps.sh installs it)";
        client = std::make_unique<TestNs>("dc");
        server = std::make_unique<TestNs>("ds");
        if (!client->made() || !server->made()) JPR_SKIP_NO_NAMESPACES("");
        ASSERT_TRUE(sh("ip link add tap5 netns " + client->name() + " type veth peer name srv5 netns " +
                       server->name()));
        ASSERT_TRUE(client->run("link set tap5 up"));
        ASSERT_TRUE(server->run("addr add 203.0.113.1/24 dev srv5"));
        ASSERT_TRUE(server->run("link set srv5 up"));
    }
    void startServer() {
        const std::string dir = jelvan::testsupport::JprTestDir::fresh("dnsmasq");
        dnsmasq = std::make_unique<JprTestHelperProc>(
            std::vector<std::string>{"/usr/bin/ip", "netns", "exec", server->name(), "/usr/sbin/dnsmasq",
                                     "--no-daemon", "--conf-file=/dev/null", "--port=0", "--interface=srv5",
                                     "--bind-interfaces", "--dhcp-range=203.0.113.50,203.0.113.60,255.255.255.0,1h",
                                     "--dhcp-option=3,203.0.113.1", "--dhcp-option=6,203.0.113.1",
                                     "--dhcp-authoritative", "--dhcp-leasefile=" + dir + "/leases",
                                     "--pid-file=", "--user=root", "--log-dhcp"},
            false);
    }
    std::string clientAddr() { return client->json("-4 addr show dev tap5"); }

    std::unique_ptr<TestNs> client, server;
    std::unique_ptr<JprTestHelperProc> dnsmasq;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The name servers the machine uses: the overlay's DHCP never names one.
std::string resolvConf() { return capture("cat /etc/resolv.conf 2>/dev/null"); }

}  // namespace

TEST_F(DhcpcNetns, LeaseSetsTheAddressOnly) {
    startServer();
    for (bool setuid : {false, true}) {
        ASSERT_TRUE(client->run("-4 addr flush dev tap5"));
        OpenDir dir;
        std::string tool = QBX_DHCPC_TOOL;
        if (setuid) {
            tool = dir.put(QBX_DHCPC_TOOL, "qubrix-dhcpc", true);
            ASSERT_FALSE(dir.put(std::filesystem::path(QBX_DHCPC_TOOL).parent_path() / "qubrix-dhcpc-script",
                                 "qubrix-dhcpc-script")
                             .empty());
        }
        std::vector<std::string> argv = {tool, "tap5"};
        if (setuid) argv = asNobody(argv);
        // dnsmasq may take a moment to listen: the client's own retries
        // (five discovers) cover it.
        std::vector<std::string> run = {"/usr/bin/ip", "netns", "exec", client->name()};
        run.insert(run.end(), argv.begin(), argv.end());
        const RunResult lease = runProgram(run, false);
        EXPECT_EQ(lease.status, 0) << setuid << "\n" << lease.err << "\n" << dnsmasq->text();
        const std::string a = clientAddr();
        // An address of the server's range (.50 to .60), with its netmask.
        EXPECT_TRUE(std::regex_search(a, std::regex("\"local\":\"203\\.0\\.113\\.(5[0-9]|60)\",\"prefixlen\":24")))
            << a;
        // The server offered a router and a name server: neither is taken.
        const std::string routes = client->json("-4 route show");
        EXPECT_FALSE(has(routes, "gateway")) << routes;
        EXPECT_FALSE(has(routes, "default")) << routes;
        EXPECT_FALSE(has(resolvConf(), "203.0.113.1"));
    }
}

TEST_F(DhcpcNetns, NoServerIsAFailure) {
    const RunResult r = runProgram({"/usr/bin/ip", "netns", "exec", client->name(), QBX_DHCPC_TOOL, "tap5"}, false);
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.status, -1) << "the client did not end by itself";
    EXPECT_FALSE(has(clientAddr(), "203.0.113."));
}
