// Map: open() sets WAL and synchronous FULL, checks or makes the schema (a
// store of an older version is brought up to this one in one transaction)
// and prepares every statement once; each public call is one transaction over
// the prepared statements (inside a batch, one savepoint of the batch's
// transaction). Keys, HITs and values are bound as BLOBs, never pasted into
// SQL text.
#include "QopSqliteStore.h"
#include "QopStoreFile.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include "QopStoreConstants.h"

namespace qbxop {

namespace {

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS creator(hit BLOB PRIMARY KEY, hostid BLOB NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS datum(id INTEGER PRIMARY KEY, dkey BLOB NOT NULL, fprt BLOB NOT NULL UNIQUE,"
    " pnvk INTEGER NOT NULL, putter BLOB NOT NULL, nonce INTEGER NOT NULL, ctime INTEGER NOT NULL,"
    " ttl INTEGER NOT NULL, expiry INTEGER NOT NULL, hidden INTEGER NOT NULL DEFAULT 0, tlv BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS datum_key ON datum(dkey);"
    "CREATE INDEX IF NOT EXISTS datum_putter ON datum(putter);"
    "CREATE INDEX IF NOT EXISTS datum_expiry ON datum(expiry);";

// Version 2: the DHCP leases (a NULL HIT: a declined address, no client).
// Version 4 added the decliner of a declined address.
const char* const kLeaseSchema =
    "CREATE TABLE IF NOT EXISTS lease(addr INTEGER PRIMARY KEY, hit BLOB UNIQUE, state INTEGER NOT NULL,"
    " expiry INTEGER NOT NULL, decliner BLOB);";
const char* const kLeaseDeclinerColumn = "ALTER TABLE lease ADD COLUMN decliner BLOB;";

// Version 3: the node registry and the machines' links for several nodes
// over one file, and the feed's counter of row ids (the largest ever given).
const char* const kNodeSchema =
    "CREATE TABLE IF NOT EXISTS node(hit BLOB PRIMARY KEY, address TEXT NOT NULL, udp INTEGER NOT NULL,"
    " tcp INTEGER NOT NULL, vip INTEGER NOT NULL, seen INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS link(machine BLOB NOT NULL, node BLOB NOT NULL, PRIMARY KEY(machine, node))"
    " WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS link_node ON link(node);"
    "INSERT OR IGNORE INTO meta(name, value) VALUES('lastid', (SELECT coalesce(max(id), 0) FROM datum));";

// Version 5: each putter's row count in a row of its own, for the putter
// quota of every save (counting walked every index entry of the putter, a
// cost that grew with it). Kept by the datum table's own triggers, so no
// write can miss it; made again from the rows at every upgrade.
const char* const kPutterRowsSchema =
    "CREATE TABLE IF NOT EXISTS putter_rows(putter BLOB PRIMARY KEY, n INTEGER NOT NULL) WITHOUT ROWID;"
    "DELETE FROM putter_rows;"
    "INSERT INTO putter_rows(putter, n) SELECT putter, count(*) FROM datum GROUP BY putter;"
    "CREATE TRIGGER IF NOT EXISTS datum_in AFTER INSERT ON datum BEGIN"
    " INSERT INTO putter_rows(putter, n) VALUES(NEW.putter, 1) ON CONFLICT(putter) DO UPDATE SET n = n + 1; END;"
    "CREATE TRIGGER IF NOT EXISTS datum_out AFTER DELETE ON datum BEGIN"
    " UPDATE putter_rows SET n = n - 1 WHERE putter = OLD.putter;"
    " DELETE FROM putter_rows WHERE putter = OLD.putter AND n = 0; END;";

// Version 6: the account service's records (what a password reset needs),
// its reset tokens (a digest, never the token) and its create windows per
// client address.
const char* const kAccountSchema =
    "CREATE TABLE IF NOT EXISTS account(name BLOB PRIMARY KEY, email BLOB NOT NULL, key BLOB NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS reset_token(account BLOB PRIMARY KEY, digest BLOB NOT NULL, issued INTEGER NOT NULL,"
    " expiry INTEGER NOT NULL, used INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS create_window(client BLOB PRIMARY KEY, start INTEGER NOT NULL, n INTEGER NOT NULL)"
    " WITHOUT ROWID;";

// Version 7: the node that saved a row and works out its pushes (NULL: the
// feed's), each node's handled mark, and the pushes one node hands another.
const char* const kDatumNodeColumn = "ALTER TABLE datum ADD COLUMN node BLOB;";
const char* const kNodeHandledColumn = "ALTER TABLE node ADD COLUMN handled INTEGER NOT NULL DEFAULT 0;";
const char* const kNodeRowsSchema =
    "CREATE INDEX IF NOT EXISTS datum_node ON datum(node, id);"
    "CREATE TABLE IF NOT EXISTS push(id INTEGER PRIMARY KEY, node BLOB NOT NULL, target BLOB NOT NULL,"
    " ptype INTEGER NOT NULL, fprt BLOB NOT NULL, unlinked INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS push_node ON push(node, id);";

// The oldest version open() still brings up to date.
constexpr int kOldestSchemaVersion = 1;

const char* const kRowColumns =
    "SELECT d.id, d.dkey, d.fprt, d.pnvk, d.putter, d.nonce, d.ctime, d.ttl, d.expiry, d.hidden, d.tlv, c.hostid"
    " FROM datum d JOIN creator c ON c.hit = d.putter ";

}  // namespace

// One prepared statement, reset after each use.
class QopSqliteStore::Stmt {
public:
    Stmt(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &mSt, nullptr) != SQLITE_OK) mSt = nullptr;
    }
    ~Stmt() { sqlite3_finalize(mSt); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool ok() const { return mSt != nullptr; }
    void reset() {
        sqlite3_reset(mSt);
        sqlite3_clear_bindings(mSt);
    }
    void blob(int i, const std::string& b) { sqlite3_bind_blob(mSt, i, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT); }
    void i64(int i, std::int64_t v) { sqlite3_bind_int64(mSt, i, v); }
    int step() { return sqlite3_step(mSt); }
    // Runs a statement that returns no rows.
    bool run() {
        const int rc = step();
        reset();
        return rc == SQLITE_DONE;
    }
    std::int64_t colI64(int c) const { return sqlite3_column_int64(mSt, c); }
    std::string colBlob(int c) const {
        const void* p = sqlite3_column_blob(mSt, c);
        const int n = sqlite3_column_bytes(mSt, c);
        return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
    }

private:
    sqlite3_stmt* mSt = nullptr;
};

QopSqliteStore::QopSqliteStore(sqlite3* db) : mDb(db) {}

QopSqliteStore::~QopSqliteStore() {
    mLoadKey.reset();
    mFindFp.reset();
    mCountPutter.reset();
    mCountKey.reset();
    mInsert.reset();
    mInsertCreator.reset();
    mDelete.reset();
    mHide.reset();
    mBegin.reset();
    mCommit.reset();
    mRollback.reset();
    mSavepoint.reset();
    mRelease.reset();
    mUndoSavepoint.reset();
    mLoadLeases.reset();
    mPutLease.reset();
    for (auto* s : {&mBumpLastId, &mFeed, &mLastId, &mPutNode, &mLoadNodes, &mRemoveNode, &mClearLinks, &mAddLink,
                    &mLoadLinks, &mLeaseOfAddr, &mLeaseOfHit, &mPutAccount, &mLoadAccount, &mDropTokens,
                    &mIssueToken, &mRedeemToken, &mDropWindows, &mAdmitCreate, &mRowsOfNode, &mMarkHandled,
                    &mPutPush, &mTakePushes, &mDropPushes})
        s->reset();
    // An open batch was never acknowledged: closing rolls it back.
    sqlite3_close(mDb);
}

QopSqliteStore::Ptr QopSqliteStore::open(const std::string& path, bool create, std::string& errorText) {
    sqlite3* db = nullptr;
    if (create && !qopCreatePrivateFile(path, errorText)) return {};
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        errorText = "cannot open database '" + path + "': " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return {};
    }
    Ptr store(new QopSqliteStore(db));
    sqlite3_busy_timeout(db, kSqliteBusyTimeoutMs);
    // A file that is not a database fails at its first read: here.
    if (!store->exec("PRAGMA journal_mode=WAL") || !store->exec("PRAGMA synchronous=FULL") ||
        !store->exec(("PRAGMA cache_size=-" + std::to_string(kSqliteCacheKiB)).c_str())) {
        errorText = "cannot use database '" + path + "': " + store->mError;
        return {};
    }
    std::int64_t version = 0;
    {
        Stmt st(db, "SELECT value FROM meta WHERE name = 'schema'");
        if (st.ok() && st.step() == SQLITE_ROW) version = st.colI64(0);
    }
    if (version != 0 && (version < kOldestSchemaVersion || version > kStoreSchemaVersion)) {
        errorText = "database '" + path + "' has schema version " + std::to_string(version) + ", not " +
                    std::to_string(kStoreSchemaVersion);
        return {};
    }
    if (version == 0 && !create) {
        errorText = "'" + path + "' is not a qubrix-operator database (run init first)";
        return {};
    }
    if (version != kStoreSchemaVersion) {
        // A new store gets every table; an older one the tables it lacks.
        // Either way all or nothing, so a crash leaves the old version whole.
        const std::string setVersion =
            "INSERT OR REPLACE INTO meta(name, value) VALUES('schema', " + std::to_string(kStoreSchemaVersion) + ")";
        // Leases made before version 4 lack their decliner.
        const bool leasesLackDecliner = version >= 2 && version < 4;
        if (!store->exec("BEGIN IMMEDIATE") || (version == 0 && !store->exec(kSchema)) ||
            !store->exec(kLeaseSchema) || (leasesLackDecliner && !store->exec(kLeaseDeclinerColumn)) ||
            !store->exec(kNodeSchema) || !store->exec(kPutterRowsSchema) || !store->exec(kAccountSchema) ||
            (!store->hasColumn("datum", "node") && !store->exec(kDatumNodeColumn)) ||
            (!store->hasColumn("node", "handled") && !store->exec(kNodeHandledColumn)) ||
            !store->exec(kNodeRowsSchema) ||
            !store->exec(setVersion.c_str()) ||
            !store->exec("COMMIT")) {
            const std::string why = store->mError;
            store->exec("ROLLBACK");
            errorText = (version == 0 ? "cannot make the schema in '" : "cannot bring the schema up to date in '") +
                        path + "': " + why;
            return {};
        }
    }
    if (!store->prepareAll()) {
        errorText = "cannot prepare statements on '" + path + "': " + store->mError;
        return {};
    }
    return store;
}

bool QopSqliteStore::exec(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(mDb, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        mError = msg ? msg : sqlite3_errmsg(mDb);
        sqlite3_free(msg);
        return false;
    }
    return true;
}

bool QopSqliteStore::hasColumn(const char* table, const char* column) {
    Stmt st(mDb, (std::string("SELECT 1 FROM pragma_table_info('") + table + "') WHERE name = '" + column + "'").c_str());
    return st.ok() && st.step() == SQLITE_ROW;
}

bool QopSqliteStore::fail(const std::string& what) {
    mError = what + ": " + sqlite3_errmsg(mDb);
    return false;
}

bool QopSqliteStore::prepareAll() {
    auto make = [this](const std::string& sql) { return std::make_unique<Stmt>(mDb, sql.c_str()); };
    mLoadKey = make(std::string(kRowColumns) + "WHERE d.dkey = ?1 ORDER BY d.id");
    mFindFp = make(std::string(kRowColumns) + "WHERE d.fprt = ?1");
    mCountPutter = make("SELECT coalesce((SELECT n FROM putter_rows WHERE putter = ?1), 0)");
    mCountKey = make("SELECT count(*) FROM datum WHERE dkey = ?1");
    mInsert = make(
        "INSERT INTO datum(id, dkey, fprt, pnvk, putter, nonce, ctime, ttl, expiry, hidden, tlv, node)"
        " VALUES((SELECT value + 1 FROM meta WHERE name = 'lastid'), ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    mBumpLastId = make("UPDATE meta SET value = value + 1 WHERE name = 'lastid'");
    // Ids are commit order (writers hold the file's lock): the feed is the
    // rows saved with no node, by id.
    mFeed = make(std::string(kRowColumns) + "WHERE d.id > ?1 AND d.node IS NULL ORDER BY d.id LIMIT ?2");
    mRowsOfNode = make(std::string(kRowColumns) + "WHERE d.node = ?1 AND d.id > ?2 ORDER BY d.id LIMIT ?3");
    mMarkHandled = make("UPDATE node SET handled = max(handled, ?2) WHERE hit = ?1");
    mPutPush = make("INSERT INTO push(node, target, ptype, fprt, unlinked) VALUES(?1, ?2, ?3, ?4, ?5)");
    mTakePushes = make(
        "SELECT p.id, p.target, p.ptype, p.unlinked, d.id, d.dkey, d.fprt, d.pnvk, d.putter, d.nonce, d.ctime, d.ttl, d.expiry,"
        " d.hidden, d.tlv, c.hostid FROM push p LEFT JOIN datum d ON d.fprt = p.fprt LEFT JOIN creator c ON"
        " c.hit = d.putter WHERE p.node = ?1 ORDER BY p.id LIMIT ?2");
    mDropPushes = make("DELETE FROM push WHERE node = ?1 AND id <= ?2");
    mLastId = make("SELECT value FROM meta WHERE name = 'lastid'");
    // The handled mark only rises; kHandledNow (-1) names the largest row id given.
    mPutNode = make(
        "INSERT INTO node(hit, address, udp, tcp, vip, seen, handled) VALUES(?1, ?2, ?3, ?4, ?5, ?6, CASE WHEN ?7 < 0"
        " THEN (SELECT value FROM meta WHERE name = 'lastid') ELSE ?7 END) ON CONFLICT(hit) DO UPDATE SET"
        " address = excluded.address, udp = excluded.udp, tcp = excluded.tcp, vip = excluded.vip,"
        " seen = excluded.seen, handled = max(handled, excluded.handled)");
    mLoadNodes = make("SELECT hit, address, udp, tcp, vip, seen, handled FROM node ORDER BY hit");
    mRemoveNode = make("DELETE FROM node WHERE hit = ?1");
    mClearLinks = make("DELETE FROM link WHERE node = ?1");
    mAddLink = make("INSERT OR IGNORE INTO link(machine, node) VALUES(?1, ?2)");
    mLoadLinks = make("SELECT node FROM link WHERE machine = ?1 ORDER BY node");
    mLeaseOfAddr = make("SELECT addr, hit, state, expiry, decliner FROM lease WHERE addr = ?1");
    mLeaseOfHit = make("SELECT addr, hit, state, expiry, decliner FROM lease WHERE hit = ?1");
    mInsertCreator = make("INSERT OR IGNORE INTO creator(hit, hostid) VALUES(?1, ?2)");
    mDelete = make("DELETE FROM datum WHERE id = ?1");
    mHide = make("UPDATE datum SET hidden = 1 WHERE id = ?1");
    mBegin = make("BEGIN IMMEDIATE");
    mCommit = make("COMMIT");
    mRollback = make("ROLLBACK");
    mSavepoint = make("SAVEPOINT change");
    mRelease = make("RELEASE change");
    mUndoSavepoint = make("ROLLBACK TO change");
    mLoadLeases = make("SELECT addr, hit, state, expiry, decliner FROM lease ORDER BY addr");
    mPutLease = make("INSERT OR REPLACE INTO lease(addr, hit, state, expiry, decliner) VALUES(?1, ?2, ?3, ?4, ?5)");
    mPutAccount = make("INSERT OR REPLACE INTO account(name, email, key) VALUES(?1, ?2, ?3)");
    mLoadAccount = make("SELECT email, key FROM account WHERE name = ?1");
    mDropTokens = make("DELETE FROM reset_token WHERE expiry <= ?1");
    mIssueToken = make(
        "INSERT INTO reset_token AS t(account, digest, issued, expiry, used) VALUES(?1, ?2, ?3, ?4, 0)"
        " ON CONFLICT(account) DO UPDATE SET digest = excluded.digest, issued = excluded.issued,"
        " expiry = excluded.expiry, used = 0 WHERE t.used OR t.expiry <= ?3 OR t.issued <= ?3 - ?5 RETURNING 1");
    mRedeemToken = make(
        "UPDATE reset_token SET used = 1 WHERE account = ?1 AND digest = ?2 AND NOT used AND expiry > ?3 RETURNING 1");
    mDropWindows = make("DELETE FROM create_window WHERE start <= ?1 - ?2");
    mAdmitCreate = make(
        "INSERT INTO create_window AS w(client, start, n) SELECT ?1, ?2, 1"
        " WHERE EXISTS (SELECT 1 FROM create_window WHERE client = ?1) OR (SELECT count(*) FROM create_window) < ?4"
        " ON CONFLICT(client) DO UPDATE SET n = w.n + 1 WHERE w.n < ?3 RETURNING 1");
    for (Stmt* s : {mPutAccount.get(), mLoadAccount.get(), mDropTokens.get(), mIssueToken.get(),
                    mRedeemToken.get(), mDropWindows.get(), mAdmitCreate.get(), mLoadKey.get(), mFindFp.get(), mCountPutter.get(), mCountKey.get(), mInsert.get(),
                    mInsertCreator.get(), mDelete.get(), mHide.get(), mBegin.get(), mCommit.get(), mRollback.get(),
                    mSavepoint.get(), mRelease.get(), mUndoSavepoint.get(), mLoadLeases.get(), mPutLease.get(),
                    mBumpLastId.get(), mFeed.get(), mLastId.get(), mPutNode.get(), mLoadNodes.get(),
                    mRemoveNode.get(), mClearLinks.get(), mAddLink.get(), mLoadLinks.get(), mLeaseOfAddr.get(),
                    mLeaseOfHit.get(), mRowsOfNode.get(), mMarkHandled.get(), mPutPush.get(), mTakePushes.get(),
                    mDropPushes.get()}) {
        if (!s->ok()) return fail("prepare");
    }
    return true;
}

QopRow QopSqliteStore::rowAt(const Stmt& st, int at) {
    QopRow r;
    r.id = st.colI64(at);
    r.key = st.colBlob(at + 1);
    r.fingerprint = st.colBlob(at + 2);
    r.pnvk = static_cast<std::uint32_t>(st.colI64(at + 3));
    r.putter = st.colBlob(at + 4);
    r.nonce = static_cast<std::int32_t>(st.colI64(at + 5));
    r.ctimeUs = st.colI64(at + 6);
    r.ttl = static_cast<std::int32_t>(st.colI64(at + 7));
    r.expiryUs = st.colI64(at + 8);
    r.hidden = st.colI64(at + 9) != 0;
    r.datum = st.colBlob(at + 10);
    r.creator = st.colBlob(at + 11);
    return r;
}

bool QopSqliteStore::readRows(Stmt& st, std::vector<QopRow>& rows) {
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) rows.push_back(rowAt(st, 0));
    st.reset();
    return rc == SQLITE_DONE || fail("read");
}

bool QopSqliteStore::loadKey(const std::string& key, std::vector<QopRow>& rows) {
    mLoadKey->blob(1, key);
    return readRows(*mLoadKey, rows);
}

bool QopSqliteStore::findFingerprints(const std::set<std::string>& fingerprints, std::vector<QopRow>& rows) {
    for (const std::string& fp : fingerprints) {
        mFindFp->blob(1, fp);
        if (!readRows(*mFindFp, rows)) return false;
    }
    return true;
}

bool QopSqliteStore::counts(const std::string& putter, const std::string& key, QopCounts& out) {
    auto one = [this](Stmt& st, const std::string& b, std::int64_t& n) {
        st.blob(1, b);
        const int rc = st.step();
        n = rc == SQLITE_ROW ? st.colI64(0) : 0;
        st.reset();
        return rc == SQLITE_ROW || fail("count");
    };
    return one(*mCountPutter, putter, out.byPutter) && one(*mCountKey, key, out.byKey);
}

bool QopSqliteStore::write(const QopChange& change) {
    bool ok = true;
    for (std::int64_t id : change.remove) {
        mDelete->i64(1, id);
        ok = ok && mDelete->run();
    }
    for (std::int64_t id : change.hide) {
        mHide->i64(1, id);
        ok = ok && mHide->run();
    }
    if (ok && change.insert) {
        const QopRow& r = *change.insert;
        mInsertCreator->blob(1, r.putter);
        mInsertCreator->blob(2, r.creator);
        ok = mInsertCreator->run();
        mInsert->blob(1, r.key);
        mInsert->blob(2, r.fingerprint);
        mInsert->i64(3, r.pnvk);
        mInsert->blob(4, r.putter);
        mInsert->i64(5, r.nonce);
        mInsert->i64(6, r.ctimeUs);
        mInsert->i64(7, r.ttl);
        mInsert->i64(8, r.expiryUs);
        mInsert->i64(9, r.hidden ? 1 : 0);
        mInsert->blob(10, r.datum);
        if (!r.node.empty()) mInsert->blob(11, r.node);  // unbound: NULL, the feed's
        ok = ok && mInsert->run() && mBumpLastId->run();
    }
    return ok;
}

bool QopSqliteStore::apply(const QopChange& change) { return applyAll(std::vector<QopChange>{change}); }

bool QopSqliteStore::applyAll(const std::vector<QopChange>& changes) {
    // Inside a batch a savepoint stands for the transaction of its own.
    Stmt& begin = mInBatch ? *mSavepoint : *mBegin;
    if (!begin.run()) return fail("begin");
    bool ok = true;
    for (const QopChange& c : changes) ok = ok && write(c);
    if (!ok) {
        fail("write");
        const std::string keep = mError;
        if (mInBatch) {
            mUndoSavepoint->run();
            mRelease->run();
        } else {
            mRollback->run();
        }
        mError = keep;
        return false;
    }
    return (mInBatch ? mRelease : mCommit)->run() || fail("commit");
}

bool QopSqliteStore::beginBatch() {
    if (mInBatch) return true;
    if (!mBegin->run()) return fail("begin");
    mInBatch = true;
    return true;
}

bool QopSqliteStore::commitBatch() {
    if (!mInBatch) return true;
    mInBatch = false;
    if (mCommit->run()) return true;
    fail("commit");
    const std::string keep = mError;
    mRollback->run();
    mError = keep;
    return false;
}

std::int64_t QopSqliteStore::sweep(std::int64_t nowUs) {
    if (mInBatch) {
        mError = "no sweep inside a batch";
        return -1;
    }
    const std::string now = std::to_string(nowUs);
    // The rows each statement deleted itself (not its triggers' changes).
    std::int64_t removed = 0;
    auto remove = [&](const std::string& sql) {
        if (!exec(sql.c_str())) return false;
        removed += sqlite3_changes(mDb);
        return true;
    };
    const bool ok =
        exec("BEGIN IMMEDIATE") &&
        remove("DELETE FROM datum WHERE hidden = 1 AND EXISTS (SELECT 1 FROM datum r WHERE r.nonce < 0 AND "
               "r.expiry <= " + now + " AND r.dkey = datum.dkey AND r.pnvk = datum.pnvk)") &&
        remove("DELETE FROM datum WHERE expiry <= " + now);
    if (!ok || !exec("DELETE FROM creator WHERE NOT EXISTS (SELECT 1 FROM datum WHERE datum.putter = creator.hit)") ||
        !exec("COMMIT")) {
        exec("ROLLBACK");
        return -1;
    }
    return removed;
}

namespace {

// select's columns of the datum rows whose keys begin with prefix (not
// empty), and the prefix's range bound to the statement made of it.
std::string underPrefix(const std::string& select, const std::string& prefix) {
    return select + (qopPrefixEnd(prefix).empty() ? " FROM datum WHERE dkey >= ?1"
                                                  : " FROM datum WHERE dkey >= ?1 AND dkey < ?2");
}
template <class Stmt>
void bindPrefix(Stmt& st, const std::string& prefix) {
    const std::string end = qopPrefixEnd(prefix);
    st.blob(1, prefix);
    if (!end.empty()) st.blob(2, end);
}

// A lease row of the statements that select addr, hit, state, expiry, decliner.
template <class Stmt>
QopLease leaseOf(const Stmt& st) {
    QopLease l;
    l.addr = static_cast<std::uint32_t>(st.colI64(0));
    l.hit = st.colBlob(1);
    l.state = static_cast<int>(st.colI64(2));
    l.expiryUs = st.colI64(3);
    l.decliner = st.colBlob(4);
    return l;
}

}  // namespace

bool QopSqliteStore::loadLeases(std::vector<QopLease>& leases) {
    Stmt& st = *mLoadLeases;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) leases.push_back(leaseOf(st));
    st.reset();
    return rc == SQLITE_DONE || fail("read leases");
}

