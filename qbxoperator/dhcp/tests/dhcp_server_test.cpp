// The DHCP server's decisions over a real store, time stepped: one scripted
// table through the whole frame path (allocation, no address for two HITs,
// NAK, another server chosen, renewal from the stored lease, DECLINE,
// exhaustion, an offer that lapses, RELEASE, messages about addresses that
// are not the sender's), then the leases read back from the store by a new
// server; a sender that asks for another HIT; a store that cannot write; a
// machine that declines every address it gets.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "DhcpClientKit.h"
#include "JprLogCapture.h"
#include "QopDhcpConstants.h"
#include "QopDhcpServer.h"
#include "QopSqliteStore.h"
#include "QopTestKit.h"

using namespace qbxop;
using namespace dhcpkit;

namespace {

constexpr std::int64_t kSec = 1000000;

// Client HITs A..G: ORCHID-like, told apart by their last byte.
std::string hit(char who) {
    std::string h("\x20\x01\x00\x10\x5e\x5e\x5e\x5e\x00\x00\x00\x00\x00\x00\x00", 15);
    return h + who;
}

std::uint32_t vip(int last) { return ip(203, 0, 113, last); }

QopVipPool poolOf(const char* cidr) {
    QopVipPool p;
    std::string why;
    EXPECT_TRUE(QopVipPool::parse(cidr, p, why)) << why;
    return p;
}
QopVipPool pool29() { return poolOf("203.0.113.0/29"); }  // leases .2 to .6

const std::string kServerHit = std::string("\x20\x01\x00\x10\x0e\x0e\x01\x02", 8) + std::string(8, '\x33');

struct Lab {
    explicit Lab(const std::string& name, const QopVipPool& pool = pool29()) {
        dir = qoptest::freshDir(name);
        std::string err;
        store = QopSqliteStore::open(dir + "/store.db", true, err);
        EXPECT_TRUE(store) << err;
        server = std::make_unique<QopDhcpServer>(store, pool, kServerHit);
        EXPECT_TRUE(server->open(err)) << err;
    }
    // Sends msg from its chaddr's HIT; the answer read back (size 0: none).
    Answer send(const Msg& m, std::int64_t nowUs) {
        const Bytes f = clientFrame(m);
        const auto out = server->handleFrame(f.data(), f.size(), m.chaddr, nowUs);
        return out.empty() ? Answer() : readAnswer(Bytes(out.begin(), out.end()));
    }
    std::string dir;
    QopSqliteStore::Ptr store;
    std::unique_ptr<QopDhcpServer> server;
};

Msg msg(char who, std::uint8_t type) {
    Msg m;
    m.chaddr = hit(who);
    m.type = type;
    m.xid = 0x5000u + static_cast<std::uint8_t>(who);
    return m;
}

}  // namespace

