// Run by seed_dns_netns_test inside its network namespace, through
// `ip netns exec`, so that its resolver asks the dnsmasq of that namespace
// (the namespace's own resolv.conf). Not a test program of its own.
#include <gtest/gtest.h>

#include <algorithm>

#include "JnsConstants.h"
#include "JnsResolver.h"
#include "JoinTestSupport.h"
#include "JprLogCapture.h"
#include "JprTestConfig.h"
#include "SeedZone.h"

using namespace jelvan;
using namespace jelvan::seedtest;
using testsupport::JprLogCapture;

namespace {

std::vector<std::string> texts(const JnsRecordBase::QListPtr& q) {
    std::vector<std::string> out;
    if (q)
        for (const auto& r : *q) out.push_back(to_string(*r));
    return out;
}

std::string ttlFree(std::string t) {
    const auto p = t.find(" ttl:");
    const auto e = t.find(' ', p + 1);
    return t.erase(p, e - p);
}

}  // namespace

TEST(SeedDns, ResolverAgainstTheServer) {
    JprLogCapture log;
    const auto a = JnsResolver::lookupQ(JnsRecordA("s4.seeds.test", nullptr, 0));
    ASSERT_TRUE(a);
    // The server picks the order of the records (dnsmasq rotates them).
    std::vector<std::string> got;
    for (const auto& t : texts(a)) got.push_back(ttlFree(t));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"s4.seeds.test Type:1 IPv4Addr:198.51.100.41",
                                             "s4.seeds.test Type:1 IPv4Addr:198.51.100.42"}));

    const auto c = JnsResolver::lookupQ(JnsRecordCNAME("pip04.seeds.test", "", 0));
    ASSERT_TRUE(c);
    ASSERT_EQ(c->size(), 1u);
    EXPECT_EQ(std::static_pointer_cast<JnsRecordCNAME>(c->front())->getCanonName(), "s4.seeds.test");

    // The answer leads through the CNAME: its A records carry the canonical
    // name, so none is kept, but the query itself worked.
    JnsRecordBase::QList all;
    EXPECT_GE(JnsResolver::query(JnsRecordA("pip04.seeds.test", nullptr, 0), all), 3);
    const auto viaCname = JnsResolver::lookupQ(JnsRecordA("pip04.seeds.test", nullptr, 0));
    ASSERT_TRUE(viaCname);
    EXPECT_TRUE(viaCname->empty());

    EXPECT_FALSE(JnsResolver::lookupQ(JnsRecordA("nothere.seeds.test", nullptr, 0)));
    EXPECT_TRUE(log.contains("res_query() error : -1 (1:nothere.seeds.test)."));

    const auto txt = JnsResolver::lookupQ(JnsRecordTXT("t.seeds.test", "", 0));
    ASSERT_TRUE(txt);
    ASSERT_EQ(txt->size(), 1u);
    EXPECT_EQ(std::static_pointer_cast<JnsRecordTXT>(txt->front())->getText(), "abc");
    const auto mx = JnsResolver::lookupQ(JnsRecordMX("m.seeds.test", 0, "", 0));
    ASSERT_TRUE(mx && mx->size() == 1u);
    EXPECT_EQ(ttlFree(to_string(*mx->front())), "m.seeds.test Type:15 Pref:  5 MX Name:mx.seeds.test");
    const auto srv = JnsResolver::lookupQ(JnsRecordSRV("_x._udp.seeds.test", "", 0, 0, 0, 0));
    ASSERT_TRUE(srv && srv->size() == 1u);
    EXPECT_EQ(ttlFree(to_string(*srv->front())),
              "_x._udp.seeds.test Type:33 Pri/Wt/Port:10/20/5060 TargetName:st.seeds.test");
}