bool QopSqliteStore::writeLease(const QopLease& lease) {
    // REPLACE deletes the rows of the address and of the HIT (both UNIQUE)
    // before it inserts: one statement.
    mPutLease->i64(1, lease.addr);
    if (!lease.hit.empty()) mPutLease->blob(2, lease.hit);  // unbound: NULL, never equal to another
    mPutLease->i64(3, lease.state);
    mPutLease->i64(4, lease.expiryUs);
    if (!lease.decliner.empty()) mPutLease->blob(5, lease.decliner);
    return mPutLease->run() || fail("write lease");
}

bool QopSqliteStore::putLease(const QopLease& lease) {
    if (mInBatch) {
        mError = "no lease change inside a batch";
        return false;
    }
    return writeLease(lease);  // a transaction of its own
}

std::int64_t QopSqliteStore::rowCount() {
    Stmt st(mDb, "SELECT count(*) FROM datum");
    return st.ok() && st.step() == SQLITE_ROW ? st.colI64(0) : -1;
}

bool QopSqliteStore::countPrefix(const std::string& prefix, std::int64_t& keys, std::int64_t& rows) {
    keys = rows = 0;
    if (prefix.empty()) return true;
    Stmt st(mDb, underPrefix("SELECT count(DISTINCT dkey), count(*)", prefix).c_str());
    if (!st.ok()) return fail("count keys");
    bindPrefix(st, prefix);
    if (st.step() != SQLITE_ROW) return fail("count keys");
    keys = st.colI64(0);
    rows = st.colI64(1);
    return true;
}

