// QopPgStore: the stored datums: reads, saves decided under locks, batches and their commits, expiry, counts.
#include "QopPgStore.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>

#include "QopStoreConstants.h"
#include "detail/QopPgStatements.h"
#include "detail/QopPgTransaction.h"
#include "detail/QopPgWire.h"

namespace qbxop {

bool QopPgStore::loadKey(const std::string& key, std::vector<QopRow>& rows) {
    if (!ready()) return false;
    Result r = exec("load_key", {Param::bytes(key)});
    return readRows(r, rows);
}

bool QopPgStore::loadKeyForSave(const std::string& key, std::vector<QopRow>& rows) {
    return lockAndLoad(key, nullptr, rows, nullptr);
}

bool QopPgStore::loadForSave(const std::string& key, const std::string& putter, std::vector<QopRow>& rows,
                             QopCounts& out) {
    return lockAndLoad(key, &putter, rows, &out);
}

bool QopPgStore::lockAndLoad(const std::string& key, const std::string* putter, std::vector<QopRow>& rows,
                             QopCounts* out) {
    mKeyBusy = false;
    if (!mInBatch) return loadKey(key, rows) && (!out || counts(*putter, key, *out));
    if (!ready()) return false;
    const std::int64_t lock = qopPgKeyLock(key);
    // Holding other keys, the batch must not wait: a node whose batch holds
    // this key (or this new creator) may be waiting for one of ours. The
    // first key of a batch (or one it holds) is waited for, holding nothing
    // another batch could wait for, in a savepoint of its own: a wait that
    // ends at lock_timeout fails this save only, not the batch.
    const bool tryOnly = !mBatchKeyLocks.empty() && mBatchKeyLocks.count(lock) == 0;
    std::vector<Call> calls;
    if (!tryOnly) calls.push_back({"savepoint_key", false, {}});
    const bool guarding = putter && guardCreators(calls);
    const std::size_t locksAt = calls.size();
    calls.push_back({tryOnly ? "key_try_lock" : "key_lock", false, {Param::i64(lock)}});
    if (putter)
        calls.push_back({tryOnly ? "creator_try_lock" : "creator_lock", false,
                         {Param::bytes(*putter), Param::i64(qopPgCreatorLock(*putter))}});
    if (!tryOnly) calls.push_back({"release_key", false, {}});
    const std::size_t load = calls.size();
    calls.push_back({"load_key", false, {Param::bytes(key)}});
    if (out) {
        calls.push_back({"count_putter", false, {Param::bytes(*putter)}});
    }
    std::vector<Result> res;
    if (!pipeline(calls, "lock key", &res)) {
        const std::string keep = mError;
        if (mUp && !tryOnly) simple("ROLLBACK TO keylock; RELEASE keylock", "lock key");
        mError = keep;
        return false;
    }
    mBatchGuarded = mBatchGuarded || guarding;
    if (tryOnly) {
        // Locks taken stay to the batch's end whatever the others say.
        for (std::size_t i = locksAt; i < load; ++i) {
            if (res[i].rows() != 1 || res[i].bad()) {
                mError = "lock key: an answer of unexpected shape from the server";
                return false;
            }
        }
        if (res[locksAt].i64(0, 0) != 0) mBatchKeyLocks.insert(lock);
        for (std::size_t i = locksAt; i < load; ++i) {
            if (res[i].i64(0, 0) == 0) {
                mKeyBusy = true;
                mError = "lock key: the key or its new creator is busy in another transaction";
                return false;
            }
        }
    } else {
        mBatchKeyLocks.insert(lock);
    }
    std::vector<QopRow> got;
    if (!readRows(res[load], got)) return false;
    if (out) {
        // The key's count is its rows, read under its lock.
        Result& byPutter = res[load + 1];
        if (byPutter.rows() != 1) return fail("count", &byPutter);
        out->byPutter = byPutter.i64(0, 0);
        out->byKey = static_cast<std::int64_t>(got.size());
        if (byPutter.bad()) return fail("count");
    }
    rows.insert(rows.end(), got.begin(), got.end());
    return true;
}

bool QopPgStore::guardCreators(std::vector<Call>& calls) const {
    // Taken before the creators are looked at, in a statement of its own
    // (the look's snapshot comes after it): a creator found known stays
    // known until the batch ends. Were it swept in between, the batch would
    // insert it again without its new creator's lock, and another batch
    // that found it new could wait for that insert while holding keys.
    if (mBatchGuarded) return false;
    calls.push_back({"creator_guard", false, {}});
    return true;
}

bool QopPgStore::loadForSaves(const std::vector<SaveRead>& reads, std::vector<SaveFound>& found) {
    found.clear();
    mKeyBusy = false;
    if (!mInBatch || reads.size() <= 1) return QopStore::loadForSaves(reads, found);
    if (!ready()) return false;
    // One round trip for the whole group, a few statements whatever its
    // size. Only the first key of a batch that holds nothing yet is waited
    // for (in a savepoint: a wait that ends at lock_timeout fails that save,
    // not the batch); every other one is asked for, so the batch never
    // waits while it holds a key.
    const bool waitFirst = mBatchKeyLocks.empty();
    const std::size_t firstTried = waitFirst ? 1 : 0;
    std::vector<std::int64_t> tryLocks, tryCreatorLocks;
    std::vector<std::string> tryPutters, keys, putters;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        const SaveRead& r = reads[i];
        if (i >= firstTried) {
            tryLocks.push_back(qopPgKeyLock(r.key));
            tryPutters.push_back(r.putter);
            tryCreatorLocks.push_back(qopPgCreatorLock(r.putter));
        }
        keys.push_back(r.key);
        if (!r.aclKey.empty()) keys.push_back(r.aclKey);
        if (std::find(putters.begin(), putters.end(), r.putter) == putters.end()) putters.push_back(r.putter);
    }
    std::vector<Call> calls;
    if (waitFirst) calls.push_back({"savepoint_key", false, {}});
    const bool guarding = guardCreators(calls);
    if (waitFirst) {
        const SaveRead& r = reads[0];
        calls.push_back({"key_lock", false, {Param::i64(qopPgKeyLock(r.key))}});
        calls.push_back({"creator_lock", false, {Param::bytes(r.putter), Param::i64(qopPgCreatorLock(r.putter))}});
        calls.push_back({"release_key", false, {}});
    }
    const std::size_t locksAt = calls.size();
    calls.push_back({"group_try_locks", false, {Param::ids(tryLocks)}});
    calls.push_back({"group_creator_try_locks", false, {Param::byteas(tryPutters), Param::ids(tryCreatorLocks)}});
    // Rows and counts one key and one putter at a time: each an index probe
    // of that key's or putter's rows, where one statement over all of them
    // walked every row of every putter of the group (or the whole table).
    const std::size_t readsAt = qopPgLoadKeysCalls(keys, calls);
    const std::size_t countsAt = calls.size();
    calls.push_back({"count_putters", false, {Param::byteas(putters)}});
    std::vector<Result> res;
    if (!pipeline(calls, "lock keys", &res)) {
        const std::string keep = mError;
        if (mUp && waitFirst) simple("ROLLBACK TO keylock; RELEASE keylock", "lock key");
        mError = keep;
        return false;
    }
    mBatchGuarded = mBatchGuarded || guarding;
    Result& keyLocks = res[locksAt];
    Result& creatorLocks = res[locksAt + 1];
    const int tried = static_cast<int>(tryLocks.size());
    if (keyLocks.rows() != tried || creatorLocks.rows() != tried) return fail("lock keys: an answer of unexpected shape");
    // Every lock taken stays to the batch's end, busy ones among them or not.
    if (waitFirst) mBatchKeyLocks.insert(qopPgKeyLock(reads[0].key));
    std::size_t busyAt = reads.size();
    for (int t = 0; t < tried; ++t) {
        const std::size_t i = firstTried + static_cast<std::size_t>(t);
        const bool key = keyLocks.i64(t, 0) != 0;
        if (key) mBatchKeyLocks.insert(tryLocks[t]);
        if ((!key || creatorLocks.i64(t, 0) == 0) && busyAt == reads.size()) busyAt = i;
    }
    if (keyLocks.bad() || creatorLocks.bad()) return fail("lock keys: a value of unexpected size");
    // A key's count is its rows: read in one statement after its lock, as
    // the count would be.
    std::map<std::string, std::vector<QopRow>> byKey;
    if (!readRowsByKey(res[readsAt], byKey)) return false;
    std::map<std::string, std::int64_t> putterCounts;
    Result& pc = res[countsAt];
    if (!pc.ok() || pc.rows() != static_cast<int>(putters.size())) return fail("count", &pc);
    for (std::size_t i = 0; i < putters.size(); ++i) putterCounts[putters[i]] = pc.i64(static_cast<int>(i), 0);
    if (pc.bad()) return fail("count");
    std::vector<SaveFound> got;
    std::map<std::string, int> firstOf;  // a key's first read: its rows go there once
    for (std::size_t i = 0; i < busyAt; ++i) {
        const SaveRead& r = reads[i];
        SaveFound f;
        if (const auto [at, first] = firstOf.emplace(r.key, static_cast<int>(i)); !first) {
            f.sameAs = at->second;
            f.counts.byKey = got[static_cast<std::size_t>(at->second)].counts.byKey;
        } else if (const auto it = byKey.find(r.key); it != byKey.end()) {
            // An access list read by another save of the group keeps its copy.
            f.rows = it->second;
        }
        if (!r.aclKey.empty())
            if (const auto it = byKey.find(r.aclKey); it != byKey.end()) f.acl = it->second;
        f.counts.byPutter = putterCounts[r.putter];
        if (f.sameAs < 0) f.counts.byKey = static_cast<std::int64_t>(f.rows.size());
        got.push_back(std::move(f));
    }
    if (busyAt < reads.size()) {
        mKeyBusy = true;
        mError = "lock key: the key or its new creator is busy in another transaction";
        got.emplace_back();
        got.back().busy = true;
    }
    found = std::move(got);
    return true;
}

