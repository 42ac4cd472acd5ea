// The store's rules over the shared database; the statements are named in
// detail/QopPgStatements (the catalogue) and travel through detail/QopPgWire
// (libpq's binary parameters, results and pipeline).
// Map: open() parses the connection string (keeping its password only to
// scrub it from messages) and connects: a main connection with
// synchronous_commit on, the schema checked or made under an advisory lock,
// every statement prepared; and a second connection that LISTENs for the
// feed. Each public call is one transaction over the prepared statements (in
// a batch, one savepoint of the batch's transaction); the statements of a
// write go together in one libpq pipeline. A call that finds the
// connection broken closes both, reports the loss once and fails; ready()
// reconnects when the back-off allows.
#include "QopPgStore.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>

#include "QopPgSchema.h"
#include "detail/QopPgStatements.h"
#include "detail/QopPgWire.h"
#include "QopStoreConstants.h"
#include "QopStoreFile.h"

namespace qbxop {

namespace {

// The largest connection-string file read: a string is a few hundred bytes.
constexpr std::size_t kConninfoFileMaxBytes = 64 * 1024;

void quietNotices(void*, const char*) {}

}  // namespace

QopPgStore::QopPgStore(const std::string& conninfo, const Options& options)
    : mConninfo(conninfo), mOptions(options), mNotifyFd(qopQuietFd()) {}

QopPgStore::~QopPgStore() {
    // An open batch was never acknowledged: closing rolls it back.
    closeConnections();
    qopCloseFd(mNotifyFd);
}

QopPgStore::Ptr QopPgStore::open(const std::string& conninfo, bool create, std::string& errorText) {
    return open(conninfo, create, Options(), errorText);
}

QopPgStore::Ptr QopPgStore::open(const std::string& conninfo, bool create, const Options& options,
                                 std::string& errorText) {
    // The library's own message may quote the string: never shown.
    char* parseError = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(conninfo.c_str(), &parseError);
    PQfreemem(parseError);
    if (!parsed) {
        errorText = "the store's connection string cannot be read";
        return {};
    }
    Ptr store(new QopPgStore(conninfo, options));
    for (PQconninfoOption* o = parsed; o->keyword; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val) store->mPassword = o->val;
    PQconninfoFree(parsed);
    std::string why;
    if (!store->connect(create, why)) {
        errorText = "cannot use the store " + redact(conninfo) + ": " + why;
        return {};
    }
    return store;
}

bool QopPgStore::conninfoFromFile(const std::string& path, std::string& conninfo, std::string& errorText) {
    std::string text;
    if (!qopReadPrivateFile(path, kConninfoFileMaxBytes, text, errorText)) return false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = qopPgTrimmed(text.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        conninfo = line;
        return true;
    }
    errorText = "'" + path + "' holds no connection string";
    return false;
}

std::string QopPgStore::redact(const std::string& conninfo) {
    char* parseError = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(conninfo.c_str(), &parseError);
    PQfreemem(parseError);
    if (!parsed) return "(a connection string that cannot be read)";
    std::string out;
    for (PQconninfoOption* o = parsed; o->keyword; ++o) {
        if (!o->val || !*o->val) continue;
        out += out.empty() ? "" : " ";
        out += o->keyword;
        out += '=';
        if (std::strcmp(o->keyword, "password") == 0) {
            out += "***";
            continue;
        }
        std::string v;
        bool quote = false;
        for (char c : std::string(o->val)) {
            quote = quote || c == ' ' || c == '\'' || c == '\\';
            if (c == '\'' || c == '\\') v += '\\';
            v += c;
        }
        out += quote ? "'" + v + "'" : v;
    }
    PQconninfoFree(parsed);
    return out.empty() ? "(defaults)" : out;
}

std::string QopPgStore::scrub(const std::string& text) const {
    if (mPassword.empty()) return text;
    std::string out = text;
    for (std::size_t at = out.find(mPassword); at != std::string::npos; at = out.find(mPassword, at + 3))
        out.replace(at, mPassword.size(), "***");
    return out;
}

std::int64_t QopPgStore::nowMs() const {
    if (mOptions.nowMs) return mOptions.nowMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void QopPgStore::closeConnections() {
    if (mCommitting) {
        // Whether the server committed is unknown: the saves are not
        // acknowledged (a retry finds them stored).
        mCommitting = false;
        mCommitOutcome = false;
        mCommitError = "store connection lost: nothing of the batch was stored";
    }
    mPipe.reset();
    // The notification descriptor must stop pointing at the old socket
    // before it closes (the socket would stay open through it otherwise).
    const int quiet = qopQuietFd();
    if (mNotifyFd >= 0 && quiet >= 0) qopPointFd(mNotifyFd, quiet);
    qopCloseFd(quiet);
    if (mListen) PQfinish(mListen);
    if (mConn) PQfinish(mConn);
    mListen = mConn = nullptr;
    mUp = false;
}

bool QopPgStore::connect(bool create, std::string& errorText) {
    closeConnections();
    // Listed before dbname, so the operator's string overrides each of them:
    // a dead server is noticed in seconds, not at the system's TCP time-outs.
    const char* const keywords[] = {"connect_timeout", "keepalives_idle", "keepalives_interval", "keepalives_count",
                                    "tcp_user_timeout", "fallback_application_name", "dbname", nullptr};
    const char* const values[] = {"10", "10", "5", "3", "30000", "qubrix-operator", mConninfo.c_str(), nullptr};
    auto connectOne = [&](pg_conn*& c) {
        c = PQconnectdbParams(keywords, values, 1);
        if (c && PQstatus(c) == CONNECTION_OK) {
            PQsetNoticeProcessor(c, quietNotices, nullptr);
            return true;
        }
        errorText = c ? scrub(qopPgTrimmed(PQerrorMessage(c))) : "out of memory";
        return false;
    };
    // The node's push channel too, once it took pushes: a reconnect listens again.
    const std::string listen =
        std::string("LISTEN ") + kPgFeedChannel + (mPushNode.empty() ? "" : "; " + pushListenSql());
    const std::string session = qopPgSessionSql();
    bool ok = connectOne(mConn) && simple(session.c_str(), "set up the session") &&
              setUpSchema(create, errorText) && prepareAll(errorText) && connectOne(mListen);
    if (ok) {
        Result r(PQexec(mListen, listen.c_str()));
        ok = r.ok();
        if (!ok) errorText = scrub(r.message());
    }
    if (!ok) {
        if (errorText.empty()) errorText = mError;
        closeConnections();
        return false;
    }
    if (mNotifyFd >= 0) qopPointFd(mNotifyFd, PQsocket(mListen));
    mPushListening = !mPushNode.empty();
    mUp = true;
    mBackoffMs = 0;
    if (mReportedDown) {
        mReportedDown = false;
        if (mHook) mHook(true, "store connection restored");
    }
    return true;
}

bool QopPgStore::setUpSchema(bool create, std::string& errorText) {
    // Several nodes may start on a new database at once: the first makes or
    // upgrades the schema under the lock, the others then find it done.
    const std::string lock = qopPgSchemaLockSql();
    auto query = [&](const std::string& sql) {
        Result r(PQexec(mConn, sql.c_str()));
        if (!r.ok()) errorText = scrub(r.message());
        return r;
    };
    if (!query("BEGIN").ok() || !query(lock).ok()) return false;
    std::int64_t version = 0;
    bool exists = false;
    {
        Result r(PQexecParams(mConn, "SELECT to_regclass('qop_meta') IS NOT NULL", 0, nullptr, nullptr, nullptr,
                              nullptr, 1));
        exists = r.ok() && r.i64(0, 0) != 0 && !r.bad();
        if (!r.ok()) errorText = scrub(r.message());
        if (!r.ok()) return false;
    }
    if (exists) {
        Result r(PQexecParams(mConn, "SELECT version FROM qop_meta", 0, nullptr, nullptr, nullptr, nullptr, 1));
        if (!r.ok() || r.rows() != 1) {
            errorText = r.ok() ? "the store's version row is missing" : scrub(r.message());
            return false;
        }
        version = r.i64(0, 0);
    }
    if (!exists && !create) {
        errorText = "not a qubrix-operator database (run init first)";
        query("ROLLBACK");
        return false;
    }
    if (version > kPgSchemaVersion || (exists && version < 1)) {
        errorText = "the database has schema version " + std::to_string(version) + ", not " +
                    std::to_string(kPgSchemaVersion);
        query("ROLLBACK");
        return false;
    }
    if (!exists && !query(kPgMetaSchema).ok()) return false;
    // Each step brings one version to the next; all of them or none.
    for (std::int64_t v = version; v < kPgSchemaVersion; ++v) {
        if (!query(kPgSchemaSteps[v]).ok()) {
            errorText = "cannot bring the schema to version " + std::to_string(v + 1) + ": " + errorText;
            query("ROLLBACK");
            return false;
        }
    }
    if (version != kPgSchemaVersion &&
        !query("UPDATE qop_meta SET version = " + std::to_string(kPgSchemaVersion)).ok())
        return false;
    return query("COMMIT").ok();
}

bool QopPgStore::prepareAll(std::string& errorText) {
    for (const QopPgStatement& s : qopPgStatements()) {
        if (s.fresh) continue;  // sent with its text each time
        Result r(PQprepare(mConn, s.name, s.sql.c_str(), 0, nullptr));
        if (!r.ok()) {
            errorText = std::string("cannot prepare ") + s.name + ": " + scrub(r.message());
            return false;
        }
    }
    return true;
}

void QopPgStore::lost(const std::string& why) {
    closeConnections();
    if (mInBatch) mBatchBroken = true;
    // The first retry at once: the server may be back already.
    mBackoffMs = 0;
    mNextTryMs = nowMs();
    mError = "store connection lost: " + why;
    if (!mReportedDown) {
        mReportedDown = true;
        if (mHook) mHook(false, mError);
    }
}

bool QopPgStore::ready() {
    if (mInBatch && mBatchBroken) {
        mError = "store connection lost: the open batch is gone";
        return false;
    }
    if (mUp) return true;
    const std::int64_t now = nowMs();
    if (now < mNextTryMs) {
        mError = "store connection lost: next try in " + std::to_string(mNextTryMs - now) + " ms";
        return false;
    }
    std::string why;
    if (connect(false, why)) return true;
    mBackoffMs = mBackoffMs == 0 ? mOptions.backoffFirstMs : std::min(mBackoffMs * 2, mOptions.backoffMaxMs);
    mNextTryMs = now + mBackoffMs;
    mError = "store connection lost: " + why;
    if (!mReportedDown) {  // never up since open() (cannot happen) or lost before a hook was set
        mReportedDown = true;
        if (mHook) mHook(false, mError);
    }
    return false;
}

void QopPgStore::poll() {
    if (mCommitting) {
        if (readPipe(false)) {
            mCommitting = false;
            mCommitOutcome = endCommit();
        }
        return;
    }
    if (mUp) {
        // An idle connection learns of its end only by reading: the main
        // connection has nothing to read but the server's farewell.
        if (!mInBatch && !PQconsumeInput(mConn)) lost(scrub(qopPgTrimmed(PQerrorMessage(mConn))));
        return;
    }
    if (!(mInBatch && mBatchBroken)) ready();
}

int QopPgStore::backendPid() const { return mConn ? PQbackendPID(mConn) : 0; }

void QopPgStore::drainNotifications() {
    if (!mListen) return;
    if (!PQconsumeInput(mListen)) {
        lost(scrub(qopPgTrimmed(PQerrorMessage(mListen))));
        return;
    }
    while (PGnotify* n = PQnotifies(mListen)) PQfreemem(n);
}

QopPgResult QopPgStore::exec(const char* name, const std::vector<Param>& params) {
    settleCommit();
    if (!mConn || !flushOwed()) return Result();
    ++mRoundTrips;
    Result r = qopPgExec(mConn, name, params, qopPgTextOf);
    if (!r.ok() && PQstatus(mConn) == CONNECTION_BAD) lost(scrub(r.message()));
    return r;
}

bool QopPgStore::fail(const std::string& what, const Result* r) {
    if (!mUp) return false;  // the loss's text stays
    mError = what + ": " + scrub(r ? r->message() : qopPgTrimmed(PQerrorMessage(mConn)));
    return false;
}

bool QopPgStore::run(const char* name, const std::vector<Param>& params, const char* what) {
    Result r = exec(name, params);
    return r.ok() || fail(what, &r);
}

bool QopPgStore::simple(const char* sql, const char* what) {
    settleCommit();
    if (!mConn || !flushOwed()) return false;
    ++mRoundTrips;
    Result r(PQexec(mConn, sql));
    if (r.ok()) return true;
    if (PQstatus(mConn) == CONNECTION_BAD) {
        lost(scrub(r.message()));
        return false;
    }
    return fail(what, &r);
}

bool QopPgStore::readRows(Result& r, std::vector<QopRow>& rows) {
    if (!r.ok()) return fail("read", &r);
    return qopPgReadRows(r, rows, mError);
}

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

bool QopPgStore::pipeline(const std::vector<Call>& calls, const char* what, std::vector<Result>* results,
                          std::vector<std::int64_t>* ids, bool reads) {
    settleCommit();
    if (!sendPipe(calls, what, reads)) return false;
    readPipe(true);
    // Nothing tells a deferred change's caller: its batch fails.
    if (mDeferredError.empty()) mDeferredError = scrub(mPipe->deferredError);
    mTxIds.insert(mTxIds.end(), mPipe->txIds.begin(), mPipe->txIds.end());
    const bool ok = endPipe(results, ids);
    mPipe.reset();
    return ok;
}

bool QopPgStore::sendPipe(const std::vector<Call>& calls, const char* what, bool reads) {
    if (!mConn) return false;
    if (!QopPgPipe::enter(mConn)) return fail(what);
    ++mRoundTrips;
    // A batch's BEGIN and its deferred changes travel with the next
    // statements, before them. Reads before the batch has anything to write
    // do not start it: the feed may still be read until it does.
    std::vector<Call> all;
    const bool holdBegin = reads && mDeferred.empty() && mDeferredRows.empty();
    if (mInBatch && mBeginOwed && !holdBegin) {
        all.push_back({"begin", false, {}});
        mBeginOwed = false;
    }
    if (mInBatch) {
        all.insert(all.end(), std::make_move_iterator(mDeferred.begin()), std::make_move_iterator(mDeferred.end()));
        qopPgInsertCall(mDeferredRows, all);
    }
    mDeferred.clear();
    mDeferredRows.clear();
    mPipe = std::make_unique<QopPgPipe>();
    mPipe->what = what;
    mPipe->owed = all.size();
    all.insert(all.end(), calls.begin(), calls.end());
    // Only the answers are read later.
    mPipe->send(mConn, all, qopPgTextOf);
    return true;
}

bool QopPgStore::readPipe(bool wait) { return mPipe->read(mConn, wait); }

bool QopPgStore::endPipe(std::vector<Result>* results, std::vector<std::int64_t>* ids) {
    QopPgPipe& p = *mPipe;
    if (!mConn) return false;  // lost already
    if (!p.leave(mConn)) {
        lost(scrub(p.firstError.empty() ? qopPgTrimmed(PQerrorMessage(mConn)) : p.firstError));
        return false;
    }
    if (!p.ok) mError = std::string(p.what) + ": " + scrub(p.firstError);
    if (results)
        for (Result& r : p.results) results->push_back(std::move(r));
    if (ids) ids->insert(ids->end(), p.ids.begin(), p.ids.end());
    return p.ok;
}

bool QopPgStore::flushOwed() {
    // Not while connecting: the session is set up and its statements
    // prepared before a batch may send anything.
    // A batch's BEGIN alone waits for the batch's own statements: a read
    // before them runs outside the batch, which has written nothing yet.
    if (!(mUp && mInBatch && (!mDeferred.empty() || !mDeferredRows.empty()))) return true;
    return pipeline({}, "write");
}

bool QopPgStore::commitTx() {
    std::vector<std::int64_t> ids;
    ids.swap(mTxIds);
    const bool fed = mTxFed;
    mTxFed = false;
    // Rows saved with a node take no feed row, nor the feed's lock.
    if (ids.empty() || !fed) return simple("COMMIT", "commit");
    // The feed's stamp, sent with the commit in one round trip: the rows
    // this transaction inserted get the next commit sequence numbers while
    // the feed lock is held, and the lock is released only once the commit
    // is visible.
    const std::vector<Call> calls{{"feed_lock", false, {}},
                                  {"feed_stamp", false, {Param::ids(ids)}},
                                  {"feed_notify", false, {}},
                                  {"commit", false, {}}};
    if (pipeline(calls, "commit")) return true;
    // A commit that failed before COMMIT ran leaves the transaction open.
    const std::string keep = mError;
    rollbackTx();
    mError = keep;
    return false;
}

void QopPgStore::rollbackTx() {
    mTxIds.clear();
    mTxFed = false;
    mDeferred.clear();
    mDeferredRows.clear();
    mBeginOwed = false;
    if (mConn && mUp) PQclear(PQexec(mConn, "ROLLBACK"));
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

template <class Body>
bool QopPgStore::transaction(const char* what, Body body) {
    if (mInBatch) {
        mError = std::string("no ") + what + " inside a batch";
        return false;
    }
    if (!ready() || !simple("BEGIN", "begin")) return false;
    if (!body()) {
        const std::string keep = mError;
        rollbackTx();
        mError = keep;
        return false;
    }
    return commitTx();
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

bool QopPgStore::loadLeases(std::vector<QopLease>& leases) {
    if (!ready()) return false;
    Result r = exec("load_leases", {});
    if (!r.ok() || r.cols() != kPgLeaseColumnCount) return fail("read leases", &r);
    std::vector<QopLease> got;
    for (int i = 0; i < r.rows(); ++i) got.push_back(qopPgLeaseAt(r, i));
    if (r.bad()) return fail("read leases");
    leases.insert(leases.end(), got.begin(), got.end());
    return true;
}

bool QopPgStore::readLease(const char* name, const Param& p, std::optional<QopLease>& out) {
    Result r = exec(name, {p});
    if (!r.ok() || r.cols() != kPgLeaseColumnCount) return fail("read lease", &r);
    if (r.rows() == 0) return true;
    const QopLease l = qopPgLeaseAt(r, 0);
    if (r.bad()) return fail("read lease");
    out = l;
    return true;
}

bool QopPgStore::writeLease(const QopLease& lease, const char* what) {
    // The address's and the HIT's rows are replaced together.
    const Param hit = lease.hit.empty() ? Param::nullBytes() : Param::bytes(lease.hit);
    const Param decliner = lease.decliner.empty() ? Param::nullBytes() : Param::bytes(lease.decliner);
    return run("lease_delete", {Param::i64(lease.addr), hit}, what) &&
           run("lease_insert",
               {Param::i64(lease.addr), hit, Param::i64(lease.state), Param::i64(lease.expiryUs), decliner}, what);
}

bool QopPgStore::putLease(const QopLease& lease) {
    return transaction("lease change", [&] {
        // Lease writes of all nodes take one lock, never interleaved with another's.
        return run("lease_lock", {}, "write lease") && writeLease(lease, "write lease");
    });
}

bool QopPgStore::claimLease(const QopLease& lease, const std::optional<QopLease>& expected,
                            const std::optional<QopLease>& hitExpected, bool& conflict) {
    conflict = false;
    return transaction("lease change", [&] {
        std::optional<QopLease> atAddr, ofHit;
        if (!run("lease_lock", {}, "claim lease") || !readLease("lease_of_addr", Param::i64(lease.addr), atAddr))
            return false;
        if (!lease.hit.empty()) {
            if (!readLease("lease_of_hit", Param::bytes(lease.hit), ofHit)) return false;
        }
        if (!qopClaimHolds(lease, atAddr, ofHit, expected, hitExpected)) {
            conflict = true;
            mError = "lease of the address changed since it was read";
            return false;
        }
        return writeLease(lease, "claim lease");
    });
}

bool QopPgStore::putNode(const QopNodeEntry& n) {
    return transaction("node change", [&] {
        return run("put_node",
                   {Param::bytes(n.hit), Param::bytes(n.address), Param::i64(n.udpPort), Param::i64(n.tcpPort),
                    Param::i64(n.vip), Param::i64(n.seenUs), Param::i64(n.handled)},
                   "write node");
    });
}

bool QopPgStore::loadNodes(std::vector<QopNodeEntry>& nodes) {
    if (!ready()) return false;
    Result r = exec("load_nodes", {});
    if (!r.ok() || r.cols() != kPgNodeColumnCount) return fail("read nodes", &r);
    std::vector<QopNodeEntry> got;
    for (int i = 0; i < r.rows(); ++i) got.push_back(qopPgNodeAt(r, i));
    if (r.bad()) return fail("read nodes");
    nodes.insert(nodes.end(), got.begin(), got.end());
    return true;
}

bool QopPgStore::removeNode(const std::string& hit) {
    return transaction("node change", [&] {
        // A node that is gone holds no machines either.
        return run("remove_node", {Param::bytes(hit)}, "remove node") &&
               run("clear_links", {Param::bytes(hit)}, "remove node");
    });
}

bool QopPgStore::putAccountRecord(const std::string& account, const std::string& email, const std::string& key) {
    return transaction("account record", [&] {
        return run("put_account", {Param::bytes(account), Param::bytes(email), Param::bytes(key)},
                   "write account record");
    });
}

bool QopPgStore::loadAccountRecord(const std::string& account, std::string& email, std::string& key, bool& found) {
    found = false;
    if (mInBatch) {
        mError = "no account record read inside a batch";
        return false;
    }
    if (!ready()) return false;
    Result r = exec("load_account", {Param::bytes(account)});
    if (!r.ok() || r.cols() != 2) return fail("read account record", &r);
    if (r.rows() == 0) return true;
    email = r.bytes(0, 0);
    key = r.bytes(0, 1);
    if (r.bad()) return fail("read account record");
    found = true;
    return true;
}

bool QopPgStore::issueResetToken(const std::string& account, const std::string& digest, std::int64_t nowUs,
                                 std::int64_t expiresUs, std::int64_t gapUs, bool& issued) {
    issued = false;
    return transaction("reset token", [&] {
        if (!run("drop_tokens", {Param::i64(nowUs)}, "write reset token")) return false;
        Result r = exec("issue_token", {Param::bytes(account), Param::bytes(digest), Param::i64(nowUs),
                                        Param::i64(expiresUs), Param::i64(gapUs)});
        if (!r.ok()) return fail("write reset token", &r);
        issued = r.rows() == 1;
        return true;
    });
}

bool QopPgStore::redeemResetToken(const std::string& account, const std::string& digest, std::int64_t nowUs,
                                  bool& redeemed) {
    redeemed = false;
    return transaction("reset token", [&] {
        Result r = exec("redeem_token", {Param::bytes(account), Param::bytes(digest), Param::i64(nowUs)});
        if (!r.ok()) return fail("use reset token", &r);
        redeemed = r.rows() == 1;
        return true;
    });
}

bool QopPgStore::admitCreate(const std::string& client, std::int64_t nowUs, std::int64_t windowUs, int perWindow,
                             int maxClients, bool& admitted) {
    admitted = false;
    return transaction("create window", [&] {
        if (!run("drop_windows", {Param::i64(nowUs), Param::i64(windowUs)}, "write create window")) return false;
        Result r = exec("admit_create", {Param::bytes(client), Param::i64(nowUs), Param::i64(perWindow),
                                         Param::i64(maxClients)});
        if (!r.ok()) return fail("write create window", &r);
        admitted = r.rows() == 1;
        return true;
    });
}

bool QopPgStore::putLinks(const std::string& nodeHit, const std::vector<std::string>& machineHits) {
    if (mInBatch) {
        mError = "no link change inside a batch";
        return false;
    }
    if (!ready()) return false;
    // A node's whole set in one round trip, however many machines it holds.
    std::vector<Call> calls{{"begin", false, {}}, {"clear_links", false, {Param::bytes(nodeHit)}}};
    for (const std::string& m : machineHits) calls.push_back({"add_link", false, {Param::bytes(m), Param::bytes(nodeHit)}});
    calls.push_back({"commit", false, {}});
    if (pipeline(calls, "write links")) return true;
    const std::string keep = mError;
    rollbackTx();
    mError = keep;
    return false;
}

bool QopPgStore::loadLinks(const std::string& machineHit, std::vector<std::string>& nodeHits) {
    if (!ready()) return false;
    Result r = exec("load_links", {Param::bytes(machineHit)});
    if (!r.ok() || r.cols() != 1) return fail("read links", &r);
    for (int i = 0; i < r.rows(); ++i) nodeHits.push_back(r.bytes(i, 0));
    return !r.bad() || fail("read links");
}

bool QopPgStore::rowsCommittedAfter(std::int64_t& cursor, std::size_t limit, std::vector<QopRow>& rows) {
    if (batchStarted()) {
        mError = "no feed read inside a batch";
        return false;
    }
    if (!ready()) return false;
    const auto most = static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max()));
    Result r = exec("feed", {Param::i64(cursor), Param::i64(most)});
    const std::size_t before = rows.size();
    if (!readRows(r, rows)) return false;
    if (rows.size() > before) cursor = r.i64(r.rows() - 1, kPgRowColumnCount - 1);
    return true;
}

bool QopPgStore::rowsOfNode(const std::string& node, std::int64_t after, std::size_t limit,
                            std::vector<QopRow>& rows) {
    if (batchStarted()) {
        mError = "no read of a node's rows inside a batch";
        return false;
    }
    if (!ready()) return false;
    const auto most = static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max()));
    Result r = exec("rows_of_node", {Param::bytes(node), Param::i64(after), Param::i64(most)});
    const std::size_t before = rows.size();
    if (!readRows(r, rows)) return false;
    for (std::size_t i = before; i < rows.size(); ++i) rows[i].node = node;
    return true;
}

