// One table of cases run against every back end of the store: the storing
// peer's checks in front of it (forged datums, quotas, merge rules, sweep
// with stepped time), batches and their savepoints, leases and their
// claims, the node registry, the machines' links and the change feed, each
// case on a database of its own with a second connection where it matters.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "JprWaitFor.h"
#include "QopConstants.h"
#include "QopLoad.h"
#include "QopSqliteStore.h"
#include "QopStoringPeer.h"
#include "QopTestKit.h"
#include "StoreBackends.h"
#include "StoreTestRows.h"

using namespace qbxop;
using namespace qoptest;
using namespace jelvan;

namespace {

struct Peer {
    explicit Peer(const QopStore::Ptr& s, QopLimits limits = defaultLimits()) : store(s) {
        peer = std::make_shared<QopStoringPeer>(store, ids().carol->refHITPtr(), limits);
    }
    int save(const JipMyHostID& by, const std::string& d, std::int64_t now = kT0) {
        std::string fp;
        return peer->save(hostIdOf(by), d, now, fp);
    }
    std::vector<QopRow> rows(const std::string& key) {
        std::vector<QopRow> r;
        EXPECT_TRUE(store->loadKey(key, r)) << store->lastError();
        return r;
    }
    QopStore::Ptr store;
    QopStoringPeer::Ptr peer;
};

class StoreConformance : public ::testing::TestWithParam<StoreBackend> {
protected:
    void SetUp() override {
        std::string why;
        mDb = makeDatabase(GetParam(), ::testing::UnitTest::GetInstance()->current_test_info()->name(), why);
        if (mDb.empty()) GTEST_SKIP() << why;
        store = open();
        ASSERT_TRUE(store);
    }
    void TearDown() override {
        store.reset();
        dropDatabase(GetParam(), mDb);
    }
    // Another connection on this case's database.
    QopStore::Ptr open() {
        std::string err;
        QopStore::Ptr s = openBackend(GetParam(), mDb, true, err);
        EXPECT_TRUE(s) << err;
        return s;
    }
    std::string mDb;
    QopStore::Ptr store;
};

// A row of the store alone (no signature): unique fingerprint per key and i.
QopRow plainRow(const std::string& key, int i, const std::string& putter = std::string(16, 'p')) {
    QopRow r;
    r.key = key;
    r.fingerprint = key + "#" + std::to_string(i);
    r.fingerprint.resize(20, '.');
    r.pnvk = static_cast<std::uint32_t>(i);
    r.putter = putter;
    r.nonce = i;
    r.ctimeUs = kT0;
    r.ttl = 600;
    r.expiryUs = kT0 + 600000000LL;
    r.datum = "datum of " + key + " " + std::to_string(i);
    r.creator = "host id of " + putter;
    return r;
}

QopChange insertOf(const QopRow& r) {
    QopChange c;
    c.insert = r;
    return c;
}

std::vector<std::string> keysOf(const std::vector<QopRow>& rows) {
    std::vector<std::string> k;
    for (const QopRow& r : rows) k.push_back(r.key);
    return k;
}

}  // namespace

TEST_P(StoreConformance, ForgedDatumsAreRefusedAndNotStored) {
    Peer n(store);
    const auto& a = *ids().alice;
    const auto& b = *ids().bob;
    ASSERT_EQ(n.save(a, datum(a, "k", "target", 3, 600)), kAckStored);
    std::string badSig = datum(a, "k", "v", 1, 600);
    badSig[badSig.size() - 9] ^= 0x40;  // a signature byte (padding is at most 7 bytes)
    // A removal, properly signed, whose token's signature was tampered with before signing.
    std::string token = *JdbUtils::createRemLicStr(a, 3, "target", "k");
    token[10] ^= 0x01;
    const std::string tamperedToken = datum(a, "k", token, -1, 600, kT0 + 1000);
    std::string badLength = datum(a, "k", "v", 1, 600);
    badLength[6] = 0x02;  // key length 0x0258 = 600, over the 512-byte limit
    badLength[7] = 0x58;
    struct Case {
        const char* name;
        const JipMyHostID& by;
        std::string datum;
        std::string hostId;
        int status;
    } cases[] = {
        {"bad signature", a, badSig, "", kAckBadSignature},
        {"wrong putter", b, datum(a, "k", "v", 1, 600), "", kAckWrongPutter},
        {"tampered removal token", a, tamperedToken, "", kAckBadToken},
        {"token of four bytes", a, datum(a, "k", std::string(4, '\x01'), -1, 600), "", kAckBadToken},
        {"wrong lengths", a, badLength, "", kAckBadDatum},
        {"truncated", a, datum(a, "k", "v", 1, 600).substr(0, 40), "", kAckBadDatum},
        {"expired", a, datum(a, "k", "v", 1, 60, kT0 - 60000000), "", kAckExpired},
        {"from the future", a, datum(a, "k", "v", 1, 60, kT0 + kMaxFutureSkewUs + 1), "", kAckFuture},
        {"no identity in HOST_ID", a, datum(a, "k", "v", 1, 600), std::string(16, '\0'), kAckBadHostId},
    };
    for (const Case& c : cases) {
        std::string fp;
        const std::string hostId = c.hostId.empty() ? hostIdOf(c.by) : c.hostId;
        EXPECT_EQ(n.peer->save(hostId, c.datum, kT0, fp), c.status) << c.name;
    }
    EXPECT_EQ(n.store->rowCount(), 1) << "no refused datum may be stored";
    // The untampered removal withdraws the target: stored, target hidden but kept.
    EXPECT_EQ(n.save(a, removal(a, a, "k", "target", 3)), kAckStored);
    const auto rows = n.rows("k");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].hidden);
    EXPECT_TRUE(rows[1].isRemoval());
}

TEST_P(StoreConformance, QuotasPerPutterAndPerKey) {
    Peer n(store, QopLimits{3, 2});
    const auto& a = *ids().alice;
    const auto& b = *ids().bob;
    EXPECT_EQ(n.save(a, datum(a, "k1", "1", 1, 600)), kAckStored);
    EXPECT_EQ(n.save(a, datum(a, "k1", "2", 2, 600)), kAckStored);
    EXPECT_EQ(n.save(b, datum(b, "k1", "3", 3, 600)), kAckKeyQuota);
    EXPECT_EQ(n.save(a, datum(a, "k2", "4", 4, 600)), kAckStored);
    EXPECT_EQ(n.save(a, datum(a, "k3", "5", 5, 600)), kAckPutterQuota);
    // A newer version replaces its row: it adds nothing and passes both quotas.
    EXPECT_EQ(n.save(a, datum(a, "k1", "1", 1, 600, kT0 + 5)), kAckStored);
    EXPECT_EQ(n.store->rowCount(), 3);
}

TEST_P(StoreConformance, MergeRules) {
    Peer n(store);
    const auto& a = *ids().alice;
    // Latest expiry wins; the loser changes nothing.
    EXPECT_EQ(n.save(a, datum(a, "m", "v", 1, 60, kT0)), kAckStored);
    EXPECT_EQ(n.save(a, datum(a, "m", "v", 1, 60, kT0 + 10)), kAckStored);
    EXPECT_EQ(n.save(a, datum(a, "m", "v", 1, 30, kT0 + 20)), kAckKept);
    auto rows = n.rows("m");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].ctimeUs, kT0 + 10);
    // TTL 0 beats every finite expiry and is never replaced.
    EXPECT_EQ(n.save(a, datum(a, "m", "v", 1, 0, kT0 + 30)), kAckStored);
    EXPECT_EQ(n.save(a, datum(a, "m", "v", 1, 86400, kT0 + 40)), kAckKept);
    rows = n.rows("m");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].ttl, 0);
    // The same datum again (a retransmission) is acknowledged as stored.
    EXPECT_EQ(n.save(a, datum(a, "m", "v", 1, 0, kT0 + 50)), kAckStored) << "TTL 0: same fingerprint";
    // Equal expiry: the first stays.
    EXPECT_EQ(n.save(a, datum(a, "e", "v", 2, 60, kT0, "x")), kAckStored);
    EXPECT_EQ(n.save(a, datum(a, "e", "v", 2, 60, kT0, "y")), kAckKept);
    // A removal that arrives first hides the put that arrives later; a load
    // still reports both, so the loader keeps the put's nonce.
    EXPECT_EQ(n.save(a, removal(a, a, "r", "gone", 9)), kAckStored);
    EXPECT_EQ(n.save(a, datum(a, "r", "gone", 9, 600)), kAckStored);
    rows = n.rows("r");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[1].hidden);
    const QopLoadAnswer ans = answerGet("tag1", std::string(16, '\0'), rows, hitOf(*ids().carol), kT0);
    EXPECT_EQ(ans.datums, 2u);
    // A removal that names alice's put (its PNVK hash) with bob's signature withdraws nothing: refused.
    const std::string alices = *JdbUtils::createRemLicStr(a, 9, "gone", "r");
    const std::string bobs = *JdbUtils::createRemLicStr(*ids().bob, 9, "gone", "r");
    const std::string forged = alices.substr(0, 4) + bobs.substr(4);
    EXPECT_EQ(n.save(*ids().bob, datum(*ids().bob, "r", forged, -1, 600, kT0 + 2000)), kAckBadToken);
    // A removal naming nothing stored is kept: it only ever hides a put its token proves.
    EXPECT_EQ(n.save(*ids().bob, removal(*ids().bob, *ids().bob, "r", "never put", 4)), kAckStored);
}

TEST_P(StoreConformance, SweepWithSteppedTime) {
    Peer n(store);
    const auto& a = *ids().alice;
    ASSERT_EQ(n.save(a, datum(a, "s", "short", 1, 60)), kAckStored);
    ASSERT_EQ(n.save(a, datum(a, "s", "forever", 2, 0)), kAckStored);
    ASSERT_EQ(n.save(a, removal(a, a, "s", "forever", 2, 120)), kAckStored);
    EXPECT_EQ(n.peer->sweep(kT0 + 60000000 - 1), 0);
    EXPECT_EQ(n.store->rowCount(), 3);
    EXPECT_EQ(n.peer->sweep(kT0 + 60000000), 1);
    // The removal expires at kT0 + 1 ms + 120 s and takes the permanent put it withdrew.
    const std::int64_t removalEnd = kT0 + 1000 + 120000000;
    EXPECT_EQ(n.peer->sweep(removalEnd - 1), 0);
    EXPECT_EQ(n.peer->sweep(removalEnd), 2);
    EXPECT_EQ(n.store->rowCount(), 0);
}