TEST(QopDhcpServer, DecisionsOverAScriptOfClients) {
    Lab lab("script");
    const std::uint32_t me = vip(1), other = ip(198, 51, 100, 9);
    enum Kind { DISCOVER, SELECT, REBOOT, RENEW, DECLINE, RELEASE, INFORM, BARE_REQUEST };
    struct Step {
        int sec;         // after kT0
        char who;
        Kind kind;
        int addr;        // last byte of the address the message names (0: none)
        std::uint8_t answer;  // 0: none
        int yiaddr;      // last byte (0: 0.0.0.0)
        std::uint32_t leaseSec;  // 0: not checked
        const char* why;
    } steps[] = {
        {0, 'A', DISCOVER, 0, kDhcpOffer, 2, 3600, "the lowest address; the node's own .1 never"},
        {0, 'A', SELECT, 2, kDhcpAck, 2, 3600, "the offered address bound"},
        {0, 'B', DISCOVER, 0, kDhcpOffer, 3, 3600, "not A's address again"},
        {0, 'B', SELECT, 2, kDhcpNak, 0, 0, "A's address is not B's"},
        {0, 'B', SELECT, 3, kDhcpAck, 3, 3600, ""},
        {0, 'C', DISCOVER, 2, kDhcpOffer, 4, 3600, "the address asked for is A's"},
        {0, 'C', SELECT, -1, 0, 0, 0, "C chose another server: no answer"},
        {0, 'C', REBOOT, 4, kDhcpAck, 4, 3600, "its own offered address"},
        {30, 'A', RENEW, 2, kDhcpAck, 2, 3570, "answered from the stored lease"},
        {120, 'A', RENEW, 2, kDhcpAck, 2, 3600, "written anew: extended"},
        {120, 'A', REBOOT, 3, kDhcpNak, 0, 0, "B's address"},
        {120, 'A', DISCOVER, 0, kDhcpOffer, 2, 3600, "its own again"},
        {120, 'D', DISCOVER, 0, kDhcpOffer, 5, 3600, ""},
        {120, 'D', DECLINE, 5, 0, 0, 0, "in use on the subnet"},
        {120, 'D', DISCOVER, 0, kDhcpOffer, 6, 3600, "the declined address is out of the pool"},
        {120, 'E', DISCOVER, 0, 0, 0, 0, "exhausted: .6 is held for D"},
        {181, 'E', DISCOVER, 0, kDhcpOffer, 6, 3600, "D's offer lapsed after 60 s"},
        {181, 'D', SELECT, 6, kDhcpNak, 0, 0, "E holds it now"},
        {181, 'B', RELEASE, 3, 0, 0, 0, ""},
        {181, 'B', REBOOT, 3, kDhcpAck, 3, 3600, "its claim stays while nobody took it"},
        {182, 'B', RELEASE, 3, 0, 0, 0, ""},
        {182, 'F', DISCOVER, 0, kDhcpOffer, 3, 3600, "the released address, expired longest"},
        {182, 'B', DISCOVER, 0, 0, 0, 0, "exhausted: B's address went to F"},
        {182, 'C', RELEASE, 2, 0, 0, 0, "A's address: ignored"},
        {182, 'C', DECLINE, 2, 0, 0, 0, "A's address: ignored"},
        {182, 'G', BARE_REQUEST, 0, 0, 0, 0, "a REQUEST that names no address"},
        {182, 'A', RENEW, 2, kDhcpAck, 2, 3600, "A kept its address"},
        {182, 'G', INFORM, 9, kDhcpAck, 0, 0, "parameters only"},
        {3721, 'G', DISCOVER, 5, kDhcpOffer, 5, 3600, "the declined address, asked for, is back after an hour"},
    };
    for (const Step& s : steps) {
        Msg m = msg(s.who, kDhcpRequest);
        switch (s.kind) {
            case DISCOVER:
                m.type = kDhcpDiscover;
                if (s.addr) m.requested = vip(s.addr);
                break;
            case SELECT:
                m.serverId = s.addr < 0 ? other : me;
                m.requested = s.addr < 0 ? vip(4) : vip(s.addr);
                break;
            case REBOOT: m.requested = vip(s.addr); break;
            case RENEW: m.ciaddr = vip(s.addr); break;
            case DECLINE:
                m.type = kDhcpDecline;
                m.requested = vip(s.addr);
                m.serverId = me;
                break;
            case RELEASE:
                m.type = kDhcpRelease;
                m.ciaddr = vip(s.addr);
                m.serverId = me;
                break;
            case INFORM:
                m.type = kDhcpInform;
                m.ciaddr = vip(s.addr);
                break;
            case BARE_REQUEST: break;
        }
        const std::string where = std::to_string(s.sec) + " s, " + s.who + ": " + s.why;
        const Answer a = lab.send(m, qoptest::kT0 + s.sec * kSec);
        EXPECT_EQ(a.type(), s.answer) << where;
        if (!a.type()) continue;
        EXPECT_TRUE(a.checksumsValid) << where;
        EXPECT_EQ(a.chaddr, hit(s.who)) << where;
        EXPECT_EQ(a.xid, m.xid) << where;
        EXPECT_EQ(a.opt32(54), me) << where;
        EXPECT_EQ(a.yiaddr, s.yiaddr ? vip(s.yiaddr) : 0u) << where;
        if (s.leaseSec) {
            EXPECT_EQ(a.opt32(51), s.leaseSec) << where;
        }
        if (s.answer != kDhcpNak) {
            EXPECT_EQ(a.opt32(1), ip(255, 255, 255, 248)) << where;
        }
    }

    // What the store holds, read by a new server: the same rows, one HIT
    // per address and one address per HIT.
    QopDhcpServer again(lab.store, pool29(), kServerHit);
    std::string err;
    ASSERT_TRUE(again.open(err)) << err;
    std::vector<QopLease> rows;
    ASSERT_TRUE(lab.store->loadLeases(rows)) << lab.store->lastError();
    std::set<std::string> hits;
    for (const QopLease& l : rows) {
        const QopLease* mem = lab.server->leaseOfAddr(l.addr);
        ASSERT_TRUE(mem) << qopIpText(l.addr);
        EXPECT_EQ(mem->hit, l.hit);
        EXPECT_EQ(mem->expiryUs, l.expiryUs);
        EXPECT_TRUE(pool29().leasable(l.addr)) << qopIpText(l.addr);
        if (!l.hit.empty()) {
            EXPECT_TRUE(hits.insert(l.hit).second) << "two addresses for one HIT";
        }
    }
    EXPECT_EQ(rows.size(), 5u);
    ASSERT_TRUE(again.leaseOfHit(hit('A')));
    EXPECT_EQ(again.leaseOfHit(hit('A'))->addr, vip(2));
    EXPECT_EQ(again.leaseOfHit(hit('A'))->state, QopLease::kBound);
    EXPECT_FALSE(again.leaseOfHit(hit('B'))) << "B's address went to F";
}