bool QopSqliteStore::keysWithPrefixes(const std::vector<std::string>& prefixes, std::set<std::string>& keys) {
    std::set<std::string> got;
    for (const std::string& prefix : prefixes) {
        if (prefix.empty()) continue;
        Stmt st(mDb, underPrefix("SELECT DISTINCT dkey", prefix).c_str());
        if (!st.ok()) return fail("read keys");
        bindPrefix(st, prefix);
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) got.insert(st.colBlob(0));
        if (rc != SQLITE_DONE) return fail("read keys");
    }
    keys.insert(got.begin(), got.end());
    return true;
}

template <class Body>
bool QopSqliteStore::transaction(const char* what, Body body) {
    if (mInBatch) {
        mError = std::string("no ") + what + " inside a batch";
        return false;
    }
    if (!mBegin->run()) return fail("begin");
    if (!body()) {
        const std::string keep = mError;
        mRollback->run();
        mError = keep;
        return false;
    }
    return mCommit->run() || fail("commit");
}

bool QopSqliteStore::putNode(const QopNodeEntry& n) {
    return transaction("node change", [&] {
        mPutNode->blob(1, n.hit);
        mPutNode->blob(2, n.address);
        mPutNode->i64(3, n.udpPort);
        mPutNode->i64(4, n.tcpPort);
        mPutNode->i64(5, n.vip);
        mPutNode->i64(6, n.seenUs);
        mPutNode->i64(7, n.handled);
        return mPutNode->run() || fail("write node");
    });
}