TEST_P(StoreConformance, LeasesStayAcrossAReopenOnePerAddressAndOnePerHit) {
    const std::string a = hitOf(*ids().alice), b = hitOf(*ids().bob), c = hitOf(*ids().carol);
    const std::uint32_t base = 0xCB007100;  // 203.0.113.0
    for (const QopLease& l : {QopLease{base + 2, a, QopLease::kBound, kT0 + 1}, QopLease{base + 3, b, QopLease::kOffered, kT0 + 2},
                              // declined by bob twice: his decliner is no HIT of a lease
                              QopLease{base + 4, "", QopLease::kDeclined, kT0 + 3, b},
                              QopLease{base + 5, "", QopLease::kDeclined, kT0 + 4, b},
                              QopLease{base + 8, "", QopLease::kDeclined, kT0 + 7},
                              // alice moves: her row at .2 goes
                              QopLease{base + 6, a, QopLease::kBound, kT0 + 5},
                              // .3 goes to carol: bob's row goes with it, his declines stay
                              QopLease{base + 3, c, QopLease::kOffered, kT0 + 6}}) {
        ASSERT_TRUE(store->putLease(l)) << store->lastError();
    }
    // Inside a group of saves a lease is refused, and nothing of it is written.
    ASSERT_TRUE(store->beginBatch());
    EXPECT_FALSE(store->putLease(QopLease{base + 7, b, QopLease::kBound, kT0}));
    EXPECT_NE(store->lastError().find("batch"), std::string::npos) << store->lastError();
    ASSERT_TRUE(store->commitBatch());
    store.reset();

    store = open();
    ASSERT_TRUE(store);
    std::vector<QopLease> rows;
    ASSERT_TRUE(store->loadLeases(rows)) << store->lastError();
    const std::vector<QopLease> want = {{base + 3, c, QopLease::kOffered, kT0 + 6},
                                        {base + 4, "", QopLease::kDeclined, kT0 + 3, b},
                                        {base + 5, "", QopLease::kDeclined, kT0 + 4, b},
                                        {base + 6, a, QopLease::kBound, kT0 + 5},
                                        {base + 8, "", QopLease::kDeclined, kT0 + 7}};
    ASSERT_EQ(rows.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(qopSameLease(rows[i], want[i])) << "row " << i;
}

TEST_P(StoreConformance, InsideABatchReadsSeeItsSavesAndAFailedSaveUndoesOnlyItself) {
    Peer n(store);
    const auto& a = *ids().alice;
    const auto& b = *ids().bob;
    ASSERT_TRUE(n.peer->beginBatch());
    EXPECT_TRUE(n.peer->inBatch());
    ASSERT_EQ(n.save(a, datum(a, "k", "v1", 1, 600)), kAckStored);
    // The merge rules see the batch's own rows: a longer-lived version wins.
    EXPECT_EQ(n.save(a, datum(a, "k", "v1", 1, 60)), kAckKept);
    EXPECT_EQ(n.rows("k").size(), 1u);
    // A change that cannot be written (a second row with the same
    // fingerprint) fails alone; the batch goes on.
    QopRow dup = n.rows("k").at(0);
    QopChange c;
    c.insert = dup;
    EXPECT_FALSE(n.store->apply(c));
    EXPECT_TRUE(n.store->inBatch());
    ASSERT_EQ(n.save(b, datum(b, "k", "v2", 2, 600)), kAckStored);
    EXPECT_EQ(n.store->sweep(kT0), -1) << "no sweep inside a batch";
    ASSERT_TRUE(n.peer->commitBatch(kT0));
    EXPECT_FALSE(n.peer->inBatch());
    // Committed: another connection reads both.
    const auto other = open();
    ASSERT_TRUE(other);
    std::vector<QopRow> rows;
    ASSERT_TRUE(other->loadKey("k", rows));
    EXPECT_EQ(rows.size(), 2u);
}

TEST_P(StoreConformance, CountsKeysAndRowsUnderAPrefix) {
    Peer n(store);
    const JipMyHostID& a = *ids().alice;
    const JipMyHostID& b = *ids().bob;
    ASSERT_EQ(n.save(a, datum(a, "JCT-AAAA", "", 1, 600)), kAckStored);
    ASSERT_EQ(n.save(b, datum(b, "JCT-AAAA", "", 1, 600)), kAckStored);  // another putter: another row
    ASSERT_EQ(n.save(a, datum(a, "JCT-BBBB", "", 1, 600)), kAckStored);
    ASSERT_EQ(n.save(a, datum(a, "JCT.", "", 1, 600)), kAckStored);      // the byte after '-'
    ASSERT_EQ(n.save(a, datum(a, "JCT", "", 1, 600)), kAckStored);       // shorter than the prefix
    ASSERT_EQ(n.save(a, datum(a, "privkey.x", "v", 0, 0)), kAckStored);
    struct Case {
        std::string prefix;
        std::int64_t keys, rows;
    } cases[] = {{"JCT-", 2, 3}, {"JCT", 4, 5}, {"JCT-A", 1, 2}, {"privkey.", 1, 1}, {"pubkey_", 0, 0},
                 {"", 0, 0},     {std::string("\xFF\xFF", 2), 0, 0}};
    for (const Case& c : cases) {
        std::int64_t keys = -1, rows = -1;
        ASSERT_TRUE(n.store->countPrefix(c.prefix, keys, rows)) << n.store->lastError();
        EXPECT_EQ(keys, c.keys) << c.prefix;
        EXPECT_EQ(rows, c.rows) << c.prefix;
    }
}

// The keys under several prefixes, in one read, added to what the caller
// holds: a prefix ending in 0xFF reads up to the top, an empty one names
// nothing.
TEST_P(StoreConformance, ListsTheKeysUnderSeveralPrefixes) {
    Peer n(store);
    const JipMyHostID& a = *ids().alice;
    const JipMyHostID& b = *ids().bob;
    for (const std::string key : {"%BZ$doc", "%BZ$", "%BZ%", "%FW$doc", "%FW", "doc"})
        ASSERT_EQ(n.save(a, datum(a, key, "", 1, 600)), kAckStored) << key;
    ASSERT_EQ(n.save(b, datum(b, "%BZ$doc", "", 1, 600)), kAckStored);  // a second row: one key
    const std::string top = std::string("\xFF\xFF", 2);
    ASSERT_EQ(n.save(a, datum(a, top + "x", "", 1, 600)), kAckStored);
    struct Case {
        std::vector<std::string> prefixes;
        std::set<std::string> keys;
    } cases[] = {
        {{"%BZ$", "%FW$"}, {"%BZ$doc", "%BZ$", "%FW$doc"}},
        {{"%BZ$", "%BZ$"}, {"%BZ$doc", "%BZ$"}},
        {{"%FW"}, {"%FW$doc", "%FW"}},
        {{std::string("\xFF", 1)}, {top + "x"}},
        {{"", "%SB$", top + "y"}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::set<std::string> got{"held"};
        ASSERT_TRUE(store->keysWithPrefixes(c.prefixes, got)) << store->lastError();
        std::set<std::string> want = c.keys;
        want.insert("held");
        EXPECT_EQ(got, want) << c.prefixes.size() << " prefixes, the first '" << (c.prefixes.empty() ? "" : c.prefixes[0])
                             << "'";
    }
}

TEST_P(StoreConformance, RowIdsGrowAndAreNeverGivenAgain) {
    ASSERT_TRUE(store->apply(insertOf(plainRow("a", 1))));
    ASSERT_TRUE(store->apply(insertOf(plainRow("b", 2))));
    std::vector<QopRow> b;
    ASSERT_TRUE(store->loadKey("b", b));
    ASSERT_EQ(b.size(), 1u);
    // The newest row goes; the next one must still get a larger id, or a
    // feed reader past the removed row would never see it.
    QopChange gone;
    gone.remove.push_back(b[0].id);
    ASSERT_TRUE(store->apply(gone));
    ASSERT_TRUE(store->apply(insertOf(plainRow("c", 3))));
    std::vector<QopRow> c;
    ASSERT_TRUE(store->loadKey("c", c));
    ASSERT_EQ(c.size(), 1u);
    EXPECT_GT(c[0].id, b[0].id);
    // Every row of one putter carries its creator, kept once.
    std::vector<QopRow> a;
    ASSERT_TRUE(store->loadKey("a", a));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].creator, c[0].creator);
    EXPECT_EQ(a[0].datum, plainRow("a", 1).datum);
    EXPECT_EQ(a[0].fingerprint, plainRow("a", 1).fingerprint);
}

TEST_P(StoreConformance, EveryFieldComesBackAsWrittenBytesIncluded) {
    QopRow r = plainRow(std::string("k\0\xFF\x80", 4), 7, std::string("\0\x01\xFE\xFF", 4) + std::string(12, '\0'));
    r.pnvk = 0xFFFFFFFFu;
    r.nonce = -2147483647 - 1;
    r.ctimeUs = -1;
    r.ttl = 0;
    r.expiryUs = std::numeric_limits<std::int64_t>::max();
    r.hidden = true;
    r.datum = std::string("\0\0\0", 3) + std::string(70000, '\xAB');
    r.creator = std::string(1, '\0');
    ASSERT_TRUE(store->apply(insertOf(r))) << store->lastError();
    std::vector<QopRow> got;
    ASSERT_TRUE(store->loadKey(r.key, got));
    ASSERT_EQ(got.size(), 1u);
    const QopRow& g = got[0];
    expectSameRow(g, r);
    std::vector<QopRow> byFp;
    ASSERT_TRUE(store->findFingerprints({r.fingerprint, std::string(20, 'x')}, byFp));
    ASSERT_EQ(byFp.size(), 1u);
    EXPECT_EQ(byFp[0].id, g.id);
    QopCounts counts;
    ASSERT_TRUE(store->counts(r.putter, r.key, counts));
    EXPECT_EQ(counts.byPutter, 1);
    EXPECT_EQ(counts.byKey, 1);
}

TEST_P(StoreConformance, ApplyAllIsAllOrNothingAndABatchLeftOpenIsNotStored) {
    // The second change repeats the first's fingerprint: neither is stored.
    ASSERT_FALSE(store->applyAll({insertOf(plainRow("x", 1)), insertOf(plainRow("x", 1))}));
    EXPECT_EQ(store->rowCount(), 0);
    ASSERT_TRUE(store->applyAll({insertOf(plainRow("x", 1)), insertOf(plainRow("x", 2))})) << store->lastError();
    EXPECT_EQ(store->rowCount(), 2);
    ASSERT_TRUE(store->beginBatch());
    ASSERT_TRUE(store->apply(insertOf(plainRow("y", 3))));
    store.reset();  // the node died before it committed
    store = open();
    ASSERT_TRUE(store);
    std::vector<QopRow> rows;
    ASSERT_TRUE(store->loadKey("y", rows));
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(store->rowCount(), 2);
}