bool QopPgStore::loadKeys(const std::vector<std::string>& keys, std::vector<std::vector<QopRow>>& rows) {
    if (!ready()) return false;
    std::vector<std::vector<QopRow>> got(keys.size());
    if (!keys.empty()) {
        std::vector<Call> calls;
        const std::size_t rowsAt = qopPgLoadKeysCalls(keys, calls);
        std::vector<Result> res;
        if (!pipeline(calls, "read", &res, nullptr, true)) return false;
        std::map<std::string, std::vector<QopRow>> byKey;
        if (!readRowsByKey(res[rowsAt], byKey)) return false;
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (const auto it = byKey.find(keys[i]); it != byKey.end()) got[i] = it->second;
    }
    rows = std::move(got);
    return true;
}

bool QopPgStore::readRowsByKey(Result& r, std::map<std::string, std::vector<QopRow>>& byKey) {
    std::vector<QopRow> all;
    if (!readRows(r, all)) return false;
    for (QopRow& row : all) byKey[row.key].push_back(std::move(row));
    return true;
}

bool QopPgStore::findFingerprints(const std::set<std::string>& fingerprints, std::vector<QopRow>& rows) {
    if (!ready()) return false;
    for (const std::string& fp : fingerprints) {
        Result r = exec("find_fp", {Param::bytes(fp)});
        if (!readRows(r, rows)) return false;
    }
    return true;
}