bool QopSqliteStore::loadNodes(std::vector<QopNodeEntry>& nodes) {
    Stmt& st = *mLoadNodes;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        QopNodeEntry n;
        n.hit = st.colBlob(0);
        n.address = st.colBlob(1);
        n.udpPort = static_cast<std::uint16_t>(st.colI64(2));
        n.tcpPort = static_cast<std::uint16_t>(st.colI64(3));
        n.vip = static_cast<std::uint32_t>(st.colI64(4));
        n.seenUs = st.colI64(5);
        n.handled = st.colI64(6);
        nodes.push_back(std::move(n));
    }
    st.reset();
    return rc == SQLITE_DONE || fail("read nodes");
}

bool QopSqliteStore::removeNode(const std::string& hit) {
    return transaction("node change", [&] {
        mRemoveNode->blob(1, hit);
        mClearLinks->blob(1, hit);
        // A node that is gone holds no machines either.
        return (mRemoveNode->run() && mClearLinks->run()) || fail("remove node");
    });
}

bool QopSqliteStore::runReturning(Stmt& st, bool& got) {
    const int rc = st.step();
    got = rc == SQLITE_ROW;
    st.reset();
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

bool QopSqliteStore::putAccountRecord(const std::string& account, const std::string& email, const std::string& key) {
    return transaction("account record", [&] {
        mPutAccount->blob(1, account);
        mPutAccount->blob(2, email);
        mPutAccount->blob(3, key);
        return mPutAccount->run() || fail("write account record");
    });
}

bool QopSqliteStore::loadAccountRecord(const std::string& account, std::string& email, std::string& key,
                                       bool& found) {
    Stmt& st = *mLoadAccount;
    st.blob(1, account);
    const int rc = st.step();
    found = rc == SQLITE_ROW;
    if (found) {
        email = st.colBlob(0);
        key = st.colBlob(1);
    }
    st.reset();
    return found || rc == SQLITE_DONE || fail("read account record");
}

bool QopSqliteStore::issueResetToken(const std::string& account, const std::string& digest, std::int64_t nowUs,
                                     std::int64_t expiresUs, std::int64_t gapUs, bool& issued) {
    issued = false;
    return transaction("reset token", [&] {
        mDropTokens->i64(1, nowUs);
        mIssueToken->blob(1, account);
        mIssueToken->blob(2, digest);
        mIssueToken->i64(3, nowUs);
        mIssueToken->i64(4, expiresUs);
        mIssueToken->i64(5, gapUs);
        return (mDropTokens->run() && runReturning(*mIssueToken, issued)) || fail("write reset token");
    });
}

bool QopSqliteStore::redeemResetToken(const std::string& account, const std::string& digest, std::int64_t nowUs,
                                      bool& redeemed) {
    redeemed = false;
    return transaction("reset token", [&] {
        mRedeemToken->blob(1, account);
        mRedeemToken->blob(2, digest);
        mRedeemToken->i64(3, nowUs);
        return runReturning(*mRedeemToken, redeemed) || fail("use reset token");
    });
}

bool QopSqliteStore::admitCreate(const std::string& client, std::int64_t nowUs, std::int64_t windowUs, int perWindow,
                                 int maxClients, bool& admitted) {
    admitted = false;
    return transaction("create window", [&] {
        mDropWindows->i64(1, nowUs);
        mDropWindows->i64(2, windowUs);
        mAdmitCreate->blob(1, client);
        mAdmitCreate->i64(2, nowUs);
        mAdmitCreate->i64(3, perWindow);
        mAdmitCreate->i64(4, maxClients);
        return (mDropWindows->run() && runReturning(*mAdmitCreate, admitted)) || fail("write create window");
    });
}

bool QopSqliteStore::putLinks(const std::string& nodeHit, const std::vector<std::string>& machineHits) {
    return transaction("link change", [&] {
        mClearLinks->blob(1, nodeHit);
        if (!mClearLinks->run()) return fail("write links");
        for (const std::string& m : machineHits) {
            mAddLink->blob(1, m);
            mAddLink->blob(2, nodeHit);
            if (!mAddLink->run()) return fail("write links");
        }
        return true;
    });
}

bool QopSqliteStore::loadLinks(const std::string& machineHit, std::vector<std::string>& nodeHits) {
    Stmt& st = *mLoadLinks;
    st.blob(1, machineHit);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) nodeHits.push_back(st.colBlob(0));
    st.reset();
    return rc == SQLITE_DONE || fail("read links");
}