TEST_P(StoreConformance, ClaimsOfLeasesWriteOnlyOverWhatWasRead) {
    const std::string a(16, 'a'), b(16, 'b'), c(16, 'c');
    const std::uint32_t base = 0xCB007100;  // 203.0.113.0
    const QopLease aAt2{base + 2, a, QopLease::kBound, kT0 + 10};
    const QopLease bAt3{base + 3, b, QopLease::kOffered, kT0 + 20};
    const QopLease declinedAt6{base + 6, "", QopLease::kDeclined, kT0 + 40, b};
    ASSERT_TRUE(store->putLease(aAt2));
    ASSERT_TRUE(store->putLease(bAt3));
    ASSERT_TRUE(store->putLease(declinedAt6));
    using L = std::optional<QopLease>;
    struct Case {
        const char* name;
        QopLease lease;
        L expected, hitExpected;
        bool written;
    } cases[] = {
        {"a free address, read as free", {base + 4, c, QopLease::kOffered, kT0}, std::nullopt, std::nullopt, true},
        {"taken since it was read free", {base + 2, c, QopLease::kOffered, kT0}, std::nullopt, std::nullopt, false},
        {"changed since it was read", {base + 2, c, QopLease::kOffered, kT0}, QopLease{base + 2, a, QopLease::kBound, kT0},
         std::nullopt, false},
        {"read as taken, free now", {base + 9, c, QopLease::kOffered, kT0}, aAt2, std::nullopt, false},
        {"its HIT holds another address, unread", {base + 5, b, QopLease::kBound, kT0}, std::nullopt, std::nullopt, false},
        {"its HIT's row changed", {base + 5, b, QopLease::kBound, kT0}, std::nullopt,
         QopLease{base + 3, b, QopLease::kBound, kT0 + 20}, false},
        {"the renewal of its own row", {base + 2, a, QopLease::kBound, kT0 + 99}, aAt2, std::nullopt, true},
        {"a move with the HIT's row read", {base + 5, b, QopLease::kBound, kT0 + 30}, std::nullopt, bAt3, true},
        {"declined by another since it was read", {base + 6, "", QopLease::kDeclined, kT0},
         QopLease{base + 6, "", QopLease::kDeclined, kT0 + 40, c}, std::nullopt, false},
        {"a decline back in the pool", {base + 6, "", QopLease::kDeclined, kT0, b}, declinedAt6, std::nullopt, true},
    };
    for (const Case& k : cases) {
        std::vector<QopLease> before;
        ASSERT_TRUE(store->loadLeases(before));
        bool conflict = true;
        const bool ok = store->claimLease(k.lease, k.expected, k.hitExpected, conflict);
        EXPECT_EQ(ok, k.written) << k.name << ": " << store->lastError();
        EXPECT_EQ(conflict, !k.written) << k.name;
        std::vector<QopLease> after;
        auto other = open();
        ASSERT_TRUE(other && other->loadLeases(after));  // committed: another connection sees it
        if (!k.written) {
            ASSERT_EQ(after.size(), before.size()) << k.name;
            for (std::size_t i = 0; i < after.size(); ++i) EXPECT_TRUE(qopSameLease(after[i], before[i])) << k.name;
            continue;
        }
        bool found = false;
        for (const QopLease& l : after) {
            found = found || qopSameLease(l, k.lease);
            EXPECT_FALSE(l.hit == k.lease.hit && l.addr != k.lease.addr) << k.name << ": one row per HIT";
        }
        EXPECT_TRUE(found) << k.name;
    }
    // The three-argument form: the HIT must hold no other address.
    bool conflict = false;
    EXPECT_FALSE(store->claimLease({base + 7, a, QopLease::kOffered, kT0}, std::nullopt, conflict));
    EXPECT_TRUE(conflict);
    ASSERT_TRUE(store->beginBatch());
    EXPECT_FALSE(store->claimLease({base + 8, std::string(16, 'd'), QopLease::kOffered, kT0}, std::nullopt, conflict));
    EXPECT_FALSE(conflict) << "refused, not a conflict";
    EXPECT_NE(store->lastError().find("batch"), std::string::npos) << store->lastError();
    ASSERT_TRUE(store->commitBatch());
}

TEST_P(StoreConformance, NodeRegistryAndLinksAreSeenByEveryConnection) {
    const std::string n1(16, '\x01'), n2(16, '\x02'), m1(16, 'm'), m2(16, 'n'), m3(16, 'o');
    const auto other = open();
    ASSERT_TRUE(other);
    ASSERT_TRUE(store->putNode({n2, "198.51.100.2", 30010, 30011, 0x0A000002, kT0}));
    ASSERT_TRUE(other->putNode({n1, "198.51.100.1", 30000, 30001, 0x0A000001, kT0}));
    // A heartbeat replaces the node's row.
    ASSERT_TRUE(store->putNode({n2, "2001:db8::2", 65535, 1, 0xFFFFFFFFu, kT0 + 5}));
    std::vector<QopNodeEntry> nodes;
    ASSERT_TRUE(other->loadNodes(nodes)) << other->lastError();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].hit, n1);
    EXPECT_EQ(nodes[1].hit, n2);
    EXPECT_EQ(nodes[1].address, "2001:db8::2");
    EXPECT_EQ(nodes[1].udpPort, 65535);
    EXPECT_EQ(nodes[1].tcpPort, 1);
    EXPECT_EQ(nodes[1].vip, 0xFFFFFFFFu);
    EXPECT_EQ(nodes[1].seenUs, kT0 + 5);

    ASSERT_TRUE(store->putLinks(n1, {m1, m2}));
    ASSERT_TRUE(other->putLinks(n2, {m2}));
    ASSERT_TRUE(store->putLinks(n1, {m1, m3}));  // replaces n1's set: m2 stays only with n2
    struct Case {
        std::string machine;
        std::vector<std::string> nodes;
    } cases[] = {{m1, {n1}}, {m2, {n2}}, {m3, {n1}}, {std::string(16, 'z'), {}}};
    for (const Case& c : cases) {
        std::vector<std::string> got;
        ASSERT_TRUE(other->loadLinks(c.machine, got));
        EXPECT_EQ(got, c.nodes) << c.machine;
    }
    // A node of many machines, and one of none.
    std::vector<std::string> many;
    for (int i = 0; i < 2000; ++i) many.push_back("machine-" + std::to_string(100000 + i));
    ASSERT_TRUE(store->putLinks(std::string(16, '\x03'), many)) << store->lastError();
    for (const std::string& m : {many.front(), many.back()}) {
        std::vector<std::string> got;
        ASSERT_TRUE(other->loadLinks(m, got));
        EXPECT_EQ(got, std::vector<std::string>{std::string(16, '\x03')}) << m;
    }
    ASSERT_TRUE(store->putLinks(std::string(16, '\x03'), {}));
    std::vector<std::string> none;
    ASSERT_TRUE(other->loadLinks(many.front(), none));
    EXPECT_TRUE(none.empty());
    // A node that goes takes its links along.
    ASSERT_TRUE(other->removeNode(n1));
    ASSERT_TRUE(other->removeNode(n1)) << "removing twice is no error";
    nodes.clear();
    ASSERT_TRUE(store->loadNodes(nodes));
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].hit, n2);
    std::vector<std::string> got;
    ASSERT_TRUE(store->loadLinks(m1, got));
    EXPECT_TRUE(got.empty());
    ASSERT_TRUE(store->beginBatch());
    EXPECT_FALSE(store->putLinks(n2, {}));
    ASSERT_TRUE(store->commitBatch());
}

TEST_P(StoreConformance, TheFeedGivesEveryCommittedRowOnceInOrder) {
    const auto reader = open();
    ASSERT_TRUE(reader);
    ASSERT_TRUE(store->apply(insertOf(plainRow("before", 1))));
    std::int64_t cursor = reader->feedCursorNow();
    ASSERT_GE(cursor, 0) << reader->lastError();
    ASSERT_TRUE(store->apply(insertOf(plainRow("k1", 2))));
    ASSERT_TRUE(store->applyAll({insertOf(plainRow("k2", 3)), insertOf(plainRow("k3", 4))}));
    ASSERT_TRUE(store->beginBatch());
    ASSERT_TRUE(store->apply(insertOf(plainRow("k4", 5))));
    EXPECT_FALSE(store->apply(insertOf(plainRow("k4", 5)))) << "a failed change in the batch";
    ASSERT_TRUE(store->apply(insertOf(plainRow("k5", 6))));
    std::int64_t inBatch = cursor;
    std::vector<QopRow> none;
    EXPECT_FALSE(store->rowsCommittedAfter(inBatch, 10, none)) << "no feed inside a batch";
    ASSERT_TRUE(store->commitBatch());
    std::vector<QopRow> rows;
    ASSERT_TRUE(reader->rowsCommittedAfter(cursor, 2, rows)) << reader->lastError();
    EXPECT_EQ(keysOf(rows), (std::vector<std::string>{"k1", "k2"}));
    ASSERT_TRUE(reader->rowsCommittedAfter(cursor, 100, rows));
    EXPECT_EQ(keysOf(rows), (std::vector<std::string>{"k1", "k2", "k3", "k4", "k5"}));
    const std::int64_t end = cursor;
    ASSERT_TRUE(reader->rowsCommittedAfter(cursor, 100, rows));
    EXPECT_EQ(rows.size(), 5u) << "nothing twice";
    EXPECT_EQ(cursor, end);
    // The writer's own view of now is past all of it.
    std::int64_t now = store->feedCursorNow();
    std::vector<QopRow> after;
    ASSERT_TRUE(store->rowsCommittedAfter(now, 100, after));
    EXPECT_TRUE(after.empty());
    // A row removed before it was read is not given; the next one is.
    ASSERT_TRUE(store->apply(insertOf(plainRow("gone", 7))));
    std::vector<QopRow> gone;
    ASSERT_TRUE(store->loadKey("gone", gone));
    QopChange rm;
    rm.remove.push_back(gone.at(0).id);
    ASSERT_TRUE(store->apply(rm));
    ASSERT_TRUE(store->apply(insertOf(plainRow("k6", 8))));
    rows.clear();
    ASSERT_TRUE(reader->rowsCommittedAfter(cursor, 100, rows));
    EXPECT_EQ(keysOf(rows), (std::vector<std::string>{"k6"}));
}