bool QopPgStore::counts(const std::string& putter, const std::string& key, QopCounts& out) {
    if (!ready()) return false;
    auto one = [this](const char* name, const std::string& b, std::int64_t& n) {
        Result r = exec(name, {Param::bytes(b)});
        if (!r.ok() || r.rows() != 1) return fail("count", &r);
        n = r.i64(0, 0);
        return !r.bad() || fail("count");
    };
    return one("count_putter", putter, out.byPutter) && one("count_key", key, out.byKey);
}

bool QopPgStore::apply(const QopChange& change) { return applyAll(std::vector<QopChange>{change}); }

bool QopPgStore::applyAll(const std::vector<QopChange>& changes) {
    if (!ready()) return false;
    // One round trip for the writes: inside a batch a savepoint stands for
    // the transaction of its own; outside, the transaction, committed with
    // the writes when they insert nothing or one row (its feed row named by
    // the id sequence), or else by commitTx (which needs the new rows' ids).
    int inserts = 0;
    bool fed = false;  // a row of the change feed among them
    std::vector<Call> calls{{mInBatch ? "savepoint" : "begin", false, {}}};
    for (const QopChange& c : changes) {
        qopPgChangeCalls(c, calls);
        inserts += c.insert.has_value() ? 1 : 0;
        fed = fed || (c.insert && c.insert->node.empty());
    }
    const bool oneTrip = !mInBatch && inserts <= 1;
    if (mInBatch) calls.push_back({"release", false, {}});
    if (oneTrip) {
        // The feed lock taken after the writes, as commitTx does: a wait on
        // another node's row never happens while holding it.
        if (fed) calls.insert(calls.end(), {{"feed_lock", false, {}}, {"feed_stamp_last", false, {}},
                                                 {"feed_notify", false, {}}});
        calls.push_back({"commit", false, {}});
    }
    std::vector<std::int64_t> ids;
    if (!pipeline(calls, "write", nullptr, &ids)) {
        const std::string keep = mError;
        if (mUp) {
            if (mInBatch)
                simple("ROLLBACK TO change; RELEASE change", "undo");
            else
                rollbackTx();
        }
        mError = keep;
        return false;
    }
    if (oneTrip) return true;
    mTxIds.insert(mTxIds.end(), ids.begin(), ids.end());
    mTxFed = mTxFed || fed;
    return mInBatch || commitTx();
}

