// What only the embedded store's file shows: a database that is not ours,
// the file modes, a save that survives kill -9, and a store of the first
// version brought up to date. The behaviours every back end shares are in
// conformance_test.cpp.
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
#include "QopStoreConstants.h"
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
    // It also gained the node registry, and its feed starts past its rows.
    EXPECT_TRUE(store->putNode({hitOf(*ids().carol), "198.51.100.1", 1, 2, 3, kT0})) << store->lastError();
    std::int64_t cursor = store->feedCursorNow();
    EXPECT_EQ(cursor, kept.at(0).id);
    std::vector<QopRow> fresh;
    ASSERT_TRUE(store->rowsCommittedAfter(cursor, 10, fresh));
    EXPECT_TRUE(fresh.empty());
    store.reset();
    store = QopSqliteStore::open(path, false, err);
    ASSERT_TRUE(store) << err << ": opens again, now of the current version";
    std::vector<QopLease> rows;
    ASSERT_TRUE(store->loadLeases(rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(sameLease(rows[0], l));
    store.reset();
    // A later version than this program knows is refused, not misread.
    const std::string later = std::to_string(kStoreSchemaVersion + 1);
    ASSERT_TRUE(sqlOn(path, "UPDATE meta SET value = " + later + " WHERE name = 'schema';"));
    EXPECT_FALSE(QopSqliteStore::open(path, false, err));
    EXPECT_NE(err.find("schema version " + later), std::string::npos) << err;
}

// A store of version 3 (leases without their decliner) opens with its
// leases and keeps the decliner of a decline from then on.
TEST(QopStore, AStoreOfVersionThreeGainsTheDeclinerOfItsLeases) {
    const std::string path = freshDir("schema3") + "/store.db";
    const QopLease bound{0xCB007102, hitOf(*ids().bob), QopLease::kBound, kT0};
    const QopLease declined{0xCB007103, "", QopLease::kDeclined, kT0 + 1};
    {
        std::string err;
        auto store = QopSqliteStore::open(path, true, err);
        ASSERT_TRUE(store) << err;
        ASSERT_TRUE(store->putLease(bound)) << store->lastError();
        ASSERT_TRUE(store->putLease(declined)) << store->lastError();
    }
    ASSERT_TRUE(sqlOn(path, "ALTER TABLE lease DROP COLUMN decliner; UPDATE meta SET value = 3 WHERE name = 'schema';"));
    std::string err;
    auto store = QopSqliteStore::open(path, false, err);
    ASSERT_TRUE(store) << err;
    const QopLease declinedBy{0xCB007104, "", QopLease::kDeclined, kT0 + 2, hitOf(*ids().carol)};
    ASSERT_TRUE(store->putLease(declinedBy)) << store->lastError();
    store.reset();
    store = QopSqliteStore::open(path, false, err);
    ASSERT_TRUE(store) << err;
    std::vector<QopLease> rows;
    ASSERT_TRUE(store->loadLeases(rows));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(qopSameLease(rows[0], bound));
    EXPECT_TRUE(qopSameLease(rows[1], declined));
    EXPECT_TRUE(qopSameLease(rows[2], declinedBy));
}

// A store of version 4 (putter counts walked from the rows) opens with a
// count per putter made from its rows, kept by every write from then on.
TEST(QopStore, AStoreOfVersionFourGainsItsPutterCounts) {
    const std::string path = freshDir("schema4") + "/store.db";
    const std::string p(16, 'p'), q(16, 'q');
    auto row = [](const std::string& putter, int i) {
        QopRow r;
        r.key = "k" + std::to_string(i);
        r.fingerprint = std::string(19, 'f') + static_cast<char>(i);
        r.putter = putter;
        r.nonce = i;
        r.ctimeUs = kT0;
        r.ttl = 600;
        r.expiryUs = kT0 + i;
        r.datum = "d";
        r.creator = "c";
        QopChange c;
        c.insert = r;
        return c;
    };
    {
        std::string err;
        auto store = QopSqliteStore::open(path, true, err);
        ASSERT_TRUE(store) << err;
        for (int i = 1; i <= 3; ++i) ASSERT_TRUE(store->apply(row(p, i))) << store->lastError();
        ASSERT_TRUE(store->apply(row(q, 4))) << store->lastError();
    }
    ASSERT_TRUE(sqlOn(path, "DROP TRIGGER datum_in; DROP TRIGGER datum_out; DROP TABLE putter_rows;"
                            " INSERT INTO datum(id, dkey, fprt, pnvk, putter, nonce, ctime, ttl, expiry, tlv)"
                            " VALUES(100, 'k5', 'fingerprint of five', 0, x'71717171717171717171717171717171', 5,"
                            " 0, 600, 0, 'd');"
                            " UPDATE meta SET value = 100 WHERE name = 'lastid';"
                            " UPDATE meta SET value = 4 WHERE name = 'schema';"));
    std::string err;
    auto store = QopSqliteStore::open(path, false, err);
    ASSERT_TRUE(store) << err;
    auto byPutter = [&](const std::string& putter) {
        QopCounts c;
        EXPECT_TRUE(store->counts(putter, "k1", c)) << store->lastError();
        return c.byPutter;
    };
    EXPECT_EQ(byPutter(p), 3);
    EXPECT_EQ(byPutter(q), 2) << "a row written by the old version is counted";
    EXPECT_EQ(byPutter(std::string(16, 'r')), 0);
    ASSERT_TRUE(store->apply(row(q, 6))) << store->lastError();
    EXPECT_EQ(byPutter(q), 3);
    EXPECT_EQ(store->sweep(kT0 + 2), 3) << "p's first two rows and q's old one";
    EXPECT_EQ(byPutter(p), 1);
    EXPECT_EQ(byPutter(q), 2);
    EXPECT_EQ(store->sweep(kT0 + 10), 3);
    EXPECT_EQ(byPutter(p), 0);
    EXPECT_EQ(byPutter(q), 0);
    std::vector<QopRow> none;
    ASSERT_TRUE(store->loadKey("k1", none));
    EXPECT_TRUE(none.empty());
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
    explicit KilledSaver(const std::vector<std::string>& args) : mChild(QOP_SAVER_PROGRAM, args) {}
    // Reads lines, each given to take, until take returns true; then the kill.
    // True when the child was still running at the kill.
    bool readThenKill(const std::function<bool(const char*)>& take) {
        for (std::string line; mChild.next(line);) {
            if (take(line.c_str())) break;
        }
        return mChild.kill();
    }

private:
    ChildLines mChild;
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


// The kit's fresh directories go when the program that made them ends; a
// forked child that exits (and so runs the same clean-up) leaves them.
TEST(QopTestKit, FreshDirectoriesGoWithTheProcessThatMadeThem) {
    if (std::getenv("QBX_KEEP_TEST_DIRS") != nullptr) GTEST_SKIP() << "QBX_KEEP_TEST_DIRS keeps them";
    const std::string mine = freshDir("kit-mine"), seenByChild = freshDir("kit-child");
    ASSERT_FALSE(mine.empty());
    ASSERT_FALSE(seenByChild.empty());
    {
        FreshDirs made;
        made.dirs.insert(mine);
    }
    EXPECT_FALSE(std::filesystem::exists(mine));
    {
        FreshDirs inChild;
        inChild.owner = ::getpid() + 1;  // what a forked child's clean-up sees
        inChild.dirs.insert(seenByChild);
    }
    EXPECT_TRUE(std::filesystem::exists(seenByChild));
}