// What a save is decided on, read in one go, is what the separate reads
// give: the key's rows and both quota counts, inside a batch (its own rows
// seen) and outside; several keys read at once keep their order.
TEST_P(StoreConformance, ASaveReadsItsRowsAndCountsAndSeveralKeysAtOnce) {
    const std::string p(16, 'p'), q(16, 'q');
    for (const QopRow& r : {plainRow("a", 1, p), plainRow("a", 2, p), plainRow("a", 3, q), plainRow("b", 4, p)})
        ASSERT_TRUE(store->apply(insertOf(r))) << store->lastError();
    struct Case {
        const char* key;
        std::string putter;
        std::size_t rows;
        std::int64_t byPutter, byKey;
    };
    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "in a batch" : "alone");
        if (batch) {
            ASSERT_TRUE(store->beginBatch());
            ASSERT_TRUE(store->apply(insertOf(plainRow("c", 5, q))));
        }
        const std::int64_t qRows = batch ? 2 : 1;
        for (const Case& c : {Case{"a", p, 3, 3, 3}, Case{"a", q, 3, qRows, 3}, Case{"b", q, 1, qRows, 1},
                              Case{"none", std::string(16, 'n'), 0, 0, 0}, Case{"c", q, batch ? 1u : 0u, qRows, qRows - 1}}) {
            SCOPED_TRACE(c.key);
            std::vector<QopRow> rows;
            QopCounts counts;
            ASSERT_TRUE(store->loadForSave(c.key, c.putter, rows, counts)) << store->lastError();
            EXPECT_EQ(rows.size(), c.rows);
            EXPECT_EQ(counts.byPutter, c.byPutter);
            EXPECT_EQ(counts.byKey, c.byKey);
        }
        std::vector<std::vector<QopRow>> many;
        ASSERT_TRUE(store->loadKeys({"b", "none", "a", "b"}, many)) << store->lastError();
        ASSERT_EQ(many.size(), 4u);
        EXPECT_EQ(keysOf(many[0]), (std::vector<std::string>{"b"}));
        EXPECT_TRUE(many[1].empty());
        EXPECT_EQ(keysOf(many[2]), (std::vector<std::string>{"a", "a", "a"}));
        // A key's rows in the order they were stored, as a single key's read gives them.
        std::vector<QopRow> one;
        ASSERT_TRUE(store->loadKey("a", one)) << store->lastError();
        ASSERT_EQ(one.size(), many[2].size());
        for (std::size_t i = 0; i < one.size(); ++i) EXPECT_EQ(many[2][i].id, one[i].id) << i;
        EXPECT_TRUE(std::is_sorted(many[2].begin(), many[2].end(),
                                   [](const QopRow& x, const QopRow& y) { return x.id < y.id; }));
        EXPECT_EQ(many[3].size(), 1u);
        ASSERT_TRUE(store->loadKeys({}, many));
        EXPECT_TRUE(many.empty());
        if (batch) {
            ASSERT_TRUE(store->commitBatch()) << store->lastError();
        }
    }
    // A batch that read or wrote nothing commits as a no-op.
    ASSERT_TRUE(store->beginBatch());
    ASSERT_TRUE(store->commitBatch()) << store->lastError();
    EXPECT_EQ(store->rowCount(), 5);
}

// What several saves are decided on, read at once: each save's rows, counts
// (the batch's deferred writes included) and access list, in order.
TEST_P(StoreConformance, SeveralSavesReadTheirRowsCountsAndAccessListsAtOnce) {
    const std::string p(16, 'p'), q(16, 'q');
    for (const QopRow& r : {plainRow("a", 1, p), plainRow("a", 2, q), plainRow("acl", 3, q)})
        ASSERT_TRUE(store->apply(insertOf(r))) << store->lastError();
    ASSERT_TRUE(store->beginBatch());
    ASSERT_TRUE(store->applyDeferred(insertOf(plainRow("b", 4, p)))) << store->lastError();
    struct Case {
        QopStore::SaveRead read;
        std::size_t rows, acl;
        std::int64_t byPutter, byKey;
    };
    const std::vector<Case> cases{{{"a", p, ""}, 2, 0, 2, 2},
                                  {{"b", q, "acl"}, 1, 1, 2, 1},
                                  {{"none", std::string(16, 'n'), "nothing"}, 0, 0, 0, 0}};
    std::vector<QopStore::SaveRead> reads;
    for (const Case& c : cases) reads.push_back(c.read);
    std::vector<QopStore::SaveFound> found;
    ASSERT_TRUE(store->loadForSaves(reads, found)) << store->lastError();
    ASSERT_EQ(found.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].read.key);
        EXPECT_FALSE(found[i].busy);
        EXPECT_EQ(found[i].rows.size(), cases[i].rows);
        EXPECT_EQ(found[i].acl.size(), cases[i].acl);
        EXPECT_EQ(found[i].counts.byPutter, cases[i].byPutter);
        EXPECT_EQ(found[i].counts.byKey, cases[i].byKey);
    }
    // A key read again in the same call: its rows and counts as at its
    // first read, given there or again.
    ASSERT_TRUE(store->loadForSaves({{"a", p, ""}, {"b", q, ""}, {"a", q, ""}}, found)) << store->lastError();
    ASSERT_EQ(found.size(), 3u);
    const auto rowsOf = [&](std::size_t i) -> const std::vector<QopRow>& {
        const int same = found[i].sameAs;
        return same >= 0 ? found.at(static_cast<std::size_t>(same)).rows : found[i].rows;
    };
    EXPECT_TRUE(found[2].sameAs < 0 || found[2].sameAs == 0) << found[2].sameAs;
    EXPECT_EQ(keysOf(rowsOf(2)), keysOf(rowsOf(0)));
    EXPECT_EQ(rowsOf(2).size(), 2u);
    EXPECT_EQ(found[2].counts.byKey, 2);
    EXPECT_EQ(found[2].counts.byPutter, 2);
    EXPECT_EQ(found[0].counts.byPutter, 2);
    ASSERT_TRUE(store->loadForSaves({}, found));
    EXPECT_TRUE(found.empty());
    ASSERT_TRUE(store->commitBatch()) << store->lastError();
    EXPECT_EQ(store->rowCount(), 4);
}

// A deferred change is read by its own batch, by no other connection
// before the commit, and once by the feed after it.
TEST_P(StoreConformance, ADeferredChangeIsSeenInItsBatchAndStoredAtItsCommit) {
    const auto other = open();
    ASSERT_TRUE(other);
    std::int64_t cursor = other->feedCursorNow();
    ASSERT_GE(cursor, 0);
    ASSERT_TRUE(store->apply(insertOf(plainRow("d", 1))));
    std::vector<QopRow> rows;
    ASSERT_TRUE(store->loadKey("d", rows));
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(store->beginBatch());
    // The second row replaces the first; a third key beside it.
    QopChange replace = insertOf(plainRow("d", 2));
    replace.remove.push_back(rows[0].id);
    ASSERT_TRUE(store->applyDeferred(replace)) << store->lastError();
    ASSERT_TRUE(store->applyDeferred(insertOf(plainRow("e", 3)))) << store->lastError();
    std::vector<QopRow> seen;
    QopCounts counts;
    ASSERT_TRUE(store->loadForSave("d", std::string(16, 'p'), seen, counts)) << store->lastError();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].fingerprint, plainRow("d", 2).fingerprint);
    EXPECT_EQ(counts.byPutter, 2);
    std::vector<QopRow> outside;
    ASSERT_TRUE(other->loadKey("d", outside));
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_EQ(outside[0].fingerprint, plainRow("d", 1).fingerprint) << "uncommitted yet";
    ASSERT_TRUE(store->commitBatch()) << store->lastError();
    outside.clear();
    ASSERT_TRUE(other->loadKey("d", outside));
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_EQ(outside[0].fingerprint, plainRow("d", 2).fingerprint);
    std::vector<QopRow> fed;
    ASSERT_TRUE(other->rowsCommittedAfter(cursor, 100, fed)) << other->lastError();
    EXPECT_EQ(keysOf(fed), (std::vector<std::string>{"d", "e"})) << "the replaced row is gone from the feed";
    ASSERT_TRUE(other->rowsCommittedAfter(cursor, 100, fed));
    EXPECT_EQ(fed.size(), 2u) << "each once";
}

// Many deferred rows of a batch, new putters among them, hidden ones and
// removals of rows written before: every row stored as given, with its
// putter's creator, in the order deferred (ids and feed alike).
TEST_P(StoreConformance, ManyDeferredRowsAreStoredAsGivenInTheirOrder) {
    const std::string r(16, 'r'), t(16, 't');
    ASSERT_TRUE(store->apply(insertOf(plainRow("old", 1)))) << store->lastError();
    std::vector<QopRow> old;
    ASSERT_TRUE(store->loadKey("old", old));
    ASSERT_EQ(old.size(), 1u);
    const std::int64_t cursorStart = store->feedCursorNow();
    ASSERT_GE(cursorStart, 0);
    ASSERT_TRUE(store->beginBatch());
    std::vector<QopRow> given;
    for (int i = 0; i < 6; ++i) {
        QopRow row = plainRow("m" + std::to_string(i), i, i % 2 ? t : r);
        row.hidden = i == 3;
        row.datum += std::string(300, static_cast<char>(i));  // bytes of every value
        row.datum[0] = '\0';
        QopChange c = insertOf(row);
        if (i == 4) c.remove.push_back(old[0].id);
        ASSERT_TRUE(store->applyDeferred(c)) << store->lastError();
        given.push_back(row);
    }
    ASSERT_TRUE(store->commitBatch()) << store->lastError();
    EXPECT_EQ(store->rowCount(), 6) << "the old row removed";
    std::int64_t cursor = cursorStart;
    std::vector<QopRow> fed;
    ASSERT_TRUE(store->rowsCommittedAfter(cursor, 100, fed)) << store->lastError();
    ASSERT_EQ(fed.size(), given.size());
    for (std::size_t i = 0; i < given.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fed[i].key, given[i].key) << "in the order deferred";
        if (i > 0) {
            EXPECT_GT(fed[i].id, fed[i - 1].id);
        }
        EXPECT_EQ(fed[i].fingerprint, given[i].fingerprint);
        EXPECT_EQ(fed[i].putter, given[i].putter);
        EXPECT_EQ(fed[i].creator, given[i].creator);
        EXPECT_EQ(fed[i].datum, given[i].datum);
        EXPECT_EQ(fed[i].hidden, given[i].hidden);
        EXPECT_EQ(fed[i].pnvk, given[i].pnvk);
        EXPECT_EQ(fed[i].nonce, given[i].nonce);
        EXPECT_EQ(fed[i].expiryUs, given[i].expiryUs);
    }
    QopCounts counts;
    ASSERT_TRUE(store->counts(r, "m0", counts));
    EXPECT_EQ(counts.byPutter, 3);
    ASSERT_TRUE(store->counts(t, "m1", counts));
    EXPECT_EQ(counts.byPutter, 3);
}