bool QopPgStore::applyDeferred(const QopChange& change) {
    if (!mInBatch) return apply(change);
    if (!ready()) return false;
    if (!mDeferredError.empty()) {
        mError = "write: the batch failed already: " + mDeferredError;
        return false;
    }
    // No savepoint: should the change fail, the batch fails with it. The
    // deferred rows go in one statement after the deferred deletes and
    // hides: none of those can name a row not yet sent (its id is unknown).
    for (std::int64_t id : change.remove) mDeferred.push_back({"delete", false, {Param::i64(id)}});
    for (std::int64_t id : change.hide) mDeferred.push_back({"hide", false, {Param::i64(id)}});
    if (!change.insert) return true;
    // The shared creator guard lasts to the transaction's end: once is enough.
    if (!mBatchGuarded) mDeferred.push_back({"creator_guard", false, {}});
    mBatchGuarded = true;
    mDeferredRows.push_back(*change.insert);
    mTxFed = mTxFed || change.insert->node.empty();
    return true;
}

bool QopPgStore::batchStarted() const {
    return mInBatch && !(mBeginOwed && mDeferred.empty() && mDeferredRows.empty());
}

bool QopPgStore::beginBatch() {
    if (mInBatch) return true;
    // The BEGIN goes with the batch's first statements, not a round trip
    // of its own; a store that is away still fails the batch here.
    if (!ready()) return false;
    mInBatch = true;
    mBeginOwed = true;
    mDeferred.clear();
    mDeferredRows.clear();
    mDeferredError.clear();
    mBatchBroken = false;
    mBatchKeyLocks.clear();
    mBatchGuarded = false;
    mTxIds.clear();
    mTxFed = false;
    return true;
}

bool QopPgStore::commitBatch() {
    settleCommit();
    if (const std::optional<bool> o = sendCommit()) return *o;
    readPipe(true);
    if (endCommit()) return true;
    mError = mCommitError;
    return false;
}

std::optional<bool> QopPgStore::startCommit() {
    settleCommit();
    const std::optional<bool> o = sendCommit();
    if (!o) mCommitting = true;
    return o;
}

std::optional<bool> QopPgStore::commitOutcome(bool wait) {
    if (mCommitting) {
        if (!readPipe(wait)) return std::nullopt;
        mCommitting = false;
        mCommitOutcome = endCommit();
    }
    std::optional<bool> o;
    o.swap(mCommitOutcome);
    if (!o) return true;
    if (!*o) mError = mCommitError;
    return o;
}

int QopPgStore::commitFd() const { return mCommitting && mConn ? PQsocket(mConn) : -1; }

void QopPgStore::settleCommit() {
    if (!mCommitting) return;
    readPipe(true);
    mCommitting = false;
    mCommitOutcome = endCommit();
}

std::optional<bool> QopPgStore::sendCommit() {
    if (!mInBatch) return true;
    if (mBeginOwed && mDeferred.empty() && mDeferredRows.empty()) {
        // Nothing was sent: nothing to commit.
        mInBatch = mBeginOwed = false;
        mBatchKeyLocks.clear();
        mTxIds.clear();
        mTxFed = false;
        return true;
    }
    // The deferred changes, the feed's stamp and the commit in one round
    // trip: the stamp finds the batch's rows in the session's table of them,
    // so it needs no ids back first. The writes run before the feed lock is
    // taken, as they would in a trip of their own. A loss here breaks the
    // batch, as any other.
    if (!mBatchBroken && mDeferredError.empty() && ready()) {
        std::vector<Call> tail;
        if (mTxFed)
            tail = {{"feed_lock", false, {}}, {"feed_stamp_tx", false, {}}, {"feed_notify", false, {}}};
        tail.push_back({"commit", false, {}});
        if (sendPipe(tail, "commit")) {
            mInBatch = false;
            mBatchKeyLocks.clear();
            mTxIds.clear();
            mTxFed = false;
            return std::nullopt;
        }
    }
    mInBatch = false;
    mBatchKeyLocks.clear();
    if (mBatchBroken) {
        mBatchBroken = false;
        mTxIds.clear();
        mTxFed = false;
        mDeferred.clear();
        mDeferredRows.clear();
        mBeginOwed = false;
        mError = "store connection lost: nothing of the batch was stored";
        return false;
    }
    const std::string keep = mDeferredError.empty() ? mError
                                                     : "a change could not be written: " + mDeferredError +
                                                           "; nothing of the batch was stored";
    mDeferredError.clear();
    rollbackTx();
    mError = keep;
    return false;
}

