// The accessors of the configuration, the own addresses, the epoch time,
// the transforms and the TAP helper's privilege.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/path.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "JioEndpoint.h"
#include "JprLogCapture.h"
#include "JprSkip.h"
#include "JpsPaths.h"

using namespace jelvan;
using namespace jelvan::cfgtest;
using boost::asio::ip::make_address_v4;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::JprTestDir;

namespace {

// The message brings its own newline and invariantText adds a full stop and another, so the
// expected text ends in "yet.\n.\n".
const std::string kNoConfig = invariantText("fA(xsqInst()!=0)", "jelvan configuration is not created yet.\n");

// Builds a made-up list of host addresses in the given order, so that the filter tests don't
// depend on the machine they run on. make_address_v4 throws on a malformed text.
JioNetLink::AddrV4List hostAddrs(const std::vector<std::string>& texts) {
    JioNetLink::AddrV4List out;
    for (const auto& t : texts) out.push_back(std::make_shared<boost::asio::ip::address_v4>(make_address_v4(t)));
    return out;
}

// The own addresses as "udp:198.51.100.10:4000" texts, in the walk's order.
std::vector<std::string> myAddrTexts() {
    // A null result and an empty one both give an empty vector here; a test that must tell them
    // apart has to call getMyPhyAddrQs itself. Whatever isn't UDP is labelled "tcp:".
    std::vector<std::string> out;
    const auto q = JprConfig::getMyPhyAddrQs();
    if (!q) return out;
    for (const auto& a : *q) {
        out.push_back(std::string(a->type() == kJioTypeUdp ? "udp:" : "tcp:") + a->getAddress().to_string() + ":" +
                      std::to_string(a->getPort()));
    }
    return out;
}

// vifAttrs is pasted directly after "<vif", so a non-empty value must begin with a space. A failed
// ASSERT_EQ leaves just this helper, not the calling test, which then goes on without a
// configuration.
void initWithVif(const std::string& vifAttrs) {
    ASSERT_EQ(JprConfig::initialize(writeCfg(cfgText("", vifAttrs, "", myKey(), "")), kPassphrase), 0);
}

}  // namespace