// A deferred change that cannot be written: over a shared store the whole
// batch then fails at its commit (nothing of it stored, the error said); the
// embedded store refuses the change alone at once. Either way no change is
// reported stored that is not.
TEST_P(StoreConformance, ADeferredChangeThatCannotBeWrittenStoresNothingFalsely) {
    ASSERT_TRUE(store->apply(insertOf(plainRow("f", 1))));
    ASSERT_TRUE(store->beginBatch());
    ASSERT_TRUE(store->applyDeferred(insertOf(plainRow("g", 2))));
    const bool taken = store->applyDeferred(insertOf(plainRow("f", 1)));  // its fingerprint is stored
    EXPECT_EQ(taken, store->shared()) << store->lastError();
    const bool committed = store->commitBatch();
    EXPECT_EQ(committed, !store->shared());
    if (!committed) {
        EXPECT_NE(store->lastError().find("nothing of the batch was stored"), std::string::npos) << store->lastError();
    }
    EXPECT_EQ(store->rowCount(), committed ? 2 : 1);
    // The store goes on.
    ASSERT_TRUE(store->beginBatch());
    ASSERT_TRUE(store->applyDeferred(insertOf(plainRow("h", 3))));
    ASSERT_TRUE(store->commitBatch()) << store->lastError();
    EXPECT_EQ(store->rowCount(), committed ? 3 : 2);
}

// A commit sent and its outcome taken later, by polling as the node does:
// stored as a commit waited for would be, refused as it would be, and a
// batch that has sent nothing yet does not hide the feed.
TEST_P(StoreConformance, ACommitTakenLaterEndsAsOneWaitedFor) {
    ASSERT_TRUE(store->apply(insertOf(plainRow("f", 1))));
    std::int64_t cursor = store->feedCursorNow();
    ASSERT_GE(cursor, 0);
    const auto outcome = [&](std::optional<bool> o) {
        for (int i = 0; !o && i < 3000; ++i) {
            EXPECT_GE(store->commitFd(), 0) << "in flight";
            pollfd p{store->commitFd(), POLLIN, 0};
            ::poll(&p, 1, 10);
            o = store->commitOutcome(false);
        }
        return o;
    };
    ASSERT_TRUE(store->beginBatch());
    ASSERT_TRUE(store->applyDeferred(insertOf(plainRow("g", 2))));
    std::optional<bool> o = store->startCommit();
    EXPECT_FALSE(store->inBatch());
    o = outcome(o);
    ASSERT_TRUE(o.has_value());
    EXPECT_TRUE(*o) << store->lastError();
    EXPECT_EQ(store->commitOutcome(false), std::optional<bool>(true)) << "none in flight";
    EXPECT_EQ(store->commitFd(), -1);
    EXPECT_EQ(store->rowCount(), 2);

    ASSERT_TRUE(store->beginBatch());
    EXPECT_EQ(store->batchStarted(), !store->shared()) << "the shared store sends BEGIN with the batch's first read";
    // A node reads rules while a batch waits for its first save: reads leave
    // the shared batch unstarted, so the feed can still be read after them.
    std::vector<std::vector<QopRow>> ruled;
    ASSERT_TRUE(store->loadKeys({"g", "nobody"}, ruled)) << store->lastError();
    ASSERT_EQ(ruled.size(), 2u);
    EXPECT_EQ(ruled[0].size(), 1u);
    std::set<std::string> prefixed;
    ASSERT_TRUE(store->keysWithPrefixes({"g"}, prefixed)) << store->lastError();
    EXPECT_EQ(prefixed, std::set<std::string>{"g"});
    EXPECT_EQ(store->batchStarted(), !store->shared()) << "reads alone do not start the batch";
    std::vector<QopRow> fed;
    if (!store->batchStarted()) {
        ASSERT_TRUE(store->rowsCommittedAfter(cursor, 100, fed)) << store->lastError();
        EXPECT_EQ(keysOf(fed), std::vector<std::string>{"g"});
    }
    std::vector<QopRow> rows;
    QopCounts counts;
    ASSERT_TRUE(store->loadForSave("h", std::string(16, 'p'), rows, counts)) << store->lastError();
    EXPECT_TRUE(store->batchStarted());
    EXPECT_FALSE(store->rowsCommittedAfter(cursor, 100, fed)) << "it would see the batch's own rows";
    // A change that cannot be written (its fingerprint is stored): the
    // embedded store refuses it at once, the shared one fails the batch.
    ASSERT_TRUE(store->applyDeferred(insertOf(plainRow("h", 3))));
    EXPECT_EQ(store->applyDeferred(insertOf(plainRow("f", 1))), store->shared());
    o = outcome(store->startCommit());
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(*o, !store->shared());
    if (!*o) {
        EXPECT_NE(store->lastError().find("nothing of the batch was stored"), std::string::npos) << store->lastError();
    }
    EXPECT_EQ(store->rowCount(), *o ? 3 : 2);
    ASSERT_TRUE(store->apply(insertOf(plainRow("i", 4)))) << "the store goes on: " << store->lastError();
}

// Whether the server comes to show one connection waiting for an advisory
// lock (about 30 s at most), looking again when cv is told or every 10 ms
// until got (under m) is true.
static bool oneLockWaiter(const std::string& db, std::mutex& m, std::condition_variable& cv, const bool& got) {
    for (int i = 0; i < 3000; ++i) {
        if (lockWaiters(db) == 1) return true;
        std::unique_lock<std::mutex> l(m);
        if (cv.wait_for(l, std::chrono::milliseconds(10), [&] { return got; })) return false;
    }
    return false;
}

// Where several nodes write one store at once. The embedded store has one
// writer at a time (a second batch waits on the file lock), so these cases
// are for the shared stores.
#define SHARED_ONLY()                                                                  \
    if (!store->shared()) GTEST_SKIP() << "the embedded store has one writer at a time"

TEST_P(StoreConformance, TheKeyLockHoldsASecondNodeUntilTheFirstBatchEnds) {
    SHARED_ONLY();
    const auto second = open();
    ASSERT_TRUE(second);
    ASSERT_TRUE(store->beginBatch());
    std::vector<QopRow> rows;
    ASSERT_TRUE(store->loadKeyForSave("k", rows));
    EXPECT_TRUE(rows.empty());
    std::mutex m;
    std::condition_variable cv;
    bool started = false, got = false, ok = false;
    std::vector<QopRow> seen;
    std::thread other([&] {
        EXPECT_TRUE(second->beginBatch());
        {
            std::lock_guard<std::mutex> l(m);
            started = true;
        }
        cv.notify_all();
        std::vector<QopRow> r;
        const bool loaded = second->loadKeyForSave("k", r);
        std::lock_guard<std::mutex> l(m);
        got = true;
        ok = loaded;
        seen = r;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return started; }));
    }
    // The server shows the second connection waiting for the key's lock.
    const bool waiting = oneLockWaiter(mDb, m, cv, got);
    {
        std::lock_guard<std::mutex> l(m);
        EXPECT_TRUE(waiting);
        EXPECT_FALSE(got) << "the second node loaded the key while the first held it";
    }
    // Another key is not held up.
    ASSERT_TRUE(store->apply(insertOf(plainRow("k", 1))));
    ASSERT_TRUE(store->commitBatch());
    {
        std::unique_lock<std::mutex> l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return got; }));
    }
    other.join();
    EXPECT_TRUE(ok) << second->lastError();
    ASSERT_EQ(seen.size(), 1u) << "the second node decides on the first one's row";
    EXPECT_EQ(seen[0].fingerprint, plainRow("k", 1).fingerprint);
    ASSERT_TRUE(second->commitBatch());
}

// Two nodes' batches: first holds the key "one", second holds "two" with a
// row under it, not yet committed.
static bool holdOneAndTwo(QopStore& first, QopStore& second) {
    std::vector<QopRow> rows;
    return first.beginBatch() && second.beginBatch() && first.loadKeyForSave("one", rows) &&
           second.loadKeyForSave("two", rows) && second.apply(insertOf(plainRow("two", 2, std::string(16, 't'))));
}

TEST_P(StoreConformance, KeysOfOtherNodesDoNotWaitForEachOther) {
    SHARED_ONLY();
    const auto second = open();
    ASSERT_TRUE(second);
    ASSERT_TRUE(holdOneAndTwo(*store, *second)) << store->lastError() << " / " << second->lastError();
    ASSERT_TRUE(second->commitBatch());
    ASSERT_TRUE(store->apply(insertOf(plainRow("one", 1))));
    ASSERT_TRUE(store->commitBatch());
    EXPECT_EQ(store->rowCount(), 2);
}

// A batch that holds a key never waits for another one (two such waits
// could close a cycle): the key is reported busy, the batch goes on, and
// the keys it holds are taken again at once.
TEST_P(StoreConformance, ABatchHoldingAKeyIsToldAnotherBusyKeyWithoutWaiting) {
    SHARED_ONLY();
    const auto second = open();
    ASSERT_TRUE(second);
    ASSERT_TRUE(holdOneAndTwo(*store, *second)) << store->lastError() << " / " << second->lastError();
    std::vector<QopRow> rows;
    EXPECT_FALSE(store->loadKeyForSave("two", rows));
    EXPECT_TRUE(store->keyBusy()) << store->lastError();
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(lockWaiters(mDb), 0);
    // Its own key again: held already, not busy.
    EXPECT_TRUE(store->loadKeyForSave("one", rows)) << store->lastError();
    EXPECT_FALSE(store->keyBusy());
    ASSERT_TRUE(store->apply(insertOf(plainRow("one", 1))));
    ASSERT_TRUE(store->commitBatch()) << store->lastError();
    ASSERT_TRUE(second->commitBatch());
    // Ended, the other batch's key is free: a new batch decides on its row.
    ASSERT_TRUE(store->beginBatch());
    ASSERT_TRUE(store->loadKeyForSave("two", rows)) << store->lastError();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fingerprint, plainRow("two", 2, std::string(16, 't')).fingerprint);
    ASSERT_TRUE(store->commitBatch());
    EXPECT_EQ(store->rowCount(), 2);
}

// Saves read together stop at the first key another batch holds, without
// waiting: those before it stand (their keys held), it is the last entry,
// busy; a new batch then waits for it while holding nothing.
TEST_P(StoreConformance, SeveralSavesReadTogetherStopAtABusyKeyWithoutWaiting) {
    SHARED_ONLY();
    const auto second = open();
    ASSERT_TRUE(second);
    ASSERT_TRUE(holdOneAndTwo(*store, *second)) << store->lastError() << " / " << second->lastError();
    const std::string p(16, 'p');
    std::vector<QopStore::SaveFound> found;
    ASSERT_TRUE(store->loadForSaves({{"x", p, ""}, {"two", p, ""}, {"y", p, ""}}, found)) << store->lastError();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_FALSE(found[0].busy);
    EXPECT_TRUE(found[1].busy);
    EXPECT_TRUE(store->keyBusy());
    EXPECT_EQ(lockWaiters(mDb), 0);
    ASSERT_TRUE(store->applyDeferred(insertOf(plainRow("x", 1, p))));
    ASSERT_TRUE(store->commitBatch()) << store->lastError();
    // A fresh batch: the first key is waited for (here: free once the other
    // batch ends), the rest asked for.
    ASSERT_TRUE(second->commitBatch());
    ASSERT_TRUE(store->beginBatch());
    ASSERT_TRUE(store->loadForSaves({{"two", p, ""}, {"x", p, ""}}, found)) << store->lastError();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_FALSE(found[0].busy || found[1].busy);
    EXPECT_EQ(found[0].rows.size(), 1u);
    EXPECT_EQ(found[1].rows.size(), 1u);
    EXPECT_EQ(found[1].counts.byPutter, 1);
    ASSERT_TRUE(store->commitBatch());
}