bool QopSqliteStore::rowsCommittedAfter(std::int64_t& cursor, std::size_t limit, std::vector<QopRow>& rows) {
    if (mInBatch) {
        mError = "no feed read inside a batch";
        return false;
    }
    const std::size_t before = rows.size();
    mFeed->i64(1, cursor);
    mFeed->i64(2, static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max())));
    if (!readRows(*mFeed, rows)) return false;
    if (rows.size() > before) cursor = rows.back().id;
    return true;
}

bool QopSqliteStore::rowsOfNode(const std::string& node, std::int64_t after, std::size_t limit,
                                std::vector<QopRow>& rows) {
    if (mInBatch) {
        mError = "no read of a node's rows inside a batch";
        return false;
    }
    const std::size_t before = rows.size();
    mRowsOfNode->blob(1, node);
    mRowsOfNode->i64(2, after);
    mRowsOfNode->i64(3, static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max())));
    if (!readRows(*mRowsOfNode, rows)) return false;
    for (std::size_t i = before; i < rows.size(); ++i) rows[i].node = node;
    return true;
}

bool QopSqliteStore::markHandled(const std::string& node, std::int64_t upTo) {
    return transaction("handled mark", [&] {
        mMarkHandled->blob(1, node);
        mMarkHandled->i64(2, upTo);
        return mMarkHandled->run() || fail("write handled mark");
    });
}

