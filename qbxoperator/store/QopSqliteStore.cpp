// Map: open() sets WAL and synchronous FULL, checks or makes the schema (a
// store of an older version is brought up to this one in one transaction)
// and prepares every statement once; each public call is one transaction over
// the prepared statements (inside a batch, one savepoint of the batch's
// transaction). Keys, HITs and values are bound as BLOBs, never pasted into
// SQL text. This file opens the store and prepares its statements; the calls
// of each concern are in QopSqliteStore<Concern>.cpp.
#include "QopSqliteStore.h"
#include "QopStoreFile.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include "QopStoreConstants.h"
#include "detail/QopSqliteStmt.h"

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

// Version 8: the pushes each node owes, kept until their machine
// acknowledges them (the latest version of a datum per machine).
const char* const kOwedSchema =
    "CREATE TABLE IF NOT EXISTS owed(node BLOB NOT NULL, target BLOB NOT NULL, ptype INTEGER NOT NULL,"
    " ident BLOB NOT NULL, fprt BLOB NOT NULL, PRIMARY KEY(node, target, ptype, ident)) WITHOUT ROWID;";

// The oldest version open() still brings up to date.
constexpr int kOldestSchemaVersion = 1;

const char* const kRowColumns =
    "SELECT d.id, d.dkey, d.fprt, d.pnvk, d.putter, d.nonce, d.ctime, d.ttl, d.expiry, d.hidden, d.tlv, c.hostid"
    " FROM datum d JOIN creator c ON c.hit = d.putter ";

}  // namespace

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
                    &mPutPush, &mReadPushes, &mDropPush, &mPutOwed, &mDropOwed, &mLoadOwed, &mPruneOwed})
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
            !store->exec(kNodeRowsSchema) || !store->exec(kOwedSchema) ||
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
    mReadPushes = make(
        "SELECT p.id, p.target, p.ptype, p.unlinked, d.id, d.dkey, d.fprt, d.pnvk, d.putter, d.nonce, d.ctime, d.ttl, d.expiry,"
        " d.hidden, d.tlv, c.hostid FROM push p LEFT JOIN datum d ON d.fprt = p.fprt LEFT JOIN creator c ON"
        " c.hit = d.putter WHERE p.node = ?1 ORDER BY p.id LIMIT ?2");
    mDropPush = make("DELETE FROM push WHERE id = ?1");
    mPutOwed = make(
        "INSERT INTO owed(node, target, ptype, ident, fprt) VALUES(?1, ?2, ?3, ?4, ?5)"
        " ON CONFLICT(node, target, ptype, ident) DO UPDATE SET fprt = excluded.fprt");
    mDropOwed = make("DELETE FROM owed WHERE node = ?1 AND target = ?2 AND ptype = ?3 AND ident = ?4 AND fprt = ?5");
    mPruneOwed = make("DELETE FROM owed WHERE node = ?1 AND NOT EXISTS (SELECT 1 FROM datum d WHERE d.fprt = owed.fprt)");
    mLoadOwed = make(
        "SELECT o.target, o.ptype, d.id, d.dkey, d.fprt, d.pnvk, d.putter, d.nonce, d.ctime, d.ttl, d.expiry,"
        " d.hidden, d.tlv, c.hostid FROM owed o JOIN datum d ON d.fprt = o.fprt JOIN creator c ON c.hit = d.putter"
        " WHERE o.node = ?1 ORDER BY d.id LIMIT ?2");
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
                    mLeaseOfHit.get(), mRowsOfNode.get(), mMarkHandled.get(), mPutPush.get(), mReadPushes.get(),
                    mDropPush.get(), mPutOwed.get(), mDropOwed.get(), mLoadOwed.get(), mPruneOwed.get()}) {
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

}  // namespace qbxop