// Two nodes each saving the first row of a new creator, then each a save
// of the other's creator: the creator row one batch has yet to commit would
// hold the other's insert, and two such waits deadlock. A batch that holds
// keys is told the new creator is busy instead, without waiting.
TEST_P(StoreConformance, ANewCreatorInAnotherBatchIsBusyNotAWait) {
    SHARED_ONLY();
    const auto second = open();
    ASSERT_TRUE(second);
    const std::string a(16, 'A'), b(16, 'B');
    std::vector<QopRow> rows;
    QopCounts counts;
    ASSERT_TRUE(store->beginBatch() && second->beginBatch());
    ASSERT_TRUE(store->loadForSave("one", a, rows, counts)) << store->lastError();
    ASSERT_TRUE(store->apply(insertOf(plainRow("one", 1, a))));
    ASSERT_TRUE(second->loadForSave("two", b, rows, counts)) << second->lastError();
    ASSERT_TRUE(second->apply(insertOf(plainRow("two", 2, b))));
    EXPECT_FALSE(store->loadForSave("three", b, rows, counts));
    EXPECT_TRUE(store->keyBusy()) << store->lastError();
    EXPECT_FALSE(second->loadForSave("four", a, rows, counts));
    EXPECT_TRUE(second->keyBusy()) << second->lastError();
    EXPECT_EQ(lockWaiters(mDb), 0);
    // Its own new creator is not busy for the batch that made it.
    EXPECT_TRUE(store->loadForSave("five", a, rows, counts)) << store->lastError();
    EXPECT_EQ(counts.byPutter, 1);
    ASSERT_TRUE(store->commitBatch()) << store->lastError();
    ASSERT_TRUE(second->commitBatch()) << second->lastError();
    // Committed, the creators are known: no lock is needed any more.
    ASSERT_TRUE(store->beginBatch());
    ASSERT_TRUE(store->loadForSave("three", b, rows, counts)) << store->lastError();
    EXPECT_EQ(counts.byPutter, 1);
    ASSERT_TRUE(store->apply(insertOf(plainRow("three", 3, b))));
    ASSERT_TRUE(store->commitBatch()) << store->lastError();
    EXPECT_EQ(store->rowCount(), 3);
}

// A batch that holds nothing waits for a new creator another batch is
// saving, and then decides on its committed row.
TEST_P(StoreConformance, AnEmptyBatchWaitsForANewCreatorUntilItsBatchEnds) {
    SHARED_ONLY();
    const auto second = open();
    ASSERT_TRUE(second);
    const std::string a(16, 'A');
    std::vector<QopRow> rows;
    QopCounts counts;
    ASSERT_TRUE(store->beginBatch());
    ASSERT_TRUE(store->loadForSave("one", a, rows, counts));
    ASSERT_TRUE(store->apply(insertOf(plainRow("one", 1, a))));
    std::mutex m;
    std::condition_variable cv;
    bool got = false, ok = false;
    QopCounts seen;
    std::thread other([&] {
        QopCounts c;
        std::vector<QopRow> r;
        const bool loaded = second->beginBatch() && second->loadForSave("two", a, r, c);
        std::lock_guard<std::mutex> l(m);
        got = true;
        ok = loaded;
        seen = c;
        cv.notify_all();
    });
    const bool waiting = oneLockWaiter(mDb, m, cv, got);
    {
        std::lock_guard<std::mutex> l(m);
        EXPECT_TRUE(waiting);
        EXPECT_FALSE(got) << "the second batch went on while the creator's first row was uncommitted";
    }
    ASSERT_TRUE(store->commitBatch());
    {
        std::unique_lock<std::mutex> l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return got; }));
    }
    other.join();
    ASSERT_TRUE(ok) << second->lastError();
    EXPECT_EQ(seen.byPutter, 1) << "decided on the committed first row";
    ASSERT_TRUE(second->apply(insertOf(plainRow("two", 2, a))));
    ASSERT_TRUE(second->commitBatch()) << second->lastError();
    EXPECT_EQ(store->rowCount(), 2);
}

// A batch decides saves of two known creators; another node's sweep finds
// their rows expired. Were the creators swept between the batch's check
// (known: no new creator's lock) and its writes, a second batch would take
// them for new, insert them first, and each batch's insert would wait for
// the other's uncommitted creator row: a deadlock that fails one of them.
// The creators of saves decided in an open batch stay until it ends,
// whether the batch read its saves one by one or as a group.
TEST_P(StoreConformance, TheSweepLeavesTheCreatorsOfSavesDecidedInABatch) {
    SHARED_ONLY();
    const auto second = open(), sweeper = open();
    ASSERT_TRUE(second && sweeper);
    const std::int64_t expired = plainRow("old", 0).expiryUs;
    // A row saved after the sweep, living on past it.
    auto fresh = [](const std::string& key, int i, const std::string& putter) {
        QopRow r = plainRow(key, i, putter);
        r.expiryUs += 600000000LL;
        return r;
    };
    for (const bool group : {false, true}) {
        SCOPED_TRACE(group ? "read as a group" : "read one by one");
        const std::string tag = group ? "g" : "s";
        const std::string x(16, group ? 'X' : 'x'), y(16, group ? 'Y' : 'y');
        ASSERT_TRUE(store->apply(insertOf(plainRow(tag + "old x", 1, x))));
        ASSERT_TRUE(store->apply(insertOf(plainRow(tag + "old y", 2, y))));
        std::vector<QopRow> rows;
        QopCounts counts;
        ASSERT_TRUE(store->beginBatch());
        if (group) {
            std::vector<QopStore::SaveFound> found;
            ASSERT_TRUE(store->loadForSaves({{tag + "a1", x, ""}, {tag + "a2", y, ""}}, found)) << store->lastError();
            ASSERT_EQ(found.size(), 2u);
        } else {
            ASSERT_TRUE(store->loadForSave(tag + "a1", x, rows, counts)) << store->lastError();
            ASSERT_TRUE(store->loadForSave(tag + "a2", y, rows, counts)) << store->lastError();
        }
        EXPECT_EQ(sweeper->sweep(expired), 2) << sweeper->lastError();

        ASSERT_TRUE(second->beginBatch());
        ASSERT_TRUE(second->loadForSave(tag + "c1", y, rows, counts)) << second->lastError();
        ASSERT_TRUE(second->applyDeferred(insertOf(fresh(tag + "c1", 3, y))));
        ASSERT_TRUE(second->loadForSave(tag + "c2", x, rows, counts)) << second->lastError();
        ASSERT_TRUE(store->applyDeferred(insertOf(fresh(tag + "a1", 4, x))));
        ASSERT_TRUE(store->applyDeferred(insertOf(fresh(tag + "a2", 5, y))));
        // The first batch's commit either ends or waits for a row of the second.
        std::optional<bool> first = store->startCommit();
        jelvan::testsupport::waitFor(
            [&] {
                if (first || lockWaiters(mDb, true) != 0) return true;
                first = store->commitOutcome(false);
                return false;
            },
            std::chrono::seconds(30));
        ASSERT_TRUE(first || lockWaiters(mDb, true) == 1);
        ASSERT_TRUE(second->applyDeferred(insertOf(fresh(tag + "c2", 6, x))));
        const std::optional<bool> other = second->startCommit();
        EXPECT_TRUE(first ? *first : store->commitOutcome(true).value_or(false)) << store->lastError();
        EXPECT_TRUE(other ? *other : second->commitOutcome(true).value_or(false)) << second->lastError();
        for (const char* key : {"a1", "a2", "c1", "c2"}) {
            rows.clear();
            ASSERT_TRUE(sweeper->loadKey(tag + key, rows)) << sweeper->lastError();
            EXPECT_EQ(rows.size(), 1u) << key << ": stored with its creator";
        }
    }
    EXPECT_EQ(sweeper->rowCount(), 8);
}

TEST_P(StoreConformance, TheFeedGivesALateCommitAfterTheEarlierOnesOnce) {
    SHARED_ONLY();
    const auto second = open(), reader = open();
    ASSERT_TRUE(second && reader);
    std::int64_t cursor = reader->feedCursorNow();
    ASSERT_GE(cursor, 0);
    // The first node's row gets the smaller id but commits last. (Other
    // putters: a creator row that one batch has yet to commit holds up
    // another node's save of the same new creator until then.)
    ASSERT_TRUE(store->beginBatch());
    ASSERT_TRUE(store->apply(insertOf(plainRow("late", 1, std::string(16, 'l')))));
    ASSERT_TRUE(second->apply(insertOf(plainRow("early", 2, std::string(16, 'e')))));
    std::vector<QopRow> rows;
    ASSERT_TRUE(reader->rowsCommittedAfter(cursor, 100, rows)) << reader->lastError();
    EXPECT_EQ(keysOf(rows), (std::vector<std::string>{"early"}));
    ASSERT_TRUE(store->commitBatch());
    ASSERT_TRUE(second->apply(insertOf(plainRow("after", 3))));
    ASSERT_TRUE(reader->rowsCommittedAfter(cursor, 100, rows));
    EXPECT_EQ(keysOf(rows), (std::vector<std::string>{"early", "late", "after"}));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_LT(rows[1].id, rows[0].id) << "the late row's id is the smaller";
    ASSERT_TRUE(reader->rowsCommittedAfter(cursor, 100, rows));
    EXPECT_EQ(rows.size(), 3u) << "each once";
}

TEST_P(StoreConformance, ACommitOfAnotherNodeMakesTheNotifyDescriptorReadable) {
    SHARED_ONLY();
    const auto other = open();
    ASSERT_TRUE(other);
    const int fd = store->notifyFd();
    ASSERT_GE(fd, 0);
    auto readable = [fd](int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
    };
    store->drainNotifications();
    EXPECT_FALSE(readable(0));
    ASSERT_TRUE(other->apply(insertOf(plainRow("n", 1))));
    EXPECT_TRUE(readable(30000)) << "no notification of the other node's commit";
    store->drainNotifications();
    EXPECT_FALSE(readable(0)) << "drained";
    // Again after the drain, from the same descriptor.
    ASSERT_TRUE(other->apply(insertOf(plainRow("n", 2))));
    EXPECT_TRUE(readable(30000));
    EXPECT_EQ(store->notifyFd(), fd) << "one number for the store's life";
}

