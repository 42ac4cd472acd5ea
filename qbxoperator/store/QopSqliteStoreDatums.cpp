// QopSqliteStore: the stored datums: reads, saves decided under locks, batches and their commits, expiry, counts.
#include "QopSqliteStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include "QopStoreConstants.h"
#include "detail/QopSqliteStmt.h"

namespace qbxop {

namespace {

// select's columns of the datum rows whose keys begin with prefix (not
// empty), and the prefix's range bound to the statement made of it.
std::string underPrefix(const std::string& select, const std::string& prefix) {
    // The end is exclusive: with "ac" as the end of "ab", the range is every key from "ab" up to
    // but not including "ac". An empty end means there is no upper bound, so the range stays open.
    return select + (qopPrefixEnd(prefix).empty() ? " FROM datum WHERE dkey >= ?1"
                                                  : " FROM datum WHERE dkey >= ?1 AND dkey < ?2");
}
template <class Stmt>
void bindPrefix(Stmt& st, const std::string& prefix) {
    // Has to choose as underPrefix did: ?2 exists only in the text with an upper bound, and SQLite
    // refuses to bind a parameter the statement lacks.
    const std::string end = qopPrefixEnd(prefix);
    st.blob(1, prefix);
    if (!end.empty()) st.blob(2, end);
}

}  // namespace

bool QopSqliteStore::loadKey(const std::string& key, std::vector<QopRow>& rows) {
    mLoadKey->blob(1, key);
    return readRows(*mLoadKey, rows);
}

bool QopSqliteStore::findFingerprints(const std::set<std::string>& fingerprints, std::vector<QopRow>& rows) {
    // One lookup per fingerprint; an empty set succeeds without reading. After a failure rows may
    // still hold the matches of earlier fingerprints.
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
        // A count is expected to give a row even when it is zero, so no row is a failure here and
        // not a count of 0.
        return rc == SQLITE_ROW || fail("count");
    };
    return one(*mCountPutter, putter, out.byPutter) && one(*mCountKey, key, out.byKey);
}

bool QopSqliteStore::write(const QopChange& change) {
    // Runs in the transaction or savepoint applyAll has opened and undoes nothing itself. After
    // the first failure ok keeps the remaining statements from running, and applyAll takes back
    // those that did.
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
        // The creator is stored under the putter, the column sweep later joins on to find creators
        // without datums.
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
        // The id counter moves in the same transaction as the row, so neither is stored without
        // the other.
        ok = ok && mInsert->run() && mBumpLastId->run();
    }
    return ok;
}

bool QopSqliteStore::apply(const QopChange& change) { return applyAll(std::vector<QopChange>{change}); }

bool QopSqliteStore::applyAll(const std::vector<QopChange>& changes) {
    // Inside a batch a savepoint stands for the transaction of its own.
    Stmt& begin = mInBatch ? *mSavepoint : *mBegin;
    if (!begin.run()) return fail("begin");
    // All or nothing: when the second of three changes fails, the third is not tried and the first
    // is undone. Inside a batch only this call's changes go; earlier saves of the batch stay.
    bool ok = true;
    for (const QopChange& c : changes) ok = ok && write(c);
    if (!ok) {
        fail("write");
        // The message of the failed write is held over the undo, whose own statements may set
        // another.
        const std::string keep = mError;
        if (mInBatch) {
            mUndoSavepoint->run();
            // Rolling back to a savepoint leaves it open in SQLite; the release removes it, so the
            // batch goes on without a leftover level.
            mRelease->run();
        } else {
            mRollback->run();
        }
        mError = keep;
        return false;
    }
    // Inside a batch the release only folds the changes into the open transaction. They are on
    // disk once commitBatch has returned true.
    return (mInBatch ? mRelease : mCommit)->run() || fail("commit");
}

bool QopSqliteStore::beginBatch() {
    // Batches do not nest: a second begin joins the open one, and the first commitBatch ends it
    // for both.
    if (mInBatch) return true;
    if (!mBegin->run()) return fail("begin");
    mInBatch = true;
    return true;
}

bool QopSqliteStore::commitBatch() {
    if (!mInBatch) return true;
    // The batch is over whatever the commit gives. If it fails, the rollback drops every save in
    // it, including those whose apply had returned true.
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
    // Hidden rows go first, while the expired row with a negative nonce that they are matched to
    // is still there; in the other order the subquery would miss it. With now at 100, a visible
    // row of nonce -1 and expiry 90 takes a hidden row of the same dkey and pnvk with it, even if
    // that one expires at 500: removed is 2.
    const bool ok =
        exec("BEGIN IMMEDIATE") &&
        remove("DELETE FROM datum WHERE hidden = 1 AND EXISTS (SELECT 1 FROM datum r WHERE r.nonce < 0 AND "
               "r.expiry <= " + now + " AND r.dkey = datum.dkey AND r.pnvk = datum.pnvk)") &&
        remove("DELETE FROM datum WHERE expiry <= " + now);
    // Creators go once no datum names them as putter. They are not part of the count returned.
    if (!ok || !exec("DELETE FROM creator WHERE NOT EXISTS (SELECT 1 FROM datum WHERE datum.putter = creator.hit)") ||
        !exec("COMMIT")) {
        exec("ROLLBACK");
        return -1;
    }
    return removed;
}

std::int64_t QopSqliteStore::rowCount() {
    Stmt st(mDb, "SELECT count(*) FROM datum");
    return st.ok() && st.step() == SQLITE_ROW ? st.colI64(0) : -1;
}

bool QopSqliteStore::countPrefix(const std::string& prefix, std::int64_t& keys, std::int64_t& rows) {
    keys = rows = 0;
    // Every key is at or above the empty string, so an empty prefix is answered with zero instead
    // of being allowed to match the whole table.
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
    // Gathered apart, so a failure under a later prefix leaves keys unchanged. Overlapping
    // prefixes do no harm: a key under both "a" and "ab" enters the set once.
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

}  // namespace qbxop
