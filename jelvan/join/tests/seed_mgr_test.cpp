// The seed manager over seed data served from memory through the real DNS
// answer parser: query sequences, seed data, refusals and their log lines.
#include <gtest/gtest.h>

#include "JdjSeedMgr.h"
#include "JioEndpoint.h"
#include "JipMyHostID.h"
#include "JprLogCapture.h"
#include "JprTestConfig.h"
#include "SeedTestSupport.h"
#include "SeedZone.h"

using namespace jelvan;
using namespace jelvan::seedtest;
using testsupport::JprLogCapture;

namespace {

// Runs a seed manager with its two ends replaced: questions go to an in-memory zone that notes
// each name asked, and seeds to be linked go to a recorder. Tests then compare both lists with
// what the manager returned. The zone and the recorder last for a whole test, so names and links
// from several managers add up until clearAsked() or clear() is called.
class SeedMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The configuration is static state, so it is set up before each test and dropped in
        // TearDown. It has to exist before make(), which reads the own HIT from it. A fatal
        // failure here keeps the test body from running.
        ASSERT_EQ(testsupport::initTestConfig(), 0);
        linker = std::make_shared<RecordingLinker>();
    }
    void TearDown() override { JprConfig::cleanup(); }

    // Takes the static names before the fixed seeds, the reverse of create(). The lookup holds a
    // pointer to the fixture, so a manager must not be used after its test ends.
    JdjSeedMgr::Ptr make(const std::string& base, std::uint64_t random = 0,
                         const JdjSeedMgr::StaticNames& names = {}, const JdjSeedMgr::SeedAddrMap& fixed = {}) {
        JdjSeedMgr::Options o;
        o.lookup = [this](const JnsRecordBase& q) { return mem.lookup(q); };
        // Captured by value, because the manager calls this after the parameter is gone. The fixed
        // number makes the start index of the dynamic walk, and so the order of questions,
        // predictable.
        o.random = [random] { return random; };
        return JdjSeedMgr::create(base, fixed, names, JprConfig::getMyHIT(), linker, o);
    }

    MemZone mem;
    std::shared_ptr<RecordingLinker> linker;
};

// The questions for one complete seed, in order: four HIT parts, the protocols, then the addresses
// at the name itself. A failed step leaves the later names unasked, so only a seed read to its end
// matches the whole list.
std::vector<std::string> seedQueries(const std::string& f) {
    return {"hit0." + f, "hit1." + f, "hit2." + f, "hit3." + f, "proto." + f, f};
}

void append(std::vector<std::string>& a, const std::vector<std::string>& b) { a.insert(a.end(), b.begin(), b.end()); }

}  // namespace

TEST_F(SeedMgrTest, SeedDataGivesEveryAddressWithEveryTransport) {
    const auto mgr = make("");
    JipHIT::ConstPtr hit;
    JdjSeedMgr::AddrQList addrs;
    ASSERT_EQ(mgr->lookup_SeedInfo("s4.seeds.test", hit, addrs), 0);
    EXPECT_EQ(to_string(*hit), seedHitText(4));
    std::vector<std::string> texts;
    for (const auto& a : addrs) texts.push_back(a->toString());
    // Addresses form the outer loop and transports the inner one: 2 addresses with 2 transports
    // give 4 endpoints. The order can be compared exactly here because the memory zone does not
    // rotate its records.
    EXPECT_EQ(texts, (std::vector<std::string>{"ipv4:udp:198.51.100.41:443...", "ipv4:tcp:198.51.100.41:80...",
                                               "ipv4:udp:198.51.100.42:443...", "ipv4:tcp:198.51.100.42:80..."}));
    EXPECT_EQ(mem.asked(), seedQueries("s4.seeds.test"));
}

