// DHCP servers of several nodes over one shared lease table, each on its
// own connection and with its own server identifier: a client that
// broadcast to every node ends with one lease; clients served at once by
// different nodes never get one address twice; a node's VIP is never
// leased; a machine that declines every address through every node keeps
// only a few out of the pool. Every case on each back end the nodes can share.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "DhcpClientKit.h"
#include "MultiNodeKit.h"
#include "QopDhcpConstants.h"
#include "QopDhcpServer.h"
#include "QopTestKit.h"

using namespace qbxop;
using namespace dhcpkit;

namespace dhcpmn {

std::string clientHit(int i) {
    std::string h("\x20\x01\x00\x10\x5e\x5e\x5e\x5e\x00\x00\x00\x00\x00\x00", 14);
    return h + static_cast<char>(i >> 8) + static_cast<char>(i & 0xff);
}
std::string serverHit(int i) { return std::string("\x20\x01\x00\x10\x0e\x0e\x01", 7) + std::string(9, char('A' + i)); }

QopVipPool pool(const char* cidr) {
    QopVipPool p;
    std::string why;
    EXPECT_TRUE(QopVipPool::parse(cidr, p, why)) << why;
    return p;
}

Msg clientMsg(const std::string& hit, std::uint8_t type, std::uint32_t xid) {
    Msg m;
    m.chaddr = hit;
    m.type = type;
    m.xid = xid;
    return m;
}

struct Nodes {
    std::vector<QopStore::Ptr> stores;
    std::vector<std::unique_ptr<QopDhcpServer>> servers;
    QopVipPool p;

    // Node 0 serves as the pool's first address; node i > 0 as the VIP it
    // holds in the lease table for ever, as a joined node does.
    bool make(const mnkit::Backend& b, const std::string& name, int n, const char* cidr, std::string& skip) {
        stores = b.open(name, n, skip);
        if (stores.empty()) return false;
        p = pool(cidr);
        for (int i = 0; i < n; ++i) {
            std::uint32_t vip = 0;
            if (i > 0) {
                vip = p.firstLease() + static_cast<std::uint32_t>(i - 1);
                bool conflict = false;
                EXPECT_TRUE(stores[i]->claimLease(QopLease{vip, serverHit(i), QopLease::kBound, INT64_MAX},
                                                  std::nullopt, std::nullopt, conflict));
            }
            servers.push_back(std::make_unique<QopDhcpServer>(stores[i], p, serverHit(i), vip));
            servers.back()->setShared(true);
            std::string err;
            EXPECT_TRUE(servers.back()->open(err)) << err;
        }
        return true;
    }
    Answer send(int node, const Msg& m, std::int64_t nowUs) {
        const Bytes f = clientFrame(m);
        const auto out = servers[node]->handleFrame(f.data(), f.size(), m.chaddr, nowUs);
        return out.empty() ? Answer() : readAnswer(Bytes(out.begin(), out.end()));
    }
};

class DhcpNodes : public ::testing::TestWithParam<mnkit::Backend> {};

}  // namespace dhcpmn

using namespace dhcpmn;

TEST_P(DhcpNodes, ABroadcastToEveryNodeEndsWithOneLease) {
    Nodes n;
    std::string skip;
    if (!n.make(GetParam(), "dhcp-bcast", 3, "203.0.113.0/28", skip)) GTEST_SKIP() << skip;
    const std::string h = clientHit(1);
    const std::uint32_t first = n.p.firstLease() + 2;  // after the VIPs of nodes 2 and 3
    // Every node offers the same address: the first offer's row is the client's.
    for (int i = 0; i < 3; ++i) {
        const Answer a = n.send(i, clientMsg(h, kDhcpDiscover, 1), qoptest::kT0);
        EXPECT_EQ(a.type(), kDhcpOffer) << "node " << i;
        EXPECT_EQ(a.yiaddr, first) << "node " << i;
        EXPECT_EQ(a.opt32(54), n.servers[i]->serverVip()) << "each node names its own identifier";
    }
    EXPECT_NE(n.servers[0]->serverVip(), n.servers[1]->serverVip());
    // The client selects node 2: it alone answers, the others stay silent.
    for (int i = 0; i < 3; ++i) {
        Msg sel = clientMsg(h, kDhcpRequest, 2);
        sel.requested = first;
        sel.serverId = n.servers[1]->serverVip();
        const Answer a = n.send(i, sel, qoptest::kT0);
        EXPECT_EQ(a.type(), i == 1 ? kDhcpAck : 0) << "node " << i;
    }
    // A renewal broadcast to every node is acknowledged by each with that one lease.
    for (int i = 0; i < 3; ++i) {
        Msg renew = clientMsg(h, kDhcpRequest, 3);
        renew.ciaddr = first;
        const Answer a = n.send(i, renew, qoptest::kT0 + 1000000);
        EXPECT_EQ(a.type(), kDhcpAck) << "node " << i;
        EXPECT_EQ(a.yiaddr, first) << "node " << i;
    }
    std::vector<QopLease> leases;
    ASSERT_TRUE(n.stores[0]->loadLeases(leases));
    int rowsOfH = 0;
    for (const QopLease& l : leases) rowsOfH += l.hit == h;
    EXPECT_EQ(rowsOfH, 1);
}

