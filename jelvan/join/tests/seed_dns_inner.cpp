// Run by seed_dns_netns_test inside its network namespace, through
// `ip netns exec`, so that its resolver asks the dnsmasq of that namespace
// (the namespace's own resolv.conf). Not a test program of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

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

class SeedDnsJoin : public JoinFacadeHarness {
protected:
    // With seed 90 configured (and the seed domain, when one is given) the
    // join goes from the dynamic seeds straight to the fixed one.
    void joinsThroughTheFixedSeed(const std::string& seedDomain) {
        const std::string srv = seedDomain.empty() ? "" : "<seed-srv>" + seedDomain + "</seed-srv>";
        ASSERT_EQ(testsupport::initTestConfig("<seed-list>" + srv +
                                              testsupport::seedXml(seedHitText(90), "198.51.100.90", 443, "udp") +
                                              "</seed-list>"),
                  0);
        JfsJOIN::setBuiltinStaticSeedName("st.seeds.test");
        ASSERT_EQ(start(), 0);
        ASSERT_TRUE(statesAre({1, 2, 4}));
        drain();
        EXPECT_EQ(timer->armedMs(), std::vector<unsigned>{8000});
        EXPECT_EQ(linker->seeds(), std::vector<std::string>{seedHitText(90)});
    }
};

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

// The outer test reads which names these two asked: neither asks the
// built-in name, which the server would answer.
TEST_F(SeedDnsJoin, NothingInDnsGoesStraightToTheFixedSeeds) { joinsThroughTheFixedSeed("nothing.test"); }

TEST_F(SeedDnsJoin, ConfiguredSeedsAloneAskNothing) { joinsThroughTheFixedSeed(""); }

// Hostile answers through the platform resolver: a server of our own on the
// namespace's 127.0.0.1:5353 answers each query with the case's records,
// and the resolver of this thread is pointed at it.
namespace {

class HostileServer {
public:
    // records: the bytes after the question; an: the answer count to claim.
    HostileServer() {
        mFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(5353);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        mBound = mFd >= 0 && ::bind(mFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        timeval tv{0, 100000};
        ::setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        mThread = std::thread([this] { serve(); });
    }
    ~HostileServer() {
        mStop = true;
        mThread.join();
        if (mFd >= 0) ::close(mFd);
    }
    bool bound() const { return mBound; }
    void answerWith(std::uint16_t an, const std::string& records) {
        std::lock_guard<std::mutex> g(mLock);
        mAn = an;
        mRecords = records;
    }

private:
    void serve() {
        // Bounded: the loop ends with the test, each wait is 100 ms.
        while (!mStop) {
            std::uint8_t q[512];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = ::recvfrom(mFd, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n < 12) continue;
            const int qlen = JnsResolver::skipName(q, static_cast<std::size_t>(n), 12);
            if (qlen < 0 || static_cast<std::size_t>(n) < 12u + qlen + 4) continue;
            std::string reply(reinterpret_cast<const char*>(q), 12 + qlen + 4);
            std::lock_guard<std::mutex> g(mLock);
            reply[2] = '\x85';
            reply[3] = '\x80';
            reply[6] = static_cast<char>(mAn >> 8);
            reply[7] = static_cast<char>(mAn & 0xff);
            reply += mRecords;
            ::sendto(mFd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
        }
    }

    int mFd = -1;
    bool mBound = false;
    std::atomic<bool> mStop{false};
    std::thread mThread;
    std::mutex mLock;
    std::uint16_t mAn = 0;
    std::string mRecords;
};

// The fixed part and data of a record whose owner is a pointer to the question.
std::string rr(std::uint16_t type, std::uint16_t rdlen, const std::string& data) {
    std::string r = "\xC0\x0C";
    r += static_cast<char>(type >> 8);
    r += static_cast<char>(type & 0xff);
    r += std::string("\x00\x01\x00\x00\x00\x3C", 6);
    r += static_cast<char>(rdlen >> 8);
    r += static_cast<char>(rdlen & 0xff);
    return r + data;
}

}  // namespace

TEST(SeedDns, HostileAnswersThroughTheResolver) {
    HostileServer server;
    ASSERT_TRUE(server.bound());
    ASSERT_EQ(::res_init(), 0);
    _res.nscount = 1;
    _res.nsaddr_list[0].sin_family = AF_INET;
    _res.nsaddr_list[0].sin_port = htons(5353);
    _res.nsaddr_list[0].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    _res.retrans = 1;
    _res.retry = 1;

    // "hostile.test" takes 14 bytes on the wire: the first record starts at
    // 12 + 14 + 4 = 30 (0x1E), its data at 42 (0x2A).
    struct Case {
        const char* name;
        std::uint16_t an;
        std::string records;
        int result;
        const char* logged;
    } cases[] = {
        {"good", 1, rr(1, 4, "\xC6\x33\x64\x07"), 1, ""},
        {"rdlength past the end", 2, rr(1, 300, "\xC6\x33\x64\x07"), 0, "DNS answer truncated at byte"},
        {"A with 3 bytes", 2, rr(1, 3, "\xC6\x33\x64") + rr(1, 4, "\xC6\x33\x64\x08"), 1,
         "malformed DNS record skipped: type 1, rdlength 3"},
        {"owner pointing at itself", 1, std::string("\xC0\x1E", 2) + rr(1, 4, "\xC6\x33\x64\x07").substr(2), 0,
         "unable to expand Domain Name."},
        {"CNAME name looping", 1, rr(5, 2, "\xC0\x2A"), 0, "unable to expand Canonical Name (for CNAME)."},
        {"counts beyond the records", 60000, rr(1, 4, "\xC6\x33\x64\x07"), 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.answerWith(c.an, c.records);
        JprLogCapture log;
        JnsRecordBase::QList out;
        EXPECT_EQ(JnsResolver::query(JnsRecordA("hostile.test", nullptr, 0), out), c.result);
        if (*c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
    }
}
