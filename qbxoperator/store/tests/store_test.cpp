// The store with the storing peer's checks in front of it: forged datums
// refused and never stored, quotas, the merge rules, the sweep with stepped
// time, a database that is not ours, a save that survives kill -9, and the
// DHCP leases kept across a reopen, also in a store of the first version.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "QopConstants.h"
#include "QopLoad.h"
#include "QopSqliteStore.h"
#include "QopStoringPeer.h"
#include "QopTestKit.h"

using namespace qbxop;
using namespace qoptest;
using namespace jelvan;

namespace {

struct Node {
    explicit Node(const std::string& name, QopLimits limits = defaultLimits()) {
        dir = freshDir(name);
        std::string err;
        store = QopSqliteStore::open(dir + "/store.db", true, err);
        EXPECT_TRUE(store) << err;
        peer = std::make_shared<QopStoringPeer>(store, ids().carol->refHITPtr(), limits);
    }
    int save(const JipMyHostID& by, const std::string& d, std::int64_t now = kT0) {
        std::string fp;
        return peer->save(hostIdOf(by), d, now, fp);
    }
    std::vector<QopRow> rows(const std::string& key) {
        std::vector<QopRow> r;
        EXPECT_TRUE(store->loadKey(key, r));
        return r;
    }
    std::string dir;
    QopSqliteStore::Ptr store;
    QopStoringPeer::Ptr peer;
};

}  // namespace