TEST_P(DhcpNodes, ANodesVipIsNeverLeased) {
    Nodes n;
    std::string skip;
    if (!n.make(GetParam(), "dhcp-vip", 2, "203.0.113.0/29", skip)) GTEST_SKIP() << skip;
    // Pool .2-.6: .2 is node 2's VIP. A client asking for it gets another.
    Msg d = clientMsg(clientHit(1), kDhcpDiscover, 1);
    d.requested = n.servers[1]->serverVip();
    const Answer a = n.send(0, d, qoptest::kT0);
    EXPECT_EQ(a.type(), kDhcpOffer);
    EXPECT_NE(a.yiaddr, n.servers[1]->serverVip());
    Msg r = clientMsg(clientHit(2), kDhcpRequest, 2);
    r.requested = n.servers[1]->serverVip();
    EXPECT_EQ(n.send(1, r, qoptest::kT0).type(), kDhcpNak) << "nor by the node itself";
}

// Many clients at once, each served by another node on its own thread:
// every acknowledged address is acknowledged to one HIT only.
TEST_P(DhcpNodes, ClientsServedAtOnceByTwoNodesNeverShareAnAddress) {
    Nodes n;
    std::string skip;
    if (!n.make(GetParam(), "dhcp-race", 2, "203.0.113.0/27", skip)) GTEST_SKIP() << skip;
    constexpr int kClients = 24;  // the pool holds 28 leasable addresses, one the VIP of node 2
    std::mutex m;
    std::map<std::uint32_t, std::set<std::string>> ackedTo;
    std::atomic<int> ready{0};
    auto worker = [&](int node) {
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        for (int c = 0; c < kClients; ++c) {
            const std::string h = clientHit(c);
            // A client retries a few times, as udhcpc does.
            for (int attempt = 0; attempt < 6; ++attempt) {
                const Answer offer = n.send(node, clientMsg(h, kDhcpDiscover, 10 + attempt), qoptest::kT0);
                if (offer.type() != kDhcpOffer) continue;
                Msg sel = clientMsg(h, kDhcpRequest, 20 + attempt);
                sel.requested = offer.yiaddr;
                sel.serverId = n.servers[node]->serverVip();
                const Answer ack = n.send(node, sel, qoptest::kT0);
                if (ack.type() == kDhcpAck) {
                    std::lock_guard<std::mutex> lock(m);
                    ackedTo[ack.yiaddr].insert(h);
                    break;
                }
            }
        }
    };
    std::thread t0(worker, 0), t1(worker, 1);
    t0.join();
    t1.join();
    std::map<std::string, std::set<std::uint32_t>> addrsOf;
    for (const auto& [addr, hits] : ackedTo) {
        EXPECT_EQ(hits.size(), 1u) << qopIpText(addr) << " acknowledged to several clients";
        EXPECT_NE(addr, n.servers[1]->serverVip());
        for (const std::string& h : hits) addrsOf[h].insert(addr);
    }
    std::set<std::string> served;
    for (const auto& [h, addrs] : addrsOf) {
        EXPECT_EQ(addrs.size(), 1u) << "a client acknowledged two addresses by two nodes";
        served.insert(h);
    }
    EXPECT_EQ(served.size(), static_cast<std::size_t>(kClients)) << "every client ends with a lease";
}

// A machine that declines every address it gets, each loop through
// another node: what it keeps out of the pool is bounded over all the
// nodes, and a new machine is served by any of them.
TEST_P(DhcpNodes, DeclinesThroughEveryNodeKeepOnlyAFewOut) {
    Nodes n;
    std::string skip;
    if (!n.make(GetParam(), "dhcp-decline", 3, "203.0.113.0/28", skip)) GTEST_SKIP() << skip;
    const std::string h = clientHit(7);
    std::int64_t now = qoptest::kT0;
    for (int i = 0; i < 60; ++i, now += 100000) {
        const int node = i % 3;
        const Answer offer = n.send(node, clientMsg(h, kDhcpDiscover, 100 + i), now);
        ASSERT_EQ(offer.type(), kDhcpOffer) << "loop " << i;
        Msg sel = clientMsg(h, kDhcpRequest, 100 + i);
        sel.requested = offer.yiaddr;
        sel.serverId = n.servers[node]->serverVip();
        ASSERT_EQ(n.send(node, sel, now).type(), kDhcpAck) << "loop " << i;
        Msg dec = clientMsg(h, kDhcpDecline, 100 + i);
        dec.requested = offer.yiaddr;
        dec.serverId = n.servers[node]->serverVip();
        EXPECT_EQ(n.send((node + 1) % 3, dec, now).type(), 0) << "a DECLINE broadcast reaches every node";
        std::vector<QopLease> leases;
        ASSERT_TRUE(n.stores[0]->loadLeases(leases));
        int kept = 0;
        for (const QopLease& l : leases) kept += l.heldAt(now) && (l.hit == h || l.decliner == h);
        ASSERT_LE(kept, kDhcpDeclinesPerHit) << "loop " << i;
    }
    for (int node = 0; node < 3; ++node) {
        const std::string other = clientHit(20 + node);
        const Answer offer = n.send(node, clientMsg(other, kDhcpDiscover, 1), now);
        ASSERT_EQ(offer.type(), kDhcpOffer) << "node " << node;
        Msg sel = clientMsg(other, kDhcpRequest, 2);
        sel.requested = offer.yiaddr;
        sel.serverId = n.servers[node]->serverVip();
        EXPECT_EQ(n.send(node, sel, now).type(), kDhcpAck) << "node " << node;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, DhcpNodes, ::testing::ValuesIn(mnkit::backends()),
                         [](const ::testing::TestParamInfo<mnkit::Backend>& i) { return i.param.name; });