TEST(QopDhcpServer, ASenderGetsNoAnswerForAnotherHit) {
    jelvan::testsupport::JprLogCapture log;
    Lab lab("other-hit");
    Msg m = msg('A', kDhcpDiscover);
    const Bytes f = clientFrame(m);
    EXPECT_TRUE(lab.server->handleFrame(f.data(), f.size(), hit('B'), qoptest::kT0).empty());
    EXPECT_TRUE(log.contains("is not the sender's HIT")) << log.text();
    EXPECT_FALSE(lab.server->leaseOfHit(hit('A')));
    EXPECT_FALSE(lab.server->leaseOfHit(hit('B')));
    // A hostile frame is a logged drop as well.
    const Bytes shortFrame(f.begin(), f.begin() + 100);
    EXPECT_TRUE(lab.server->handleFrame(shortFrame.data(), shortFrame.size(), hit('A'), qoptest::kT0).empty());
    EXPECT_TRUE(log.contains("frame of 100 bytes from")) << log.text();
    // The same DISCOVER from its own HIT is answered.
    EXPECT_EQ(lab.send(m, qoptest::kT0).type(), kDhcpOffer);
}

TEST(QopDhcpServer, NoAnswerWhileTheStoreCannotWriteTheLease) {
    jelvan::testsupport::JprLogCapture log;
    Lab lab("store-busy");
    // Inside a group of saves the store takes no lease (it would wait on, or
    // fall with, the group).
    ASSERT_TRUE(lab.store->beginBatch());
    EXPECT_EQ(lab.send(msg('A', kDhcpDiscover), qoptest::kT0).type(), 0);
    EXPECT_TRUE(log.contains("not stored, no answer")) << log.text();
    EXPECT_FALSE(lab.server->leaseOfHit(hit('A'))) << "nothing kept that the store refused";
    ASSERT_TRUE(lab.store->commitBatch());
    const Answer a = lab.send(msg('A', kDhcpDiscover), qoptest::kT0);
    EXPECT_EQ(a.type(), kDhcpOffer);
    EXPECT_EQ(a.yiaddr, vip(2));
}

