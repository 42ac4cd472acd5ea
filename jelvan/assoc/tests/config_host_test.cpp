// JscConfigHost: the association's clocks and configuration questions
// answered from a real midcfg.xml (its own program: the configuration and
// the identity indexes are process-wide).
#include <gtest/gtest.h>

#include <fstream>

#include "JioMRUAddrs.h"
#include "JipMyHostID.h"
#include "JprConfig.h"
#include "JprCrypto.h"
#include "JprManualClock.h"
#include "JprTestDir.h"
#include "JscConfigHost.h"
#include "JscConstants.h"

using namespace jelvan;

namespace {

class ConfigHost : public JscConfigHost {
public:
    JipR1CacheSet::ConstPtr refR1CacheSet(const JipMyHostID&) const override { return {}; }
    JasClockTimer::Ptr makeTimer(JasClock::Callback call) override { return clock->makeTimer(nullptr, std::move(call)); }
    JscCertIf* refCertService() override { return nullptr; }
    // Never stepped: these tests arm no timer.
    const testsupport::ManualClock::Ptr clock = testsupport::ManualClock::create();
};

const std::string kSeedHIT = "80812233445566778899AABBCCDDEE03";
const std::string kPass = "assoc-fixture-pass";

std::string writeConfig() {
    JprCrypto::setupOpenSSL();
    const auto id = JipMyHostID::createRandom(64, ALG_RSA, 2, kPass, "cfg.assoc.example");
    const std::string key = *id->getPrivKeyStrPtr(kPass);
    const std::string dir = testsupport::JprTestDir::fresh("cfg");
    std::ofstream out(dir + "/midcfg.xml");
    out << "<?xml version=\"1.0\"?>\n<jprcfg>\n  <vif-list><vif><mid><mykey>" << key
        << "</mykey></mid></vif></vif-list>\n  <seed-list><seed><seed-hit>" << kSeedHIT
        << "</seed-hit><seed-addr protocol=\"udp\"><ip>198.51.100.7</ip><port>4000</port></seed-addr></seed>"
           "</seed-list>\n</jprcfg>\n";
    return dir + "/midcfg.xml";
}

}  // namespace

TEST(ConfigHost, AnswersFromTheConfiguration) {
    ASSERT_EQ(JprConfig::initialize(writeConfig(), kPass), 0);
    ConfigHost host;
    EXPECT_TRUE(host.isEpochAuthority(JipHIT(kSeedHIT)));
    EXPECT_FALSE(host.isEpochAuthority(JipHIT(std::string("80812233445566778899AABBCCDDEE07"))));
    EXPECT_EQ(host.supportedHipXformsMask(), 0x7Eu);
    EXPECT_EQ(host.supportedEspXformsMask(), 0x7Eu);
    EXPECT_EQ(host.hasJCertCheck(), JprConfig::hasJCertCheck());
    EXPECT_EQ(host.isNotBehindNATs(), JprConfig::isNotBehindNATs());
    // The network epoch clock counts from the configuration's start until a
    // seed's step moves it; the first step may be large, later ones not.
    const std::int64_t before = host.epochNowUs();
    EXPECT_LT(before, 60LL * 1000000);
    EXPECT_EQ(host.maxEpochStepUs(), kEpochFirstStepMaxUs);
    EXPECT_TRUE(host.updateEpochTime(400LL * 86400 * 1000000));
    EXPECT_GE(host.epochNowUs() - before, 400LL * 86400 * 1000000);
    EXPECT_EQ(host.maxEpochStepUs(), kEpochMaxStepUs);
    EXPECT_FALSE(host.updateEpochTime(-5));
    JprConfig::cleanup();
}