// The outer test reads dnsmasq's query log of this run.
TEST(SeedDns, DynamicWalk) {
    ASSERT_EQ(testsupport::initTestConfig(), 0);
    const auto linker = std::make_shared<RecordingLinker>();
    JdjSeedMgr::Options o;
    o.random = [] { return std::uint64_t(4); };
    const auto mgr = JdjSeedMgr::create("seeds.test", {}, {}, JprConfig::getMyHIT(), linker, o);
    EXPECT_EQ(mgr->connectDynamicSeeds(), -2);
    ASSERT_EQ(linker->links().size(), 2u);
    EXPECT_EQ(linker->links()[0].seed, seedHitText(4));
    // Every address with every transport, address by address in the order
    // the server answered (dnsmasq rotates its records between answers).
    auto addrs = linker->links()[0].addrs;
    ASSERT_EQ(addrs.size(), 4u);
    EXPECT_EQ(addrs[0].substr(9, 13), addrs[1].substr(9, 13));
    EXPECT_EQ(addrs[2].substr(9, 13), addrs[3].substr(9, 13));
    EXPECT_NE(addrs[0].substr(0, 9), addrs[1].substr(0, 9));
    std::sort(addrs.begin(), addrs.end());
    EXPECT_EQ(addrs, (std::vector<std::string>{"ipv4:tcp:198.51.100.41:80...", "ipv4:tcp:198.51.100.42:80...",
                                               "ipv4:udp:198.51.100.41:443...", "ipv4:udp:198.51.100.42:443..."}));
    EXPECT_EQ(linker->links()[1].seed, seedHitText(5));
    JprConfig::cleanup();
}

TEST(SeedDns, StaticSeeds) {
    ASSERT_EQ(testsupport::initTestConfig(), 0);
    const auto linker = std::make_shared<RecordingLinker>();
    EXPECT_EQ(JdjSeedMgr::create("", {}, {"st.seeds.test"}, JprConfig::getMyHIT(), linker)->connectStaticSeeds(), 1);
    EXPECT_EQ(JdjSeedMgr::create("", {}, {"noproto.seeds.test"}, JprConfig::getMyHIT(), linker)->connectStaticSeeds(),
              -1);
    ASSERT_EQ(linker->seeds(), std::vector<std::string>{seedHitText(32)});
    JprConfig::cleanup();
}

class SeedDnsJoin : public JoinFacadeHarness {};

TEST_F(SeedDnsJoin, TimelineThroughTheRealResolver) {
    ASSERT_EQ(testsupport::initTestConfig("<seed-list><seed-srv>good.test</seed-srv>" +
                                          testsupport::seedXml(seedHitText(90), "198.51.100.90", 443, "udp") +
                                          "</seed-list>"),
              0);
    JfsJOIN::setBuiltinStaticSeedName("st.seeds.test");
    ASSERT_EQ(start(), 0);
    ASSERT_TRUE(statesAre({1, 2}));
    drain();
    EXPECT_EQ(linker->seeds(), (std::vector<std::string>{seedHitText(16), seedHitText(17)}));
    timer->fire();
    ASSERT_TRUE(statesAre({1, 2, 3}));
    timer->fire();
    ASSERT_TRUE(statesAre({1, 2, 3, 4}));
    timer->fire();
    ASSERT_TRUE(statesAre({1, 2, 3, 4, 6}));
    drain();
    EXPECT_EQ(linker->seeds(), (std::vector<std::string>{seedHitText(16), seedHitText(17), seedHitText(32),
                                                         seedHitText(90)}));
}

TEST_F(SeedDnsJoin, NothingInDnsGoesStraightToTheFixedSeeds) {
    ASSERT_EQ(testsupport::initTestConfig("<seed-list><seed-srv>nothing.test</seed-srv>" +
                                          testsupport::seedXml(seedHitText(90), "198.51.100.90", 443, "udp") +
                                          "</seed-list>"),
              0);
    ASSERT_EQ(start(), 0);
    ASSERT_TRUE(statesAre({1, 2, 3, 4}));
    drain();
    EXPECT_EQ(timer->armedMs(), std::vector<unsigned>{8000});
    EXPECT_EQ(linker->seeds(), std::vector<std::string>{seedHitText(90)});
}