// A machine that declines every address it is given (DISCOVER, REQUEST,
// DECLINE in a loop) keeps at most kDhcpDeclinesPerHit of them out of the
// pool besides its lease: a new machine is still served, and what it keeps
// out is its latest declines (a true conflict stays out). Counted from the
// store after every loop, apart from the server's own bookkeeping.
TEST(QopDhcpServer, AMachineDecliningEveryAddressKeepsOnlyAFewOut) {
    jelvan::testsupport::JprLogCapture log;
    struct Case {
        const char* name;
        const char* cidr;
        int loops;
        std::int64_t stepUs;  // between two loops
    } cases[] = {
        {"200 loops in 10 s, pool of 125", "203.0.113.0/25", 200, 50000},
        {"200 loops, one a second, pool of 5", "203.0.113.0/29", 200, kSec},
        {"as many loops as it may keep", "203.0.113.0/28", kDhcpDeclinesPerHit, kSec},
        {"one loop every 20 minutes: old declines lapse", "203.0.113.0/28", 12, 1200 * kSec},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lab lab(std::string("decline-loop-") + std::to_string(&c - cases), poolOf(c.cidr));
        std::int64_t now = qoptest::kT0;
        std::vector<std::pair<std::uint32_t, std::int64_t>> declines;  // address, time; in order
        // The addresses the store keeps out of the pool for A now.
        auto heldForA = [&] {
            std::vector<QopLease> rows;
            EXPECT_TRUE(lab.store->loadLeases(rows)) << lab.store->lastError();
            std::set<std::uint32_t> held;
            for (const QopLease& l : rows) {
                if (l.heldAt(now) && (l.hit == hit('A') || l.decliner == hit('A'))) held.insert(l.addr);
            }
            return held;
        };
        for (int i = 0; i < c.loops; ++i, now += c.stepUs) {
            const Answer offer = lab.send(msg('A', kDhcpDiscover), now);
            ASSERT_EQ(offer.type(), kDhcpOffer) << "loop " << i;
            Msg sel = msg('A', kDhcpRequest);
            sel.requested = offer.yiaddr;
            sel.serverId = lab.server->serverVip();
            ASSERT_EQ(lab.send(sel, now).type(), kDhcpAck) << "loop " << i;
            Msg dec = msg('A', kDhcpDecline);
            dec.requested = offer.yiaddr;
            dec.serverId = lab.server->serverVip();
            EXPECT_EQ(lab.send(dec, now).type(), 0);
            declines.emplace_back(offer.yiaddr, now);
            // Kept out: its latest declines of the last hour, at most the bound.
            std::set<std::uint32_t> want;
            for (auto d = declines.rbegin(); d != declines.rend() && want.size() < static_cast<std::size_t>(kDhcpDeclinesPerHit); ++d) {
                if (d->second + kDhcpDeclineHoldSec * kSec > now) want.insert(d->first);
            }
            ASSERT_EQ(heldForA(), want) << "loop " << i;
        }
        // A new machine gets an address, none that A keeps out.
        const std::set<std::uint32_t> keptOut = heldForA();
        const Answer offer = lab.send(msg('B', kDhcpDiscover), now);
        ASSERT_EQ(offer.type(), kDhcpOffer);
        EXPECT_FALSE(keptOut.count(offer.yiaddr)) << qopIpText(offer.yiaddr) << " is still declined";
        Msg sel = msg('B', kDhcpRequest);
        sel.requested = offer.yiaddr;
        sel.serverId = lab.server->serverVip();
        EXPECT_EQ(lab.send(sel, now).type(), kDhcpAck);
    }
    EXPECT_TRUE(log.contains("keeps " + std::to_string(kDhcpDeclinesPerHit) + " declined addresses out of the pool;"))
        << log.text().substr(0, 2000);
}