// A row saved with a node (the node works its pushes out from memory) takes
// no feed row: the feed gives the others, and the node's rows are found by
// the node's name, in id order, from a mark on, as long as they exist.
TEST_P(StoreConformance, RowsSavedWithANodeLeaveTheFeedAndAreFoundByTheirNode) {
    const std::string n1(16, '\x01'), n2(16, '\x02');
    const auto reader = open();
    ASSERT_TRUE(reader);
    const auto ofNode = [](QopRow r, const std::string& node) {
        r.node = node;
        return r;
    };
    std::int64_t cursor = reader->feedCursorNow();
    ASSERT_GE(cursor, 0) << reader->lastError();
    ASSERT_TRUE(store->apply(insertOf(ofNode(plainRow("a", 1), n1))));
    ASSERT_TRUE(store->apply(insertOf(plainRow("fed1", 2))));
    ASSERT_TRUE(store->applyAll({insertOf(ofNode(plainRow("b", 3), n1)), insertOf(plainRow("fed2", 4)),
                                 insertOf(ofNode(plainRow("c", 5), n2))}));
    ASSERT_TRUE(store->beginBatch());
    ASSERT_TRUE(store->applyDeferred(insertOf(ofNode(plainRow("d", 6), n1))));
    ASSERT_TRUE(store->applyDeferred(insertOf(plainRow("fed3", 7))));
    ASSERT_TRUE(store->applyDeferred(insertOf(ofNode(plainRow("e", 8), n1))));
    std::vector<QopRow> none;
    EXPECT_FALSE(store->rowsOfNode(n1, 0, 10, none)) << "not inside a started batch";
    ASSERT_TRUE(store->commitBatch()) << store->lastError();
    std::vector<QopRow> fed;
    ASSERT_TRUE(reader->rowsCommittedAfter(cursor, 100, fed)) << reader->lastError();
    EXPECT_EQ(keysOf(fed), (std::vector<std::string>{"fed1", "fed2", "fed3"}));
    for (const QopRow& r : fed) EXPECT_TRUE(r.node.empty());

    std::vector<QopRow> rows;
    ASSERT_TRUE(reader->rowsOfNode(n1, 0, 100, rows)) << reader->lastError();
    EXPECT_EQ(keysOf(rows), (std::vector<std::string>{"a", "b", "d", "e"}));
    for (const QopRow& r : rows) EXPECT_EQ(r.node, n1);
    ASSERT_EQ(rows.size(), 4u);
    expectSameRow(rows[1], ofNode(plainRow("b", 3), n1));
    // From a mark on, at most a limit; another node's apart; a removed one gone.
    std::vector<QopRow> part;
    ASSERT_TRUE(reader->rowsOfNode(n1, rows[0].id, 2, part));
    EXPECT_EQ(keysOf(part), (std::vector<std::string>{"b", "d"}));
    std::vector<QopRow> second;
    ASSERT_TRUE(reader->rowsOfNode(n2, 0, 100, second));
    EXPECT_EQ(keysOf(second), (std::vector<std::string>{"c"}));
    QopChange drop;
    drop.remove = {rows[2].id};
    ASSERT_TRUE(store->apply(drop));
    std::vector<QopRow> left;
    ASSERT_TRUE(reader->rowsOfNode(n1, rows[0].id, 100, left));
    EXPECT_EQ(keysOf(left), (std::vector<std::string>{"b", "e"}));
    std::vector<QopRow> nobody;
    ASSERT_TRUE(reader->rowsOfNode(std::string(16, '\x09'), 0, 100, nobody));
    EXPECT_TRUE(nobody.empty());
}

// A node's handled mark only rises, whoever writes it; "now" is the largest
// row id given so far: every later row lies above it.
TEST_P(StoreConformance, AHandledMarkOnlyRisesAndNowIsAboveNoLaterRow) {
    const std::string n1(16, '\x01');
    const auto other = open();
    ASSERT_TRUE(other);
    const auto markOf = [&](const QopStore::Ptr& s) {
        std::vector<QopNodeEntry> nodes;
        EXPECT_TRUE(s->loadNodes(nodes)) << s->lastError();
        for (const QopNodeEntry& n : nodes)
            if (n.hit == n1) return n.handled;
        return std::int64_t(-2);
    };
    QopNodeEntry beat{n1, "198.51.100.1", 30000, 30001, 0x0A000001, kT0};
    ASSERT_TRUE(store->putNode(beat));
    EXPECT_EQ(markOf(other), 0);
    ASSERT_TRUE(other->markHandled(n1, 40)) << other->lastError();
    EXPECT_EQ(markOf(store), 40);
    ASSERT_TRUE(store->markHandled(n1, 30));
    beat.handled = 20;
    ASSERT_TRUE(store->putNode(beat));
    EXPECT_EQ(markOf(other), 40) << "a lower mark changes nothing";
    ASSERT_TRUE(store->markHandled(std::string(16, '\x09'), 50)) << "a node not registered: nothing to mark";
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(store->apply(insertOf(plainRow("m", i))));
    std::vector<QopRow> rows;
    ASSERT_TRUE(store->loadKey("m", rows));
    ASSERT_EQ(rows.size(), 3u);
    beat.handled = kHandledNow;
    ASSERT_TRUE(other->putNode(beat)) << other->lastError();
    EXPECT_EQ(markOf(store), std::max<std::int64_t>(40, rows.back().id));
    // A node whose mark is "now" at its first beat.
    const std::string n2(16, '\x02');
    QopNodeEntry fresh{n2, "198.51.100.2", 30000, 30001, 0x0A000002, kT0, kHandledNow};
    ASSERT_TRUE(other->putNode(fresh)) << other->lastError();
    std::vector<QopNodeEntry> nodes;
    ASSERT_TRUE(store->loadNodes(nodes));
    ASSERT_EQ(nodes.size(), 2u);
    const std::int64_t now = nodes[1].handled;
    EXPECT_GE(now, rows.back().id);
    ASSERT_TRUE(store->apply(insertOf(plainRow("m", 3))));
    rows.clear();
    ASSERT_TRUE(store->loadKey("m", rows));
    EXPECT_GT(rows.back().id, now) << "a later row lies above it";
    fresh.handled = 0;
    ASSERT_TRUE(store->putNode(fresh));
    nodes.clear();
    ASSERT_TRUE(other->loadNodes(nodes));
    EXPECT_EQ(nodes[1].handled, now) << "0 keeps the mark";
}

// Pushes one node hands another are read in the order handed, each with its
// row, and stay until a move takes them (one whose row is gone is read to be
// taken and left out); the move that takes them keeps them owed, or hands
// them on, in the same transaction. Handing pushes on waits for no batch that
// has not started (none, on the embedded store, whose batch holds the file
// from its start).
TEST_P(StoreConformance, PushesHandedToANodeStayUntilAMoveTakesThem) {
    const std::string n1(16, '\x01'), n2(16, '\x02'), bob(16, 'b'), carol(16, 'c');
    const auto other = open();
    ASSERT_TRUE(other);
    std::vector<QopRow> made;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(store->apply(insertOf(plainRow("pushed", i))));
    }
    ASSERT_TRUE(store->loadKey("pushed", made));
    ASSERT_EQ(made.size(), 4u);
    ASSERT_TRUE(store->putPushes({{n1, bob, 73, made[0].fingerprint},
                                  {n2, carol, 74, made[1].fingerprint},
                                  {n1, carol, 74, made[2].fingerprint, true},
                                  {n1, bob, 73, made[3].fingerprint}}))
        << store->lastError();
    QopChange drop;
    drop.remove = {made[2].id};
    ASSERT_TRUE(store->apply(drop));
    std::vector<QopStore::TakenPush> got;
    std::vector<std::int64_t> ids;
    ASSERT_TRUE(other->readPushes(n1, 2, got, ids)) << other->lastError();
    EXPECT_EQ(ids.size(), 2u);
    ASSERT_EQ(got.size(), 1u) << "the second one's row is gone";
    EXPECT_EQ(got[0].target, bob);
    EXPECT_EQ(got[0].packetType, 73);
    EXPECT_FALSE(got[0].unlinked);
    expectSameRow(got[0].row, made[0]);
    // Read again, the same: nothing leaves by a read.
    std::vector<QopStore::TakenPush> again;
    std::vector<std::int64_t> idsAgain;
    ASSERT_TRUE(store->readPushes(n1, 2, again, idsAgain));
    EXPECT_EQ(idsAgain, ids);
    // Taken where they are kept owed (the first) and handed on (none here).
    QopPushMove move;
    move.owe = {{n1, bob, 73, "d0", made[0].fingerprint}};
    move.taken = ids;
    ASSERT_TRUE(other->movePushes(move)) << other->lastError();
    got.clear();
    ids.clear();
    ASSERT_TRUE(other->readPushes(n1, 10, got, ids));
    ASSERT_EQ(ids.size(), 1u) << "each taken once";
    ASSERT_EQ(got.size(), 1u);
    expectSameRow(got[0].row, made[3]);
    std::vector<QopStore::TakenPush> owed;
    ASSERT_TRUE(store->loadOwed(n1, 10, owed)) << store->lastError();
    ASSERT_EQ(owed.size(), 1u) << "owed in the move that took it";
    expectSameRow(owed[0].row, made[0]);
    // Handed on to n2 in the move that takes it from n1, and forgotten as owed.
    move = QopPushMove();
    move.handOn = {{n2, bob, 73, made[3].fingerprint}};
    move.settle = {{n1, bob, 73, "d0", made[0].fingerprint}};
    move.taken = ids;
    ASSERT_TRUE(store->movePushes(move)) << store->lastError();
    got.clear();
    ids.clear();
    ASSERT_TRUE(store->readPushes(n1, 10, got, ids));
    EXPECT_TRUE(ids.empty());
    owed.clear();
    ASSERT_TRUE(other->loadOwed(n1, 10, owed));
    EXPECT_TRUE(owed.empty());
    std::vector<QopStore::TakenPush> forN2;
    std::vector<std::int64_t> idsN2;
    ASSERT_TRUE(store->readPushes(n2, 10, forN2, idsN2));
    ASSERT_EQ(forN2.size(), 2u);
    EXPECT_EQ(forN2[0].target, carol);
    EXPECT_EQ(forN2[0].packetType, 74);
    expectSameRow(forN2[1].row, made[3]);
    ASSERT_TRUE(store->movePushes(QopPushMove{{}, {}, {}, idsN2}));
    // An unlinked machine's push, and one handed beside an unstarted batch.
    ASSERT_TRUE(store->putPushes({{n2, bob, 73, made[1].fingerprint, true}}));
    ASSERT_TRUE(store->beginBatch());
    const bool started = store->batchStarted();
    EXPECT_EQ(store->putPushes({{n2, carol, 73, made[1].fingerprint}}), !started);
    if (started) {
        ASSERT_TRUE(store->commitBatch());  // the embedded store's file is the batch's till then
    }
    forN2.clear();
    idsN2.clear();
    ASSERT_TRUE(other->readPushes(n2, 10, forN2, idsN2)) << other->lastError();
    ASSERT_EQ(forN2.size(), started ? 1u : 2u) << "handed on before the batch, committed";
    EXPECT_TRUE(forN2[0].unlinked);
    if (!started) {
        ASSERT_TRUE(store->commitBatch());
    }
    ASSERT_TRUE(store->putPushes({})) << "nothing to hand on";
    ASSERT_TRUE(store->movePushes(QopPushMove())) << "nothing to move";
}