bool QopPgStore::endCommit() {
    const std::string deferredError = scrub(mPipe->deferredError);
    const bool ok = endPipe(nullptr, nullptr);
    mPipe.reset();
    if (ok) return true;
    if (!mUp) {
        mCommitError = "store connection lost: nothing of the batch was stored";
        return false;
    }
    // A statement failed (the rest of the trip did not run, COMMIT with it)
    // or the commit itself: nothing of the batch stands. A batch opened
    // since has sent nothing yet: the rollback is the old one's.
    mCommitError = deferredError.empty()
                       ? mError
                       : "a change could not be written: " + deferredError + "; nothing of the batch was stored";
    PQclear(PQexec(mConn, "ROLLBACK"));
    return false;
}

std::int64_t QopPgStore::sweep(std::int64_t nowUs) {
    std::int64_t removed = 0;
    const bool ok = transaction("sweep", [&] {
        for (const char* name : {"sweep_hidden", "sweep_expired"}) {
            Result r = exec(name, {Param::i64(nowUs)});
            if (!r.ok()) return fail("sweep", &r);
            removed += r.affected();
        }
        return true;
    });
    if (!ok) return -1;
    // Creators without rows, apart and only while no transaction inserts:
    // the row of a save in flight, not yet visible here, may name one. A
    // busy store keeps them to a later sweep; a sweep never waits for saves
    // (nor makes them queue behind it).
    const bool swept = transaction("sweep", [&] {
        Result r = exec("creators_try", {});
        if (!r.ok() || r.rows() != 1) return fail("sweep creators", &r);
        return r.i64(0, 0) == 0 || run("sweep_creators", {}, "sweep creators");
    });
    if (!swept && !mUp) return -1;
    // One node at a time folds the counts of ended connections; the others
    // leave it to the next sweep.
    const bool folded = transaction("sweep", [&] {
        Result r = exec("putter_rows_try", {});
        if (!r.ok() || r.rows() != 1) return fail("fold putter counts", &r);
        return r.i64(0, 0) == 0 ||
               (run("fold_putter_rows", {}, "fold putter counts") && run("drop_putter_rows", {}, "fold putter counts"));
    });
    if (!folded && !mUp) return -1;
    return removed;
}

std::int64_t QopPgStore::rowCount() {
    if (!ready()) return -1;
    Result r = exec("count_rows", {});
    if (!r.ok() || r.rows() != 1) return fail("count", &r), -1;
    const std::int64_t n = r.i64(0, 0);
    return r.bad() ? -1 : n;
}

bool QopPgStore::countPrefix(const std::string& prefix, std::int64_t& keys, std::int64_t& rows) {
    keys = rows = 0;
    if (prefix.empty()) return true;
    if (!ready()) return false;
    const std::string end = qopPrefixEnd(prefix);
    Result r = end.empty() ? exec("count_prefix_top", {Param::bytes(prefix)})
                           : exec("count_prefix", {Param::bytes(prefix), Param::bytes(end)});
    if (!r.ok() || r.rows() != 1) return fail("count keys", &r);
    keys = r.i64(0, 0);
    rows = r.i64(0, 1);
    return !r.bad() || fail("count keys");
}

bool QopPgStore::keysWithPrefixes(const std::vector<std::string>& prefixes, std::set<std::string>& keys) {
    if (!ready()) return false;
    // A range scan of the key index per prefix, all in one round trip.
    std::vector<Call> calls;
    for (const std::string& prefix : prefixes) {
        if (prefix.empty()) continue;
        const std::string end = qopPrefixEnd(prefix);
        if (end.empty()) calls.push_back({"keys_prefix_top", false, {Param::bytes(prefix)}});
        else calls.push_back({"keys_prefix", false, {Param::bytes(prefix), Param::bytes(end)}});
    }
    if (calls.empty()) return true;
    std::vector<Result> res;
    if (!pipeline(calls, "read keys", &res, nullptr, true)) return false;
    std::set<std::string> got;
    for (Result& r : res) {
        if (!r.ok() || r.cols() != 1) return fail("read keys", &r);
        for (int i = 0; i < r.rows(); ++i) got.insert(r.bytes(i, 0));
        if (r.bad()) return fail("read keys");
    }
    keys.insert(got.begin(), got.end());
    return true;
}

}  // namespace qbxop