// Runs a table of calls with no configuration present and expects the same exception text from
// them, then checks the functions that work without one.
TEST(JprConfigAccessors, EveryAccessorRaisesWithoutAConfiguration) {
    CleanConfig clean;
    // Both objects are made before the table because two of the lambdas capture them by reference;
    // they must live until the loop has run.
    const auto hit = JipHIT::create(std::string("2001001A2B3C00000000000000000001"));
    const auto addr = JioUdpEndpoint::create(4000, make_address_v4("198.51.100.1"));
    // std::function<void()> drops the return values, so getters of different types fit in one
    // table. The name beside each call goes into the trace and tells which one failed.
    const std::pair<const char*, std::function<void()>> accessors[] = {
        {"getMidInfos", [] { JprConfig::getMidInfos(); }},
        {"getMyHIQList", [] { JprConfig::getMyHIQList(); }},
        {"getMyHIT", [] { JprConfig::getMyHIT(); }},
        {"getMyHostID", [] { JprConfig::getMyHostID(); }},
        {"getUdpPortMin", [] { JprConfig::getUdpPortMin(); }},
        {"getUdpPortMax", [] { JprConfig::getUdpPortMax(); }},
        {"getTcpPortMin", [] { JprConfig::getTcpPortMin(); }},
        {"getTcpPortMax", [] { JprConfig::getTcpPortMax(); }},
        {"getSeedStaticAddrs", [] { JprConfig::getSeedStaticAddrs(); }},
        {"getSeedDomainBaseStr", [] { JprConfig::getSeedDomainBaseStr(); }},
        {"getJdbKachePath", [] { JprConfig::getJdbKachePath(); }},
        {"setJdbKachePath", [] { JprConfig::setJdbKachePath("/tmp/x"); }},
        {"getAsDhcpdFname", [] { JprConfig::getAsDhcpdFname(); }},
        {"isNotBehindNATs", [] { JprConfig::isNotBehindNATs(); }},
        {"hasJCertCheck", [] { JprConfig::hasJCertCheck(); }},
        {"setJCertCheck", [] { JprConfig::setJCertCheck(false); }},
        {"getNetworkHI", [] { JprConfig::getNetworkHI(); }},
        {"getMyVIPs", [] { JprConfig::getMyVIPs(); }},
        {"replaceMyVIPs", [] { JprConfig::replaceMyVIPs(make_address_v4("203.0.113.5")); }},
        {"appendMyVIPs", [] { JprConfig::appendMyVIPs(make_address_v4("203.0.113.5")); }},
        {"getMyPhyAddrQs", [] { JprConfig::getMyPhyAddrQs(); }},
        {"replaceMyListenPort", [] { JprConfig::replaceMyListenPort(kJioTypeUdp, 4000); }},
        {"replaceMyListenPort with addresses",
         [] { JprConfig::replaceMyListenPort(kJioTypeUdp, 4000, hostAddrs({"198.51.100.1"})); }},
        {"updateMyPhyAddrs", [&addr] { JprConfig::updateMyPhyAddrs(addr); }},
        {"addHIT4dhcpC2Sbcast", [&hit] { JprConfig::addHIT4dhcpC2Sbcast(hit); }},
        {"apply2allHITs4dhcpC2Sbcast", [] { JprConfig::apply2allHITs4dhcpC2Sbcast([](const JipHIT::ConstPtr&) {}); }},
        {"getUSecSinceEpoch", [] { JprConfig::getUSecSinceEpoch(); }},
        {"getUSecSinceEpoch of a time", [] { JprConfig::getUSecSinceEpoch("20100305T090703"); }},
        {"toUnivPTime", [] { JprConfig::toUnivPTime(0); }},
        {"getUSecSinceBDay", [] { JprConfig::getUSecSinceBDay(); }},
        {"updateEpochTime", [] { JprConfig::updateEpochTime(1); }},
    };
    // A call that doesn't throw is recorded with ADD_FAILURE and the loop goes on, so one run
    // reports all such accessors. An exception of another type isn't caught here and ends the
    // test.
    for (const auto& a : accessors) {
        SCOPED_TRACE(a.first);
        try {
            a.second();
            ADD_FAILURE() << "no exception";
        } catch (const JpcException& e) {
            EXPECT_NE(std::string(e.what()).find(kNoConfig), std::string::npos) << e.what();
            // The report names the configuration's header.
            EXPECT_NE(e.sourceFile().find("JprConfig.h"), std::string::npos) << e.sourceFile();
        }
    }
    // The exempt ones answer.
    EXPECT_FALSE(JprConfig::isInitialized());
    // 0x7E is binary 1111110: bits 1 to 6 are set and bit 0 is clear, which matches the numbers 1
    // to 6 in the sets below.
    EXPECT_EQ(JprConfig::supportedHipXformsMask(), 0x7Eu);
    EXPECT_EQ(JprConfig::supportedEspXformsMask(), 0x7Eu);
    const JprConfig::XformSet oneToSix{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(JprConfig::refSupportedHipXformsSet(), oneToSix);
    EXPECT_EQ(JprConfig::refSupportedEspXformsSet(), oneToSix);
    // Without a configuration the call returns 0 even for a path in a directory that doesn't
    // exist.
    EXPECT_EQ(JprConfig::persistEpoch("/nonexistent/midepoch"), 0);
    // Arguments out of range are refused before the configuration is looked at.
    EXPECT_FALSE(JprConfig::updateEpochTime(0));

    // The refused calls above must not hinder a later initialization.
    initWithVif("");
    EXPECT_TRUE(JprConfig::isInitialized());
}

// Checks that set values are read back, that appending and replacing VIPs differ, and that nothing
// set here survives into the next configuration.
TEST(JprConfigAccessors, SettersAndVIPs) {
    CleanConfig clean;
    initWithVif("");
    EXPECT_TRUE(JprConfig::hasJCertCheck());
    JprConfig::setJCertCheck(false);
    EXPECT_FALSE(JprConfig::hasJCertCheck());
    JprConfig::setJCertCheck(true);
    EXPECT_TRUE(JprConfig::hasJCertCheck());

    JprConfig::setJdbKachePath("/d/jdbkache");
    EXPECT_EQ(JprConfig::getJdbKachePath(), "/d/jdbkache");

    JprConfig::appendMyVIPs(make_address_v4("203.0.113.5"));
    JprConfig::appendMyVIPs(make_address_v4("203.0.113.5"));  // a second copy is kept
    EXPECT_EQ(JprConfig::getMyVIPs().size(), 2u);
    // Replacing drops both copies appended above and leaves the new address alone in the list.
    JprConfig::replaceMyVIPs(make_address_v4("203.0.113.9"));
    const auto vips = JprConfig::getMyVIPs();
    ASSERT_EQ(vips.size(), 1u);
    EXPECT_EQ(vips.front().to_string(), "203.0.113.9");

    // A new configuration starts with the collections empty and the check on.
    JprConfig::cleanup();
    initWithVif("");
    EXPECT_TRUE(JprConfig::getMyVIPs().empty());
    EXPECT_TRUE(JprConfig::hasJCertCheck());
    // The path set earlier went away with the old configuration; one that names no path starts
    // with this value.
    EXPECT_EQ(JprConfig::getJdbKachePath(), "/tmp/jdbkache");
}

TEST(JprConfigAccessors, MyHostIDOutlivesCleanup) {
    CleanConfig clean;
    initWithVif("");
    const JipMyHostID::ConstPtr qHI = JprConfig::getMyHostID();
    ASSERT_TRUE(qHI);
    // Compares the HITs by value, through the pointers, so the two accessors needn't return the
    // same object.
    EXPECT_EQ(*JprConfig::getMyHIT(), *qHI->refHITPtr());
    JprConfig::cleanup();
    // The caller's copy keeps the identity alive.
    EXPECT_EQ(to_string(*qHI->refHITPtr()), StoredKey::hitText);
    // A <mid> without attributes gives the identity this name, although the stored key was created
    // under "fixture.key".
    EXPECT_EQ(qHI->domainIdStr(), "localMID0.local");
}

TEST(JprConfigAccessors, OwnAddressesLeaveOutVIPsVifNetworksAndLoopback) {
    CleanConfig clean;
    initWithVif(" ip=\"203.0.113.5/24\"");
    {
        JprLogCapture log;
        // Before the first listen port is set there is no address list at all: the accessor
        // returns null and logs why, but doesn't throw.
        EXPECT_FALSE(JprConfig::getMyPhyAddrQs());
        EXPECT_TRUE(log.contains("PIF/JioEoU subsystem is not initiated yet.\n"));
    }
    JprConfig::appendMyVIPs(make_address_v4("203.0.113.5"));
    const auto host = hostAddrs({"127.0.0.1", "198.51.100.10", "203.0.113.5", "203.0.113.77", "127.9.9.9",
                                 "198.51.100.11"});
    JprConfig::replaceMyListenPort(kJioTypeUdp, 4000, host);
    // The result doesn't follow the order of host: .11 precedes .10 although it was given later.
    // In this test and the next, the higher address of a type comes first.
    EXPECT_EQ(myAddrTexts(), (std::vector<std::string>{"udp:198.51.100.11:4000", "udp:198.51.100.10:4000"}));

    // The TCP call keeps the UDP entries; a new UDP port replaces the old ones.
    JprConfig::replaceMyListenPort(kJioTypeTcp, 4001, host);
    // Port 4002 takes the place of 4000 for UDP, while the TCP entries with port 4001 stay.
    JprConfig::replaceMyListenPort(kJioTypeUdp, 4002, host);
    EXPECT_EQ(myAddrTexts(), (std::vector<std::string>{"udp:198.51.100.11:4002", "udp:198.51.100.10:4002",
                                                        "tcp:198.51.100.11:4001", "tcp:198.51.100.10:4001"}));
}

// Shows the two exclusions apart: an interface without a VIP has no network to leave out, and an
// own VIP takes out its single address.
TEST(JprConfigAccessors, OwnAddressesOfAVifWithoutVIPAndOfAnOwnVIPOutsideItsNetwork) {
    CleanConfig clean;
    initWithVif("");  // DHCP: 0.0.0.0/32 excludes only 0.0.0.0
    JprConfig::appendMyVIPs(make_address_v4("198.51.100.50"));
    JprConfig::replaceMyListenPort(kJioTypeUdp, 4000,
                                   hostAddrs({"203.0.113.9", "198.51.100.50", "198.51.100.51", "127.0.0.1"}));
    EXPECT_EQ(myAddrTexts(), (std::vector<std::string>{"udp:203.0.113.9:4000", "udp:198.51.100.51:4000"}));
}

// Follows one learnt address through three steps: it is added, it survives a call for an unknown
// type, and it is removed by a call for its own type.
TEST(JprConfigAccessors, PeerReportedAddressesAndUnknownTypes) {
    CleanConfig clean;
    initWithVif("");
    // Needs no earlier replaceMyListenPort: the learnt address becomes the first entry, with its
    // own port 5555.
    EXPECT_EQ(JprConfig::updateMyPhyAddrs(JioUdpEndpoint::create(5555, make_address_v4("203.0.113.200"))), 0);
    EXPECT_EQ(myAddrTexts(), (std::vector<std::string>{"udp:203.0.113.200:5555"}));
    {
        // Another type makes no endpoint; each address is logged and skipped.
        JprLogCapture log;
        // 7 is neither the UDP nor the TCP type. The call doesn't throw, and the UDP entry already
        // in the list is untouched.
        JprConfig::replaceMyListenPort(7, 4000, hostAddrs({"198.51.100.10"}));
        EXPECT_TRUE(log.contains("unable to instanitate my address 198.51.100.10:4000 (7)."));
        EXPECT_EQ(myAddrTexts(), (std::vector<std::string>{"udp:203.0.113.200:5555"}));
    }
    // The next call for UDP removes the learnt UDP address.
    JprConfig::replaceMyListenPort(kJioTypeUdp, 4000, hostAddrs({"198.51.100.10"}));
    EXPECT_EQ(myAddrTexts(), (std::vector<std::string>{"udp:198.51.100.10:4000"}));
}

// Uses the overload that asks the machine for its addresses, so the test can check properties of
// the result but no fixed list.
TEST(JprConfigAccessors, ReplaceMyListenPortReadsTheHost) {
    CleanConfig clean;
    initWithVif("");
    // This host has at least its loopback address, which is always left out.
    JprConfig::replaceMyListenPort(kJioTypeTcp, 4000);
    // On a host with nothing but loopback the list is empty and the loop body doesn't run; the
    // test then passes without comparing anything.
    for (const auto& t : myAddrTexts()) {
        // rfind with start position 0 can match at the beginning alone, which makes this a prefix
        // test.
        EXPECT_EQ(t.rfind("tcp:", 0), 0u) << t;
        EXPECT_EQ(t.find("tcp:127."), std::string::npos) << t;
    }
}

// Adds b, a and then a second object equal to b, to show that the HITs are kept by value, without
// duplicates and in ascending order.
TEST(JprConfigAccessors, DhcpBroadcastHITs) {
    CleanConfig clean;
    initWithVif("");
    const auto b = JipHIT::create(std::string("2001001A2B3C00000000000000000002"));
    const auto a = JipHIT::create(std::string("2001001A2B3C00000000000000000001"));
    JprConfig::addHIT4dhcpC2Sbcast(b);
    JprConfig::addHIT4dhcpC2Sbcast(a);
    JprConfig::addHIT4dhcpC2Sbcast(JipHIT::create(std::string("2001001A2B3C00000000000000000002")));
    std::vector<std::string> seen;
    // The callback returns 7 to show that its result isn't used: two calls must give 2, where a
    // sum would give 14.
    const int calls = JprConfig::apply2allHITs4dhcpC2Sbcast([&seen](const JipHIT::ConstPtr& hit) {
        seen.push_back(to_string(*hit));
        // The function runs outside the configuration's mutex.
        JprConfig::getMyHIT();
        return 7;
    });
    EXPECT_EQ(calls, 2);
    // The HIT ending in 1 comes first although it was added second.
    EXPECT_EQ(seen, (std::vector<std::string>{"2001001A2B3C00000000000000000001", "2001001A2B3C00000000000000000002"}));
}

// Zero and negative steps are refused silently, a step above the maximum is refused with a log
// entry, and the maximum itself is accepted.
TEST(JprConfigAccessors, UpdateEpochTimeBounds) {
    CleanConfig clean;
    initWithVif("");
    {
        JprLogCapture log;
        EXPECT_FALSE(JprConfig::updateEpochTime(0));
        EXPECT_FALSE(JprConfig::updateEpochTime(-5));
        EXPECT_EQ(log.text(), "");
    }
    // In microseconds this is 157680000 seconds, or 1825 days. It is the largest step accepted;
    // one microsecond more is refused below.
    const long long max = 157680000000000LL;
    const long long before = JprConfig::getUSecSinceEpoch();
    EXPECT_TRUE(JprConfig::updateEpochTime(max));
    // The clock runs on between the two readings, so the difference may exceed max but can't be
    // smaller once the step is applied.
    EXPECT_GE(JprConfig::getUSecSinceEpoch() - before, max);

    JprLogCapture log;
    const long long after = JprConfig::getUSecSinceEpoch();
    EXPECT_FALSE(JprConfig::updateEpochTime(max + 1));
    EXPECT_TRUE(log.contains("Delta too big: 157680000000001 > 157680000000000 (0x8F68BC636001 > 0x8F68BC636000)"))
        << log.text();
    // Had the refused step been applied, the difference would be at least max + 1; now it is just
    // the time that passed.
    EXPECT_LT(JprConfig::getUSecSinceEpoch() - after, max);
}

// Checks that the clock doesn't run backwards, that a malformed time throws, and that a time
// survives the way to microseconds and back.
TEST(JprConfigAccessors, EpochClockConversions) {
    CleanConfig clean;
    initWithVif("");
    const unsigned long long bday1 = JprConfig::getUSecSinceBDay();
    // Two quick readings may fall into the same microsecond, hence not strictly greater.
    EXPECT_GE(JprConfig::getUSecSinceBDay(), bday1);

    // A text that is not an ISO time throws before the mutex is taken.
    EXPECT_ANY_THROW(JprConfig::getUSecSinceEpoch("5 March 2010"));
    EXPECT_TRUE(JprConfig::isInitialized());

    // The same moment as the ISO text below, 5 March 2010 at 09:07:03, built from numbers so that
    // the comparison doesn't rest on the parser under test.
    const boost::posix_time::ptime t(boost::gregorian::date(2010, 3, 5), boost::posix_time::time_duration(9, 7, 3));
    const long long us = JprConfig::getUSecSinceEpoch("20100305T090703");
    const long long back = (JprConfig::toUnivPTime(us) - t).total_seconds();
    EXPECT_LE(back < 0 ? -back : back, 60);  // the two conversions read the clock separately
}

// The 32 hexadecimal digits stand for 16 bytes, and the first 12 digits, 2001001A2B3C, give the
// six bytes expected. FF, the seventh byte, must not appear.
TEST(JviConfig, MacIsTheFirstSixBytesOfTheHIT) {
    const auto hit = JipHIT::create(std::string("2001001A2B3CFFEEDDCCBBAA99887766"));
    EXPECT_EQ(JviConfig::hit2Mac(hit), (std::vector<std::uint8_t>{0x20, 0x01, 0x00, 0x1A, 0x2B, 0x3C}));
    const JviConfig zeroMtu("tap0", make_address_v4("203.0.113.5"), 24, JviConfig::hit2Mac(hit), 0);
    EXPECT_EQ(zeroMtu.getMTU(), 1500);
    const JviConfig mtu("tap0", make_address_v4("203.0.113.5"), 24, JviConfig::hit2Mac(hit), 1400);
    EXPECT_EQ(mtu.getMTU(), 1400);
}

// Needs root twice over: the check without arguments returns true at once for effective user 0,
// and chown to user 1000 is refused to ordinary users.
TEST(JviConfig, TapPrivilege) {
    JPR_SKIP_UNLESS_ROOT();
    {
        JprLogCapture log;
        EXPECT_TRUE(JviConfig::checkTapPrivilege());
        EXPECT_EQ(log.text(), "");
    }
    const std::string dir = JprTestDir::fresh("tap");
    const std::string helper = dir + "/qubrix-tap-config";
    // The content doesn't matter, since the check reads the file's owner and mode and never runs
    // it.
    writeText(helper, "#!/bin/sh\n");
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        bool expected;
    };
    // 04755 is 0755 plus the set-user-id bit 04000. The first case fails on the mode alone and the
    // last on the owner alone, so dropping either half of the condition would be noticed.
    const Case cases[] = {
        {"no set-user-id bit", 0755, 0, false},
        {"set-user-id, owned by root", 04755, 0, true},
        {"set-user-id, owned by another user", 04755, 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chown(helper.c_str(), c.owner, 0), 0);
        ASSERT_EQ(::chmod(helper.c_str(), c.mode), 0);  // after chown, which clears the bit
        // A new capture for each case, so that a warning from an earlier case can't satisfy the
        // check below.
        JprLogCapture log;
        // Passing 1000 makes the check look at the file although the test process itself is root.
        EXPECT_EQ(JviConfig::checkTapPrivilege(helper, 1000), c.expected);
        EXPECT_EQ(log.contains("need suid privilege for " + helper), !c.expected);
        // Root needs no helper privilege at all.
        EXPECT_TRUE(JviConfig::checkTapPrivilege(helper, 0));
    }
    JprLogCapture log;
    EXPECT_FALSE(JviConfig::checkTapPrivilege(dir + "/missing", 1000));
    // The -1 is the return value of stat; the reason, taken from errno, appears as the text after
    // it.
    EXPECT_TRUE(log.contains("stat(" + dir + "/missing) failed (-1): No such file or directory"));
}

// Compares the whole text for a given directory, then checks that the version without arguments
// fills in the directory of the running program.
TEST(JviConfig, TapPrivilegeHowTo) {
    EXPECT_EQ(JviConfig::getStrTapPrivilegeHowTo("/opt/qubrix/bin"),
              "Insufficient Privilege for TAP configuration;\n\nPlease run:\n\n\tsudo sh -c 'cd /opt/qubrix/bin && "
              "chown 0:0 qubrix-service-config qubrix-tap-config qubrix-dhcpc && chmod u+s qubrix-service-config "
              "qubrix-tap-config qubrix-dhcpc'\n");
    const std::string own = JviConfig::getStrTapPrivilegeHowTo();
    // That directory depends on where the test program lies, so just the cd part is searched for.
    EXPECT_NE(own.find("'cd " + JpsUtils::getExeDirPath().string() + " && "), std::string::npos) << own;
}