bool QopPgStore::markHandled(const std::string& node, std::int64_t upTo) {
    return transaction("handled mark", [&] {
        return run("mark_handled", {Param::bytes(node), Param::i64(upTo)}, "write handled mark");
    });
}

bool QopPgStore::putPushes(const std::vector<QopPushRow>& pushes) {
    if (batchStarted()) {
        mError = "no pushes handed on inside a batch";
        return false;
    }
    if (pushes.empty()) return true;
    if (!ready()) return false;
    std::vector<std::string> nodes, targets, fps;
    std::vector<std::int64_t> types, unlinked;
    for (const QopPushRow& p : pushes) {
        nodes.push_back(p.node);
        targets.push_back(p.target);
        types.push_back(p.packetType);
        fps.push_back(p.fingerprint);
        unlinked.push_back(p.unlinked ? 1 : 0);
    }
    // A transaction of its own, before the batch's BEGIN: reads, as the
    // pipeline counts them, so the unstarted batch stays so. Not flushed at
    // its commit: the node's handled mark, written later and flushed, takes
    // these with it, and a crash before that leaves the rows to be worked
    // out again.
    const std::vector<Call> calls{{"begin", false, {}},
                                  {"commit_lazily", false, {}},
                                  {"put_pushes", false, {Param::byteas(nodes), Param::byteas(targets),
                                                         Param::ids(types), Param::byteas(fps), Param::ids(unlinked)}},
                                  {"push_notify", false, {Param::byteas(nodes)}},
                                  {"commit", false, {}}};
    if (pipeline(calls, "hand on pushes", nullptr, nullptr, true)) return true;
    const std::string keep = mError;
    if (mUp) PQclear(PQexec(mConn, "ROLLBACK"));
    mError = keep;
    return false;
}