// The result tells which step failed: -1 for a missing HIT part, -5 for missing protocols. s0 gets
// as far as hit2, so the log names that question and not hit0.
TEST_F(SeedMgrTest, SeedDataFailuresByStep) {
    const auto mgr = make("");
    struct Case {
        std::string fqdn;
        int result;
        const char* logged;
    } cases[] = {
        {"s0.seeds.test", -1, "DNS lookup error for hit2.s0.seeds.test : DNS error"},
        {"noproto.seeds.test", -5, "DNS lookup error for proto.noproto.seeds.test : DNS error"},
        {"nothere.seeds.test", -1, "DNS lookup error for hit0.nothere.seeds.test : DNS error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fqdn);
        JprLogCapture log;
        JipHIT::ConstPtr hit;
        JdjSeedMgr::AddrQList addrs;
        EXPECT_EQ(mgr->lookup_SeedInfo(c.fqdn, hit, addrs), c.result);
        // The HIT stays unset even for noproto, whose four HIT parts were read before the protocol
        // step failed: the outputs are filled on success only.
        EXPECT_FALSE(hit);
        EXPECT_TRUE(addrs.empty());
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        // Linking by name turns both lookup failures, -1 and -5, into -1. That leaves 0 for a seed
        // that was readable but gave nothing to link, as below.
        EXPECT_EQ(mgr->link_seedByFQDN(c.fqdn), -1);
        EXPECT_TRUE(log.contains("unable to query DNS for '" + c.fqdn + "'"));
    }
    // Only an unsupported protocol: the seed is skipped, not linked.
    JprLogCapture log;
    EXPECT_EQ(mgr->link_seedByFQDN("bad.seeds.test"), 0);
    EXPECT_TRUE(log.contains("seed protocol not supported: 99 (bad.seeds.test)"));
    EXPECT_TRUE(log.contains("bad seed info: " + seedHitText(33) + " (0)"));
    EXPECT_TRUE(linker->links().empty());
}

TEST_F(SeedMgrTest, DynamicIndicesFromPipInfo) {
    // .5 gives n = 5: from start 4 the walk asks pip04, pip05, pip00; s0 has
    // no hit2 record, which ends the walk with -2 after s4 and s5 were linked.
    JprLogCapture log;
    const auto mgr = make("seeds.test", 4);
    EXPECT_EQ(mgr->connectDynamicSeeds(), -2);
    std::vector<std::string> want = {"pipinfo.seeds.test", "pip04.seeds.test"};
    append(want, seedQueries("s4.seeds.test"));
    want.push_back("pip05.seeds.test");
    append(want, seedQueries("s5.seeds.test"));
    want.push_back("pip00.seeds.test");
    append(want, {"hit0.s0.seeds.test", "hit1.s0.seeds.test", "hit2.s0.seeds.test"});
    EXPECT_EQ(mem.asked(), want);
    EXPECT_EQ(linker->seeds(), (std::vector<std::string>{seedHitText(4), seedHitText(5)}));
    // One unsupported protocol does not cost the seed: s5 is still linked through what else it
    // offers, while bad.seeds.test, with nothing usable, is skipped.
    EXPECT_TRUE(log.contains("seed protocol not supported: 99 (s5.seeds.test)"));
    EXPECT_TRUE(log.contains("connecting to '" + seedHitText(4) + "'"));
}

TEST_F(SeedMgrTest, DynamicWalkWrapsAndStopsAtItsStart) {
    {
        // n = 1 from start 1: pip01, pip00, then back at the start.
        JprLogCapture log;
        const auto mgr = make("good.test", 1);
        // n is the highest index, not a count, so n = 1 allows two seeds. The result is the number
        // linked.
        EXPECT_EQ(mgr->connectDynamicSeeds(), 2);
        EXPECT_TRUE(log.contains("less parallel PIP query: 1 (1)"));
        EXPECT_EQ(linker->seeds(), (std::vector<std::string>{seedHitText(17), seedHitText(16)}));
    }
    {
        // .16 masks to n = 0: only pip00.
        JprLogCapture log;
        mem.clearAsked();
        const auto mgr = make("tiny.test", 12345);
        EXPECT_EQ(mgr->connectDynamicSeeds(), 1);
        EXPECT_EQ(mem.asked()[1], "pip00.tiny.test");
        // Two questions find the seed (pipinfo, pip00) and six read it. Clearing the list first
        // keeps the previous manager's questions out of this count.
        EXPECT_EQ(mem.asked().size(), 2u + 6u);
        EXPECT_TRUE(log.contains("less parallel PIP query: 0 (0)"));
    }
    {
        // .255 masks to n = 47: three indices from 46: pip46, pip47, pip00.
        // pip46 does not exist: the walk fails at its first query.
        JprLogCapture log;
        mem.clearAsked();
        // 255 has all eight bits set, so the 47 left over is the mask itself (0x2F). That mask
        // lacks bit 4, which is why 16 became 0 above, while 5 passes unchanged.
        const auto mgr = make("big.test", 46);
        EXPECT_EQ(mgr->connectDynamicSeeds(), -1);
        EXPECT_EQ(mem.asked(), (std::vector<std::string>{"pipinfo.big.test", "pip46.big.test"}));
        EXPECT_TRUE(log.contains("DNS lookup error for pip46.big.test : DNS error"));
    }
    // Called directly, with no pipinfo read first: index 47 ends up asking for pip00. Earlier
    // questions are still in the list, so only the last one is checked.
    EXPECT_EQ(make("x.test", 0)->link_seedsByPIP(47), -1);
    EXPECT_EQ(mem.asked().back(), "pip00.x.test");
}

TEST_F(SeedMgrTest, NoSeedDomainMeansNoDnsTraffic) {
    JprLogCapture log;
    EXPECT_EQ(make("")->connectDynamicSeeds(), -1);
    EXPECT_TRUE(mem.asked().empty());
    EXPECT_TRUE(log.contains("No Seed Domain Base namse is specified (Test Env); do not use Dynamic Seeds"));
    // A domain without pipinfo.
    EXPECT_EQ(make("nothing.test")->connectDynamicSeeds(), -2);
    EXPECT_TRUE(log.contains("DNS lookup error for pipinfo.nothing.test : DNS error"));
}

TEST_F(SeedMgrTest, StaticNamesStopAtTheFirstUnreadable) {
    JprLogCapture log;
    EXPECT_EQ(make("", 0, {"st.seeds.test"})->connectStaticSeeds(), 1);
    // A skipped seed adds 0 and the walk goes on, so only st is counted. An unreadable one, as in
    // the last case, ends it with -1.
    EXPECT_EQ(make("", 0, {"bad.seeds.test", "st.seeds.test"})->connectStaticSeeds(), 1);
    EXPECT_TRUE(log.contains("seed 'bad.seeds.test' is skipped"));
    // Both calls above linked st; without this the check for no links at the end would fail.
    linker->clear();
    // Set order: "noproto..." before "st...": the walk ends before st is asked.
    EXPECT_EQ(make("", 0, {"noproto.seeds.test", "st.seeds.test"})->connectStaticSeeds(), -1);
    EXPECT_TRUE(linker->links().empty());
}

TEST_F(SeedMgrTest, FixedSeedsCountEveryEntryAndNeverLinkAnOwnHIT) {
    JdjSeedMgr::SeedAddrMap fixed;
    const JipHIT::ConstPtr other = JipHIT::create(seedHitText(40));
    fixed[other].push_back(JioUdpEndpoint::create(443, boost::asio::ip::make_address_v4("198.51.100.80")));
    fixed[JprConfig::getMyHIT()].push_back(JioUdpEndpoint::create(443, boost::asio::ip::make_address_v4("198.51.100.81")));
    JprLogCapture log;
    // The result counts map entries, the own HIT included, so it is 2 although a single link is
    // made.
    EXPECT_EQ(make("", 0, {}, fixed)->connectFixedSeeds(), 2);
    EXPECT_TRUE(log.contains("Seed should not have to use FixedIP for joining"));
    ASSERT_EQ(linker->links().size(), 1u);
    EXPECT_EQ(linker->links()[0].seed, seedHitText(40));
    EXPECT_EQ(linker->links()[0].my, to_string(*JprConfig::getMyHIT()));
    EXPECT_EQ(linker->links()[0].addrs, (std::vector<std::string>{"ipv4:udp:198.51.100.80:443..."}));
    // Every linked seed becomes a target of the DHCP broadcasts; the own HIT does not.
    std::vector<std::string> targets;
    JprConfig::apply2allHITs4dhcpC2Sbcast([&](const JipHIT::ConstPtr& h) { targets.push_back(to_string(*h)); });
    EXPECT_EQ(targets, (std::vector<std::string>{seedHitText(40)}));
}

// A program is told each seed as it is handed on (to show the join's
// steps), and never the own HIT, which is not linked.
TEST_F(SeedMgrTest, EachSeedHandedOnIsTold) {
    JdjSeedMgr::SeedAddrMap fixed;
    fixed[JipHIT::create(seedHitText(40))].push_back(
        JioUdpEndpoint::create(443, boost::asio::ip::make_address_v4("198.51.100.80")));
    fixed[JprConfig::getMyHIT()].push_back(JioUdpEndpoint::create(443, boost::asio::ip::make_address_v4("198.51.100.81")));
    std::vector<std::string> told;
    JdjSeedMgr::Options o;
    o.lookup = [this](const JnsRecordBase& q) { return mem.lookup(q); };
    // Writes into a local of the test, which therefore has to be declared before the manager and
    // outlive its calls.
    o.linked = [&told](const JipHIT::ConstPtr& seed, const JdjSeedMgr::AddrQList& addrs) {
        std::string line = to_string(*seed);
        for (const auto& a : addrs) line += " " + a->toString();
        told.push_back(line);
    };
    const auto mgr = JdjSeedMgr::create("", fixed, {}, JprConfig::getMyHIT(), linker, o);
    ASSERT_TRUE(mgr);
    EXPECT_EQ(mgr->connectFixedSeeds(), 2);
    EXPECT_EQ(told, (std::vector<std::string>{seedHitText(40) + " ipv4:udp:198.51.100.80:443..."}));
    EXPECT_EQ(linker->links().size(), told.size());
}

TEST_F(SeedMgrTest, LookupResultTexts) {
    // A null list means the lookup failed, an empty one that it worked but kept no record. A null
    // entry inside a list is printed as text and not dereferenced.
    EXPECT_EQ(JdjSeedMgr::RQsPtr_to_string(nullptr), "DNS error");
    EXPECT_EQ(JdjSeedMgr::RQsPtr_to_string(std::make_shared<JnsRecordBase::QList>()), "no record found");
    auto two = std::make_shared<JnsRecordBase::QList>();
    const std::uint8_t a[4] = {198, 51, 100, 1};
    two->push_back(JnsRecordA::create("x.test", a, 5));
    two->push_back(nullptr);
    EXPECT_EQ(JdjSeedMgr::RQsPtr_to_string(two), "x.test Type:1 ttl:5 IPv4Addr:198.51.100.1, NULL-RRec");
}

TEST_F(SeedMgrTest, CreationNeedsALinker) {
    JprLogCapture log;
    // The other arguments are the ones make("") succeeds with, so the missing linker alone causes
    // the refusal. It shows as a null pointer, which callers have to check.
    EXPECT_FALSE(JdjSeedMgr::create("", {}, {}, JprConfig::getMyHIT(), nullptr));
}
