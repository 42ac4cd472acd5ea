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
// reconnects when the back-off allows. This file holds the connection and the
// transactions; the calls of each concern are in QopPgStore<Concern>.cpp.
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
#include "detail/QopPgTransaction.h"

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

}  // namespace qbxop
