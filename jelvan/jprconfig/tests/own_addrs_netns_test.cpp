// The own transport addresses read from a real host: a network namespace
// made by the test, with interfaces on TEST-NET addresses and a virtual
// interface network configured over one of them. Needs root and network
// namespaces; skips with the reason otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "JioConstants.h"
#include "JprConfig.h"
#include "JprCrypto.h"
#include "JprNetNs.h"
#include "JprSkip.h"
#include "JprTestDir.h"

using namespace jelvan;
using jelvan::testsupport::InNetNs;

namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A namespace with two interfaces (dummy, or a veth pair where the kernel has
// no dummy interfaces), removed with everything in it at the end.
class TestNetNs {
public:
    TestNetNs() : mName("qbxcfg" + std::to_string(::getpid())) {}
    ~TestNetNs() {
        if (mMade) run("ip netns del " + mName);
    }
    TestNetNs(const TestNetNs&) = delete;
    TestNetNs& operator=(const TestNetNs&) = delete;

    // Empty on success, else why the namespace cannot be had.
    std::string make(const std::vector<std::string>& commands) {
        if (!run("ip netns add " + mName)) return jelvan::testsupport::noNamespaces("ip netns add failed");
        mMade = true;
        const std::string in = "ip -n " + mName + " ";
        if (!run(in + "link add qbxd0 type dummy") || !run(in + "link add qbxd1 type dummy")) {
            run(in + "link del qbxd0");
            if (!run(in + "link add qbxd0 type veth peer name qbxd1"))
                return "neither dummy nor veth interfaces can be made in a namespace";
        }
        for (const std::string& c : commands) {
            if (!run(in + c)) return "cannot configure the namespace: ip " + c;
        }
        return "";
    }
    const std::string& name() const { return mName; }

private:
    std::string mName;
    bool mMade = false;
};

std::vector<std::string> myAddrTexts() {
    std::vector<std::string> out;
    const auto q = JprConfig::getMyPhyAddrQs();
    if (!q) return out;
    for (const auto& a : *q) {
        out.push_back(std::string(a->type() == kJioTypeUdp ? "udp:" : "tcp:") + a->getAddress().to_string() + ":" +
                      std::to_string(a->getPort()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(JprConfigNetns, OwnAddressesOfTheHost) {
    JPR_SKIP_UNLESS_ROOT();
    TestNetNs ns;
    const std::string why = ns.make({
        "addr add 198.51.100.7/24 dev qbxd0",
        "addr add 198.51.100.9/24 dev qbxd0",
        "addr add 203.0.113.5/25 dev qbxd1",    // the configured VIP
        "addr add 203.0.113.77/25 dev qbxd1",   // inside the virtual interface's network
        "addr add 203.0.113.130/25 dev qbxd1",  // outside it
        "addr add 203.0.113.200/25 dev qbxd1",  // an own VIP outside the configured network
        "link set lo up",
        "link set qbxd0 up",
        "link set qbxd1 up",
    });
    if (!why.empty()) GTEST_SKIP() << why;

    JprCrypto::setupOpenSSL();
    const std::string dir = testsupport::JprTestDir::fresh("netns");
    {
        std::FILE* f = std::fopen((dir + "/midcfg.xml").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("<jprcfg><vif-list><vif ip=\"203.0.113.5/25\"><mid bits=\"512\"/></vif></vif-list></jprcfg>", f);
        std::fclose(f);
    }
    JprConfig::cleanup();
    ASSERT_EQ(JprConfig::initialize(dir + "/midcfg.xml", "netns-test-pass"), 0);
    JprConfig::appendMyVIPs(boost::asio::ip::make_address_v4("203.0.113.200"));
    {
        InNetNs in(ns.name());
        ASSERT_TRUE(in.entered()) << "cannot enter namespace " << ns.name();
        JprConfig::replaceMyListenPort(kJioTypeUdp, 4000);
        JprConfig::replaceMyListenPort(kJioTypeTcp, 4001);
    }
    EXPECT_EQ(myAddrTexts(), (std::vector<std::string>{"tcp:198.51.100.7:4001", "tcp:198.51.100.9:4001",
                                                        "tcp:203.0.113.130:4001", "udp:198.51.100.7:4000",
                                                        "udp:198.51.100.9:4000", "udp:203.0.113.130:4000"}));
    JprConfig::cleanup();
}
