// The account service's table of open connections: caps per address, per
// network and in all, and which idle connection makes room for a new one.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "QopAccountConstants.h"
#include "QopConnectionTable.h"

using namespace qbxop;

namespace {

using Verdict = QopConnectionTable::Verdict;

// One step: a connection from client arrives (and is then busy, when set),
// or the connection admitted as step `closes` ends.
struct Step {
    std::string client;
    Verdict want;
    int evictedStep = -1;  // the step whose connection makes room, -1: none
    bool thenBusy = false;
    int closes = -1;       // when >= 0 this step only closes that step's connection
};

struct Case {
    const char* name;
    QopConnectionTable::Limits limits;
    std::vector<Step> steps;
};

Step conn(const std::string& client, Verdict want, int evicted = -1) { return Step{client, want, evicted}; }
Step busyConn(const std::string& client) { return Step{client, Verdict::kAdmit, -1, true}; }
Step closeOf(int step) { return Step{"", Verdict::kAdmit, -1, false, step}; }

const Verdict kAdmit = Verdict::kAdmit, kClientFull = Verdict::kClientFull, kFull = Verdict::kFull;

}  // namespace

TEST(ConnectionTable, CapsAndWhoMakesRoom) {
    const Case cases[] = {
        {"an address beyond its share is refused, another is not",
         {8, 2, 8},
         {conn("10.0.0.1", kAdmit), conn("10.0.0.1", kAdmit), conn("10.0.0.1", kClientFull),
          conn("10.0.0.2", kAdmit)}},
        {"an address's share comes back when one of its connections ends",
         {8, 2, 8},
         {conn("10.0.0.1", kAdmit), conn("10.0.0.1", kAdmit), closeOf(0), conn("10.0.0.1", kAdmit),
          conn("10.0.0.1", kClientFull)}},
        {"a full network: the oldest idle connection of its address holding the most makes room",
         {16, 3, 4},
         {conn("10.0.0.1", kAdmit), conn("10.0.0.2", kAdmit), conn("10.0.0.2", kAdmit), conn("10.0.1.1", kAdmit),
          conn("10.0.0.3", kAdmit), conn("10.0.0.4", kAdmit, 1), conn("10.0.0.5", kAdmit, 0)}},
        {"a full network whose connections all wait for answers refuses",
         {16, 2, 2},
         {busyConn("10.0.0.1"), busyConn("10.0.0.2"), conn("10.0.0.3", kFull), conn("10.0.1.1", kAdmit)}},
        {"busy connections are passed over",
         {16, 3, 3},
         {busyConn("10.0.0.1"), busyConn("10.0.0.1"), conn("10.0.0.2", kAdmit), conn("10.0.0.3", kAdmit, 2)}},
        {"a full table: the oldest idle connection of any network makes room",
         {3, 2, 3},
         {busyConn("10.0.0.1"), conn("10.0.1.1", kAdmit), conn("10.0.2.1", kAdmit), conn("10.0.3.1", kAdmit, 1),
          conn("10.0.4.1", kAdmit, 2)}},
        {"a full table: the network holding the most makes room",
         {4, 2, 4},
         {conn("10.0.0.1", kAdmit), conn("10.0.1.1", kAdmit), conn("10.0.1.2", kAdmit), conn("10.0.1.3", kAdmit),
          conn("10.0.2.1", kAdmit, 1)}},
        {"a full table of busy connections refuses",
         {2, 2, 2},
         {busyConn("10.0.0.1"), busyConn("10.0.1.1"), conn("10.0.2.1", kFull)}},
        {"an evicted connection's own end changes nothing more",
         {2, 2, 2},
         {conn("10.0.0.1", kAdmit), conn("10.0.1.1", kAdmit), conn("10.0.2.1", kAdmit, 0), closeOf(0),
          conn("10.0.3.1", kAdmit, 1), conn("10.0.0.1", kAdmit, 2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QopConnectionTable table(c.limits);
        std::map<int, std::uint64_t> ids;
        std::map<std::uint64_t, int> stepOf;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            if (s.closes >= 0) {
                table.remove(ids.at(s.closes));
                continue;
            }
            const QopConnectionTable::Decision d = table.admit(s.client);
            EXPECT_EQ(d.verdict, s.want);
            if (d.verdict != kAdmit) {
                EXPECT_EQ(d.evicted, 0u);
                continue;
            }
            if (s.evictedStep < 0) {
                EXPECT_EQ(d.evicted, 0u);
            } else {
                ASSERT_NE(d.evicted, 0u);
                EXPECT_EQ(stepOf.at(d.evicted), s.evictedStep);
                EXPECT_EQ(d.evictedClient, c.steps[static_cast<std::size_t>(s.evictedStep)].client);
            }
            ids[static_cast<int>(i)] = d.id;
            stepOf[d.id] = static_cast<int>(i);
            if (s.thenBusy) table.setBusy(d.id);
            EXPECT_LE(table.open(), c.limits.total);
        }
    }
}

TEST(ConnectionTable, NetworksAreIPv4Slash24) {
    EXPECT_EQ(QopConnectionTable::prefixOf("198.51.100.7"), "198.51.100.0/24");
    EXPECT_EQ(QopConnectionTable::prefixOf("198.51.100.250"), "198.51.100.0/24");
    EXPECT_EQ(QopConnectionTable::prefixOf("198.51.101.7"), "198.51.101.0/24");
    EXPECT_EQ(QopConnectionTable::prefixOf("?"), "?");
}

// Sixteen addresses of one network each holding their share of idle
// connections leave a seventeenth address served, of that network or any
// other, with the service's own limits.
TEST(ConnectionTable, SlowClientsOfSixteenAddressesLeaveOthersServed) {
    QopConnectionTable table({kMaxConnections, kMaxConnectionsPerClient, kMaxConnectionsPerPrefix});
    for (int round = 0; round < 3; ++round) {
        for (int a = 0; a < 16; ++a) {
            const std::string attacker = "198.51.100." + std::to_string(10 + a);
            // Each opens its share again, as the service closes its connections.
            for (int i = 0; i < kMaxConnectionsPerClient; ++i) EXPECT_NE(table.admit(attacker).verdict, kFull);
        }
    }
    EXPECT_LE(table.open(), kMaxConnectionsPerPrefix);
    const QopConnectionTable::Decision same = table.admit("198.51.100.99");
    ASSERT_EQ(same.verdict, kAdmit);
    const QopConnectionTable::Decision other = table.admit("203.0.113.5");
    EXPECT_EQ(other.verdict, kAdmit);
    EXPECT_EQ(other.evicted, 0u);
    // The attackers go on: the newcomer's one connection stays while it
    // waits for its client.
    for (int round = 0; round < 3; ++round) {
        for (int a = 0; a < 16; ++a) {
            const std::string attacker = "198.51.100." + std::to_string(10 + a);
            for (int i = 0; i < kMaxConnectionsPerClient; ++i) {
                const QopConnectionTable::Decision d = table.admit(attacker);
                EXPECT_NE(d.evictedClient, "198.51.100.99");
            }
        }
    }
    EXPECT_EQ(table.openFrom("198.51.100.99"), 1);
}
