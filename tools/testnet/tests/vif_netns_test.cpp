// The virtual network on a qubrix network in namespaces, with the real
// operator node, daemons, TAP tool and front ends: machines named as each
// other's buddies in midcfg.xml get their links and ping each other's VIPs
// both ways over the overlay; the daemon runs the TAP tool with the fixed
// argument vector and an empty environment. Needs root (skipped without).
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "JprNetNs.h"
#include "JprTestDir.h"
#include "JprTestScale.h"
#include "QtnTestNet.h"
#include "QtnText.h"

using jelvan::testsupport::InNetNs;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::scaledMs;
using namespace qtn;

// Named: the test programs are built as one unit with the other tests here.
namespace vifnet {

const int kLoginDeadlineMs = scaledMs(150000);
// The first echo requests wait for the buddies' base exchange.
const int kPingMs = scaledMs(60000);
const int kLogMs = scaledMs(60000);
constexpr int kPings = 3;

// Stands in front of the real tool (beside it as qubrix-tap-config.real):
// writes down the argument vector and the environment it was started with,
// then becomes the tool. Nothing goes to its standard output, which is the
// daemon's name file.
const char* const kToolRecorder =
    "#!/bin/sh\n"
    "d=$(/usr/bin/dirname \"$0\")\n"
    "{ echo run; for a in \"$0\" \"$@\"; do echo \"arg=$a\"; done;"
    " /usr/bin/tr '\\0' '\\n' < /proc/$$/environ | /bin/sed -n 's/^./env=&/p'; } >> \"$d/tap-tool.record\"\n"
    "exec \"$d/qubrix-tap-config.real\" \"$@\"\n";

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(::tolower(c)); });
    return s;
}

// The MAC text of a HIT-derived MAC: the HIT's first six bytes.
std::string macOfHit(const std::string& hitText) {
    std::string mac;
    for (int i = 0; i < 6; ++i) mac += (i ? ":" : "") + lower(hitText.substr(2 * i, 2));
    return mac;
}

class VifNet : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
        work = JprTestDir::fresh("vifnet");
        net = std::make_unique<QtnTestNet>(work, QTN_OPERATOR_PATH, QTN_CLI_PATH, nullptr);
        if (!net->wire({"alice", "bob", "carol"})) GTEST_SKIP() << net->why();
        for (int i = 0; i < 3; ++i) passwords.push_back(randomPassword());
        ASSERT_TRUE(net->makeOperator(passwords, {})) << net->why();
        ASSERT_TRUE(writeTextFile(work + "/tap-recorder", kToolRecorder, 0755));
        QtnTestNet::VifSetup vif;
        vif.tapTool = QTN_TAP_TOOL_PATH;
        vif.dhcpHelper = QTN_DHCPC_PATH;
        vif.keyTool = QTN_MACHINE_KEY_PATH;
        vif.buddies = 2;  // alice and bob; carol is nobody's buddy
        vif.tapWrapper = work + "/tap-recorder";
        ASSERT_TRUE(net->setVif(vif)) << net->why();
        ASSERT_TRUE(net->startNode()) << net->why();
        for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(net->setUpMachine(i)) << net->why();
        for (std::size_t i = 0; i < 2; ++i) logIn(i);
    }
    void TearDown() override {
        if (net) {
            for (std::size_t i = 0; i < net->machineCount(); ++i) net->logOut(i, scaledMs(30000));
            EXPECT_TRUE(net->teardown(HasFailure())) << "left behind in " << work;
        }
    }
    void logIn(std::size_t i) {
        const LoginResult r = net->logIn(i, passwords[i], kLoginDeadlineMs);
        ASSERT_TRUE(r.pairing) << r.transcript << "\n" << lastLines(net->daemonLog(i), 30);
        ASSERT_TRUE(r.online) << r.transcript << "\n" << lastLines(net->daemonLog(i), 30);
        EXPECT_EQ(r.vips, net->machine(i).vip);
        EXPECT_EQ(r.status, 0) << r.transcript;
    }
    std::string log(std::size_t i) const { return readTextFile(net->daemonLog(i)); }
    bool waitLog(std::size_t i, const std::string& text, std::size_t times, int ms) const {
        const long long end = nowMs() + ms;
        while (countOf(log(i), text) < times && nowMs() < end) sleepMs(100);
        return countOf(log(i), text) >= times;
    }
    // The TAP interface the tool made for machine i, from the daemon's log.
    std::string tapName(std::size_t i) const {
        const std::string l = log(i);
        const std::size_t at = l.find("TAP device '");
        if (at == std::string::npos) return std::string();
        return l.substr(at + 12, l.find('\'', at + 12) - at - 12);
    }
    void pingBothWays() {
        for (std::size_t i = 0; i < 2; ++i) {
            const std::size_t j = 1 - i;
            std::string out;
            const auto times = net->ping(i, net->machine(j).vip, kPings, kPingMs, &out);
            // Requests held while the base exchange runs are answered together:
            // there may be more replies than asked for.
            EXPECT_GE(times.size(), static_cast<std::size_t>(kPings))
                << net->machine(i).user << " -> " << net->machine(j).vip << "\n"
                << out << "\n"
                << lastLines(net->daemonLog(i), 30);
        }
    }

    std::string work;
    std::vector<std::string> passwords;
    std::unique_ptr<QtnTestNet> net;
};

TEST_F(VifNet, BuddiesPingEachOthersVipBothWaysAndTheToolRanWithItsFixedArguments) {
    pingBothWays();
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(net->machine(i).user);
        const QtnTestNet::Machine& m = net->machine(i);
        const std::string l = log(i);
        EXPECT_NE(l.find("My Virtual IP address is set to '" + m.vip + "/24' at system"), std::string::npos);
        EXPECT_NE(l.find("buddy link " + net->machine(1 - i).hit + ": up"), std::string::npos);
        EXPECT_NE(l.find("not built yet: the app services (PLUGIN facade) and the buddy manager"), std::string::npos);
        // One run of the tool: the argument vector of the TAP's opening, and
        // an empty environment.
        const std::string record = readTextFile(m.dir + "/bin/tap-tool.record");
        const std::string want = "run\narg=" + m.dir + "/bin/qubrix-tap-config\narg=--tap-flags\narg=0x1\narg=--mac\narg=" +
                                 macOfHit(m.hit) + "\narg=--ip\narg=" + m.vip +
                                 "\narg=--netmask\narg=24\narg=--mtu\narg=1500\narg=--link-state\narg=1\n";
        EXPECT_EQ(record, want);
        // The interface with the HIT-derived MAC and the VIP, up.
        const std::string tap = tapName(i);
        ASSERT_FALSE(tap.empty()) << l;
        const CommandResult link = net->inMachineNet(i, {"ip", "-j", "addr", "show", "dev", tap}, 10000);
        EXPECT_NE(link.output.find("\"address\":\"" + macOfHit(m.hit) + "\""), std::string::npos) << link.output;
        EXPECT_NE(link.output.find("\"local\":\"" + m.vip + "\",\"prefixlen\":24"), std::string::npos) << link.output;
        EXPECT_NE(link.output.find("\"UP\""), std::string::npos) << link.output;
    }
}

}  // namespace vifnet