bool QopPgStore::takePushes(const std::string& node, std::size_t limit, std::vector<TakenPush>& pushes,
                            std::size_t& taken) {
    taken = 0;
    if (batchStarted()) {
        mError = "no pushes taken inside a batch";
        return false;
    }
    if (!ready()) return false;
    if (!listenForPushes(node)) return false;
    const auto most = static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max()));
    Result r = exec("take_pushes", {Param::bytes(node), Param::i64(most)});
    if (!r.ok() || r.cols() != kPgPushColumnCount) return fail("take pushes", &r);
    std::vector<TakenPush> got;
    for (int i = 0; i < r.rows(); ++i) {
        TakenPush p;
        p.row = qopPgRowAt(r, i);
        p.target = r.bytes(i, 13);
        p.packetType = static_cast<std::uint8_t>(r.i64(i, 14));
        p.unlinked = r.i64(i, 15) != 0;
        if (!p.row.fingerprint.empty()) got.push_back(std::move(p));
    }
    if (r.bad()) return fail("take pushes: a value of unexpected size");
    taken = static_cast<std::size_t>(r.rows());
    pushes.insert(pushes.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
    return true;
}

bool QopPgStore::listenForPushes(const std::string& node) {
    if (mPushNode == node && mPushListening) return true;
    mPushNode = node;
    mPushListening = false;
    if (!mListen) return true;  // listened to at the next connection
    Result r(PQexec(mListen, pushListenSql().c_str()));
    if (!r.ok()) return fail("listen for pushes", &r);
    mPushListening = true;
    return true;
}

std::string QopPgStore::pushListenSql() const {
    static const char* const kHex = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : mPushNode) {
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }
    return "LISTEN \"" + std::string(kPgPushChannelPrefix) + hex + "\"";
}

std::int64_t QopPgStore::feedCursorNow() {
    if (batchStarted()) {
        mError = "no feed cursor inside a batch";
        return -1;
    }
    if (!ready()) return -1;
    Result r = exec("feed_now", {});
    if (!r.ok() || r.rows() != 1) return fail("read feed cursor", &r), -1;
    const std::int64_t v = r.i64(0, 0);
    return r.bad() ? -1 : v;
}

}  // namespace qbxop