bool QopSqliteStore::putPushes(const std::vector<QopPushRow>& pushes) {
    if (pushes.empty()) return true;
    return transaction("hand on pushes", [&] {
        for (const QopPushRow& p : pushes) {
            mPutPush->blob(1, p.node);
            mPutPush->blob(2, p.target);
            mPutPush->i64(3, p.packetType);
            mPutPush->blob(4, p.fingerprint);
            mPutPush->i64(5, p.unlinked ? 1 : 0);
            if (!mPutPush->run()) return fail("hand on pushes");
        }
        return true;
    });
}

bool QopSqliteStore::takePushes(const std::string& node, std::size_t limit, std::vector<TakenPush>& pushes,
                                std::size_t& taken) {
    taken = 0;
    std::vector<TakenPush> got;
    std::int64_t last = 0;
    const bool ok = transaction("take pushes", [&] {
        Stmt& st = *mTakePushes;
        st.blob(1, node);
        st.i64(2, static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max())));
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            ++taken;
            last = st.colI64(0);
            TakenPush p;
            p.target = st.colBlob(1);
            p.packetType = static_cast<std::uint8_t>(st.colI64(2));
            p.unlinked = st.colI64(3) != 0;
            p.row = rowAt(st, 4);
            // A push whose row is gone is taken and left out.
            if (!p.row.fingerprint.empty()) got.push_back(std::move(p));
        }
        st.reset();
        if (rc != SQLITE_DONE) return fail("take pushes");
        mDropPushes->blob(1, node);
        mDropPushes->i64(2, last);
        return taken == 0 || mDropPushes->run() || fail("take pushes");
    });
    if (!ok) {
        taken = 0;
        return false;
    }
    pushes.insert(pushes.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
    return true;
}