TEST(QopStore, ForgedDatumsAreRefusedAndNotStored) {
    Node n("forged");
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

TEST(QopStore, QuotasPerPutterAndPerKey) {
    Node n("quota", QopLimits{3, 2});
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

TEST(QopStore, MergeRules) {
    Node n("merge");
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

TEST(QopStore, SweepWithSteppedTime) {
    Node n("sweep");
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

TEST(QopStore, OnlyOurDatabaseOpens) {
    const std::string dir = freshDir("foreign");
    std::string err;
    EXPECT_FALSE(QopSqliteStore::open(dir + "/missing.db", false, err));
    EXPECT_NE(err.find("cannot open database"), std::string::npos) << err;
    std::ofstream(dir + "/text.db") << "this is not a database, just some text that is long enough\n";
    err.clear();
    EXPECT_FALSE(QopSqliteStore::open(dir + "/text.db", false, err));
    EXPECT_FALSE(err.empty());
    ASSERT_TRUE(QopSqliteStore::open(dir + "/empty.db", true, err));
    std::ofstream(dir + "/plain.sqlite");  // an empty file is an empty SQLite database, but not ours
    EXPECT_FALSE(QopSqliteStore::open(dir + "/plain.sqlite", false, err));
    EXPECT_NE(err.find("not a qubrix-operator database"), std::string::npos) << err;
}

namespace {

// Runs sql on the database file, apart from the store.
bool sqlOn(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

bool sameLease(const QopLease& a, const QopLease& b) {
    return a.addr == b.addr && a.hit == b.hit && a.state == b.state && a.expiryUs == b.expiryUs;
}

}  // namespace

TEST(QopStore, LeasesStayAcrossAReopenOnePerAddressAndOnePerHit) {
    const std::string path = freshDir("leases") + "/store.db";
    std::string err;
    auto store = QopSqliteStore::open(path, true, err);
    ASSERT_TRUE(store) << err;
    const std::string a = hitOf(*ids().alice), b = hitOf(*ids().bob), c = hitOf(*ids().carol);
    const std::uint32_t base = 0xCB007100;  // 203.0.113.0
    for (const QopLease& l : {QopLease{base + 2, a, QopLease::kBound, kT0 + 1}, QopLease{base + 3, b, QopLease::kOffered, kT0 + 2},
                              QopLease{base + 4, "", QopLease::kDeclined, kT0 + 3},
                              QopLease{base + 5, "", QopLease::kDeclined, kT0 + 4},
                              // alice moves: her row at .2 goes
                              QopLease{base + 6, a, QopLease::kBound, kT0 + 5},
                              // .3 goes to carol: bob's row goes with it
                              QopLease{base + 3, c, QopLease::kOffered, kT0 + 6}}) {
        ASSERT_TRUE(store->putLease(l)) << store->lastError();
    }
    // Inside a group of saves a lease is refused, and nothing of it is written.
    ASSERT_TRUE(store->beginBatch());
    EXPECT_FALSE(store->putLease(QopLease{base + 7, b, QopLease::kBound, kT0}));
    EXPECT_NE(store->lastError().find("batch"), std::string::npos) << store->lastError();
    ASSERT_TRUE(store->commitBatch());
    store.reset();

    store = QopSqliteStore::open(path, false, err);
    ASSERT_TRUE(store) << err;
    std::vector<QopLease> rows;
    ASSERT_TRUE(store->loadLeases(rows)) << store->lastError();
    const std::vector<QopLease> want = {{base + 3, c, QopLease::kOffered, kT0 + 6},
                                        {base + 4, "", QopLease::kDeclined, kT0 + 3},
                                        {base + 5, "", QopLease::kDeclined, kT0 + 4},
                                        {base + 6, a, QopLease::kBound, kT0 + 5}};
    ASSERT_EQ(rows.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(sameLease(rows[i], want[i])) << "row " << i;
}

TEST(QopStore, AStoreOfTheFirstVersionOpensWithItsDatumsAndGainsTheLeases) {
    const std::string path = freshDir("schema1") + "/store.db";
    {
        std::string err;
        auto store = QopSqliteStore::open(path, true, err);
        ASSERT_TRUE(store) << err;
        QopStoringPeer peer(store, ids().carol->refHITPtr());
        std::string fp;
        ASSERT_EQ(peer.save(hostIdOf(*ids().alice), datum(*ids().alice, "kept", "v", 1, 600), kT0, fp), kAckStored);
    }
    // The first version: the same tables without the leases.
    ASSERT_TRUE(sqlOn(path, "DROP TABLE lease; UPDATE meta SET value = 1 WHERE name = 'schema';"));
    std::string err;
    auto store = QopSqliteStore::open(path, false, err);
    ASSERT_TRUE(store) << err;
    EXPECT_EQ(store->rowCount(), 1) << "the datums are kept";
    std::vector<QopRow> kept;
    ASSERT_TRUE(store->loadKey("kept", kept));
    EXPECT_EQ(kept.size(), 1u);
    const QopLease l{0xCB007102, hitOf(*ids().bob), QopLease::kBound, kT0};
    EXPECT_TRUE(store->putLease(l)) << store->lastError();
    store.reset();
    store = QopSqliteStore::open(path, false, err);
    ASSERT_TRUE(store) << err << ": opens again, now of the current version";
    std::vector<QopLease> rows;
    ASSERT_TRUE(store->loadLeases(rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(sameLease(rows[0], l));
    store.reset();
    // A later version than this program knows is refused, not misread.
    ASSERT_TRUE(sqlOn(path, "UPDATE meta SET value = 3 WHERE name = 'schema';"));
    EXPECT_FALSE(QopSqliteStore::open(path, false, err));
    EXPECT_NE(err.find("schema version 3"), std::string::npos) << err;
}

TEST(QopStore, TheDatabaseAndItsJournalFilesAreTheOperatorsAlone) {
    // Under the usual umask, and one that lets every user read.
    for (const mode_t mask : {mode_t(022), mode_t(0)}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const mode_t old = ::umask(mask);
        Node n("modes-" + std::to_string(mask));
        ::umask(old);
        ASSERT_TRUE(n.store);
        // A save makes the write-ahead log and its index.
        const JipMyHostID& a = *ids().alice;
        EXPECT_EQ(n.save(a, datum(a, "private", "v", 1, 600)), kAckStored);
        for (const char* file : {"/store.db", "/store.db-wal", "/store.db-shm"}) {
            struct stat st {};
            ASSERT_EQ(::stat((n.dir + file).c_str(), &st), 0) << file;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
        }
    }
    // An existing file is opened as it is.
    const std::string dir = freshDir("modes-kept");
    std::ofstream(dir + "/kept.db");
    ASSERT_EQ(::chmod((dir + "/kept.db").c_str(), 0640), 0);
    std::string err;
    ASSERT_TRUE(QopSqliteStore::open(dir + "/kept.db", true, err)) << err;
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/kept.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

namespace {

// The saver child (tests/saver_main.cpp) on the database db: it reads its
// lines until done() says enough, then kills it with SIGKILL.
class KilledSaver {
public:
    explicit KilledSaver(const std::vector<std::string>& args) {
        int pipeFd[2];
        if (::pipe(pipeFd) != 0) return;
        mPid = ::fork();
        if (mPid == 0) {
            ::dup2(pipeFd[1], 1);
            ::close(pipeFd[0]);
            std::vector<char*> argv{const_cast<char*>(QOP_SAVER_PROGRAM)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(QOP_SAVER_PROGRAM, argv.data());
            ::_exit(127);
        }
        ::close(pipeFd[1]);
        mIn = ::fdopen(pipeFd[0], "r");
    }
    // Reads lines, each given to take, until take returns true; then the kill.
    // True when the child was still running at the kill.
    bool readThenKill(const std::function<bool(const char*)>& take) {
        char line[128];
        while (mIn && std::fgets(line, sizeof line, mIn)) {
            if (take(line)) break;
        }
        ::kill(mPid, SIGKILL);
        int st = 0;
        ::waitpid(mPid, &st, 0);
        if (mIn) std::fclose(mIn);
        mIn = nullptr;
        return WIFSIGNALED(st);
    }

private:
    pid_t mPid = -1;
    FILE* mIn = nullptr;
};

}  // namespace

// A child saves datums and prints "saved N" after each acknowledged save; it
// is killed with SIGKILL after the fifth line and every acknowledged datum
// must be there when the database is opened again.
TEST(QopStore, AcknowledgedSavesSurviveKill9) {
    const std::string db = freshDir("kill9") + "/store.db";
    int acked = 0;
    KilledSaver saver({db, "100000"});
    ASSERT_TRUE(saver.readThenKill([&](const char* line) {
        int n = 0;
        if (std::sscanf(line, "saved %d", &n) == 1) acked = n;
        return acked >= 5;
    })) << "the saver ended before it was killed";
    ASSERT_GE(acked, 5);
    std::string err;
    const auto store = QopSqliteStore::open(db, false, err);
    ASSERT_TRUE(store) << err;
    for (int i = 1; i <= acked; ++i) {
        std::vector<QopRow> rows;
        ASSERT_TRUE(store->loadKey("durable-" + std::to_string(i), rows));
        EXPECT_EQ(rows.size(), 1u) << "acknowledged datum " << i << " lost";
    }
}

TEST(QopStore, ABatchIsStoredWholeAtItsCommitOrNotAtAll) {
    // A batch committed, then one left open when the saver is killed: the
    // first is there entire, nothing of the second.
    const std::string db = freshDir("batch-kill9") + "/store.db";
    int committed = 0, pending = 0;
    KilledSaver saver({db, "20", "10"});
    ASSERT_TRUE(saver.readThenKill([&](const char* line) {
        std::sscanf(line, "saved %d", &committed);
        std::sscanf(line, "pending %d", &pending);
        return pending != 0;
    }));
    ASSERT_EQ(committed, 20);
    ASSERT_EQ(pending, 10);
    std::string err;
    const auto store = QopSqliteStore::open(db, false, err);
    ASSERT_TRUE(store) << err;
    for (int i = 1; i <= committed + pending; ++i) {
        std::vector<QopRow> rows;
        ASSERT_TRUE(store->loadKey("durable-" + std::to_string(i), rows));
        EXPECT_EQ(rows.size(), i <= committed ? 1u : 0u) << "datum " << i;
    }
}

TEST(QopStore, InsideABatchReadsSeeItsSavesAndAFailedSaveUndoesOnlyItself) {
    Node n("batch");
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
    std::string err;
    const auto other = QopSqliteStore::open(n.dir + "/store.db", false, err);
    ASSERT_TRUE(other) << err;
    std::vector<QopRow> rows;
    ASSERT_TRUE(other->loadKey("k", rows));
    EXPECT_EQ(rows.size(), 2u);
}

// The counts the node's status shows: distinct keys under a prefix and their
// rows, neighbours of the prefix (same bytes, one higher, shorter) left out.
TEST(QopStore, CountsKeysAndRowsUnderAPrefix) {
    Node n("prefix");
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