// What a node owes is kept per datum and machine (the latest version), seen
// by every connection, forgotten only for the version acknowledged, and left
// out once its row is gone; written with an open batch of the embedded store.
TEST_P(StoreConformance, PushesOwedAreKeptPerDatumUntilTheirVersionIsDropped) {
    const std::string n1(16, '\x01'), n2(16, '\x02'), bob(16, 'b'), carol(16, 'c');
    const auto other = open();
    ASSERT_TRUE(other);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(store->apply(insertOf(plainRow("owed", i))));
    std::vector<QopRow> made;
    ASSERT_TRUE(store->loadKey("owed", made));
    ASSERT_EQ(made.size(), 4u);
    const auto fp = [&made](int i) { return made[static_cast<std::size_t>(i)].fingerprint; };
    ASSERT_TRUE(store->putOwed({{n1, bob, 73, "d1", fp(0)}, {n1, carol, 74, "d1", fp(0)}, {n1, bob, 73, "d2", fp(1)},
                                {n2, bob, 73, "d1", fp(2)}}))
        << store->lastError();
    // A later version replaces the one kept; dropping the older one leaves it.
    ASSERT_TRUE(other->putOwed({{n1, bob, 73, "d1", fp(3)}})) << other->lastError();
    ASSERT_TRUE(other->dropOwed({{n1, bob, 73, "d1", fp(0)}})) << other->lastError();
    // Kept and dropped at once.
    ASSERT_TRUE(other->movePushes(QopPushMove{{{n2, carol, 74, "d5", fp(2)}}, {{n1, bob, 73, "d2", fp(1)}}, {}, {}}))
        << other->lastError();
    std::vector<QopStore::TakenPush> got;
    ASSERT_TRUE(store->loadOwed(n1, 10, got)) << store->lastError();
    ASSERT_EQ(got.size(), 2u);
    std::map<std::pair<std::string, int>, std::string> seen;
    for (const auto& p : got) seen[{p.target, p.packetType}] = p.row.fingerprint;
    EXPECT_EQ(seen, (std::map<std::pair<std::string, int>, std::string>{{{bob, 73}, fp(3)}, {{carol, 74}, fp(0)}}));
    // A row gone: its push is owed no more.
    QopChange drop;
    drop.remove = {made[0].id};
    ASSERT_TRUE(store->apply(drop));
    got.clear();
    ASSERT_TRUE(other->loadOwed(n1, 10, got));
    ASSERT_EQ(got.size(), 1u);
    expectSameRow(got[0].row, made[3]);
    got.clear();
    ASSERT_TRUE(other->loadOwed(n2, 1, got));
    ASSERT_EQ(got.size(), 1u) << "at most the limit";
    got.clear();
    ASSERT_TRUE(other->loadOwed(n2, 10, got));
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(other->dropOwed({{n2, carol, 74, "d5", fp(2)}}));
    // Kept with the batch's saves on the embedded store; beside an unstarted
    // batch on the shared one.
    ASSERT_TRUE(store->beginBatch());
    const bool started = store->batchStarted();
    EXPECT_EQ(store->putOwed({{n2, carol, 73, "d9", fp(1)}}), !store->shared() || !started) << store->lastError();
    ASSERT_TRUE(store->commitBatch());
    got.clear();
    ASSERT_TRUE(other->loadOwed(n2, 10, got));
    EXPECT_EQ(got.size(), !store->shared() || !started ? 2u : 1u);
    ASSERT_TRUE(store->putOwed({})) << "nothing to keep";
    ASSERT_TRUE(store->dropOwed({}));
}

// A node that takes its pushes is told of each handed to it.
TEST_P(StoreConformance, PushesHandedToANodeMakeItsNotifyDescriptorReadable) {
    SHARED_ONLY();
    const std::string n1(16, '\x01');
    const auto other = open();
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->apply(insertOf(plainRow("told", 1))));
    std::vector<QopRow> rows;
    ASSERT_TRUE(other->loadKey("told", rows));
    ASSERT_EQ(rows.size(), 1u);
    std::vector<QopStore::TakenPush> got;
    std::vector<std::int64_t> ids;
    ASSERT_TRUE(store->readPushes(n1, 10, got, ids));  // from now on told
    const int fd = store->notifyFd();
    auto readable = [fd](int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
    };
    store->drainNotifications();
    EXPECT_FALSE(readable(0));
    ASSERT_TRUE(other->putPushes({{n1, std::string(16, 'b'), 73, rows[0].fingerprint}}));
    EXPECT_TRUE(readable(30000)) << "no notification of the push handed on";
    store->drainNotifications();
    ASSERT_TRUE(store->readPushes(n1, 10, got, ids));
    EXPECT_EQ(ids.size(), 1u);
}

TEST_P(StoreConformance, AccountRecordsAreSeenByEveryConnection) {
    const auto other = open();
    ASSERT_TRUE(other);
    std::string email, key;
    bool found = true;
    ASSERT_TRUE(other->loadAccountRecord("ann.lab", email, key, found)) << other->lastError();
    EXPECT_FALSE(found);
    ASSERT_TRUE(store->putAccountRecord("ann.lab", "ann@mail.example", std::string("key\0bytes", 9)));
    ASSERT_TRUE(other->loadAccountRecord("ann.lab", email, key, found)) << other->lastError();
    EXPECT_TRUE(found);
    EXPECT_EQ(email, "ann@mail.example");
    EXPECT_EQ(key, std::string("key\0bytes", 9));
    // A new key replaces the old (the account's password changed hands).
    ASSERT_TRUE(other->putAccountRecord("ann.lab", "ann@other.example", "key 2"));
    ASSERT_TRUE(store->loadAccountRecord("ann.lab", email, key, found));
    EXPECT_EQ(email + " " + key, "ann@other.example key 2");
}

// Each step on one of two connections (two nodes): issue a token or redeem
// one, at a time in seconds after kT0.
TEST_P(StoreConformance, AResetTokenWorksOnceWhicheverConnectionTakesIt) {
    const auto other = open();
    ASSERT_TRUE(other);
    constexpr std::int64_t kLifeUs = 1800LL * 1000000, kGapUs = 60LL * 1000000;
    struct Step {
        const char* what;
        bool onOther;
        bool issue;  // else redeem
        std::string account, digest;
        std::int64_t atSec;
        bool expected;  // issued / redeemed
    } steps[] = {
        {"first token", false, true, "ann", "d1", 0, true},
        {"again within the gap: kept", true, true, "ann", "d2", 30, false},
        {"the kept one is not replaced", true, false, "ann", "d2", 31, false},
        {"another account's digest", true, false, "bob", "d1", 32, false},
        {"redeemed on the other node", true, false, "ann", "d1", 33, true},
        {"not twice, here", false, false, "ann", "d1", 34, false},
        {"not twice, there", true, false, "ann", "d1", 35, false},
        {"a used one is replaced at once", false, true, "ann", "d3", 36, true},
        {"issued after the gap", true, true, "ann", "d4", 100, true},
        {"the replaced one is dead", false, false, "ann", "d3", 101, false},
        {"expired", false, false, "ann", "d4", 100 + 1800, false},
        {"an expired one is replaced", true, true, "ann", "d5", 1901, true},
        {"and the new one works", false, false, "ann", "d5", 1902, true},
    };
    for (const Step& st : steps) {
        QopStore& s = st.onOther ? *other : *store;
        const std::int64_t now = kT0 + st.atSec * 1000000;
        bool got = !st.expected;
        const bool ok = st.issue ? s.issueResetToken(st.account, st.digest, now, now + kLifeUs, kGapUs, got)
                                 : s.redeemResetToken(st.account, st.digest, now, got);
        ASSERT_TRUE(ok) << st.what << ": " << s.lastError();
        EXPECT_EQ(got, st.expected) << st.what;
    }
}

TEST_P(StoreConformance, ThreeNodesRedeemingOneTokenAtOnceUseItOnce) {
    constexpr int kRounds = 20, kNodes = 3;
    std::vector<QopStore::Ptr> nodes;
    for (int i = 0; i < kNodes; ++i) nodes.push_back(open());
    for (const auto& n : nodes) ASSERT_TRUE(n);
    for (int round = 0; round < kRounds; ++round) {
        const std::string account = "acct" + std::to_string(round);
        bool issued = false;
        ASSERT_TRUE(store->issueResetToken(account, "digest", kT0, kT0 + 1000000000, 0, issued));
        ASSERT_TRUE(issued);
        std::atomic<int> redeemed{0}, failed{0}, ready{0};
        std::vector<std::thread> threads;
        for (const auto& n : nodes) {
            threads.emplace_back([&, n] {
                ++ready;
                while (ready.load() < kNodes) std::this_thread::yield();
                bool got = false;
                if (!n->redeemResetToken(account, "digest", kT0 + 1, got)) ++failed;
                if (got) ++redeemed;
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(failed.load(), 0) << account;
        EXPECT_EQ(redeemed.load(), 1) << account;
    }
}

// Accounts made from one address, counted over two connections.
TEST_P(StoreConformance, CreateWindowsHoldAcrossConnections) {
    const auto other = open();
    ASSERT_TRUE(other);
    constexpr std::int64_t kWindowUs = 600LL * 1000000;
    constexpr int kPerWindow = 3, kMaxClients = 2;
    struct Step {
        const char* what;
        bool onOther;
        std::string client;
        std::int64_t atSec;
        bool admitted;
    } steps[] = {
        {"first", false, "198.51.100.7", 0, true},
        {"second, other node", true, "198.51.100.7", 1, true},
        {"third", false, "198.51.100.7", 2, true},
        {"fourth refused on either", true, "198.51.100.7", 3, false},
        {"fourth refused here too", false, "198.51.100.7", 4, false},
        {"another client", true, "198.51.100.8", 5, true},
        {"a third client while two windows are open", false, "198.51.100.9", 6, false},
        {"the window over: counted afresh", true, "198.51.100.7", 600, true},
        {"room again for a new client", false, "198.51.100.9", 606, true},
    };
    for (const Step& st : steps) {
        QopStore& s = st.onOther ? *other : *store;
        bool admitted = !st.admitted;
        ASSERT_TRUE(s.admitCreate(st.client, kT0 + st.atSec * 1000000, kWindowUs, kPerWindow, kMaxClients, admitted))
            << st.what << ": " << s.lastError();
        EXPECT_EQ(admitted, st.admitted) << st.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreConformance, ::testing::ValuesIn(allBackends()), backendName);