std::int64_t QopSqliteStore::feedCursorNow() {
    if (mInBatch) {
        mError = "no feed cursor inside a batch";
        return -1;
    }
    const int rc = mLastId->step();
    const std::int64_t v = rc == SQLITE_ROW ? mLastId->colI64(0) : -1;
    mLastId->reset();
    if (rc != SQLITE_ROW) fail("read feed cursor");
    return v;
}

bool QopSqliteStore::readLease(Stmt& st, std::optional<QopLease>& out) {
    const int rc = st.step();
    if (rc == SQLITE_ROW) out = leaseOf(st);
    st.reset();
    return rc == SQLITE_ROW || rc == SQLITE_DONE || fail("read lease");
}

bool QopSqliteStore::claimLease(const QopLease& lease, const std::optional<QopLease>& expected,
                                const std::optional<QopLease>& hitExpected, bool& conflict) {
    conflict = false;
    return transaction("lease change", [&] {
        std::optional<QopLease> atAddr, ofHit;
        mLeaseOfAddr->i64(1, lease.addr);
        if (!readLease(*mLeaseOfAddr, atAddr)) return false;
        if (!lease.hit.empty()) {
            mLeaseOfHit->blob(1, lease.hit);
            if (!readLease(*mLeaseOfHit, ofHit)) return false;
        }
        if (!qopClaimHolds(lease, atAddr, ofHit, expected, hitExpected)) {
            conflict = true;
            mError = "lease of the address changed since it was read";
            return false;
        }
        return writeLease(lease);
    });
}

}  // namespace qbxop
