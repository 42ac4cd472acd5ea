#pragma once
// The shared store: the same rows and rules as QopSqliteStore on a PostgreSQL
// 15 database that several operator nodes write at once, through libpq.
//
// - Every session sets synchronous_commit = on: a call that returned true
//   (or commitBatch) is committed and flushed before a node acknowledges.
// - Prepared statements only; keys, HITs and datums travel as binary bytea
//   parameters, never as SQL text.
// - A lost connection fails every call with "store connection lost: ..."
//   (never stale data, never a false success; an open batch fails whole);
//   the store reconnects when a call or poll() finds the back-off over
//   (at once, then 0.5 s doubling up to 10 s), prepares its statements
//   again and tells the state hook once per change.
// - The change feed orders rows by a commit sequence given just before
//   COMMIT under a transaction advisory lock (see README.md); committing
//   transactions also NOTIFY "qop_feed", which a second connection LISTENs
//   to behind notifyFd().
// Not thread-safe: one owner thread, like the embedded store.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QopStore.h"

struct pg_conn;

namespace qbxop {

// The libpq binding and the statements' calls (detail/QopPgWire.h).
struct QopPgParam;
class QopPgResult;
struct QopPgCall;
struct QopPgPipe;

class QopPgStore : public QopStore {
public:
    using Ptr = std::shared_ptr<QopPgStore>;

    struct Options {
        // Reconnect back-off: the first retry at once, then this, doubling.
        std::int64_t backoffFirstMs = 500;
        std::int64_t backoffMaxMs = 10000;
        // Milliseconds of a steady clock; tests step it. Empty: std::chrono.
        std::function<std::int64_t()> nowMs;
    };

    // conninfo: a libpq key=value string or a postgresql:// URI. create:
    // make the schema when the database has none (several nodes may do so
    // at once); otherwise it must hold this store's schema, and an older
    // version is brought up to date. Empty (with errorText, the password
    // masked) when the server cannot be reached or the database is not ours.
    static Ptr open(const std::string& conninfo, bool create, std::string& errorText);
    static Ptr open(const std::string& conninfo, bool create, const Options& options, std::string& errorText);
    // The connection string kept in a file that only its owner may read or
    // write (a file with any group or other permission is refused): the
    // first line that is neither empty nor a # comment.
    static bool conninfoFromFile(const std::string& path, std::string& conninfo, std::string& errorText);
    // conninfo fit for a message: parsed, with the password left out (the
    // whole string replaced when it cannot be parsed).
    static std::string redact(const std::string& conninfo);

    ~QopPgStore() override;
    QopPgStore(const QopPgStore&) = delete;
    QopPgStore& operator=(const QopPgStore&) = delete;

    // QopStoreLink
    const std::string& lastError() const override { return mError; }
    bool shared() const override { return true; }
    // QopDatumStore
    bool loadKey(const std::string& key, std::vector<QopRow>& rows) override;
    bool findFingerprints(const std::set<std::string>& fingerprints, std::vector<QopRow>& rows) override;
    bool counts(const std::string& putter, const std::string& key, QopCounts& out) override;
    bool apply(const QopChange& change) override;
    bool applyAll(const std::vector<QopChange>& changes) override;
    bool beginBatch() override;
    bool applyDeferred(const QopChange& change) override;
    bool commitBatch() override;
    bool inBatch() const override { return mInBatch; }
    bool batchStarted() const override;
    std::optional<bool> startCommit() override;
    std::optional<bool> commitOutcome(bool wait) override;
    int commitFd() const override;
    std::int64_t sweep(std::int64_t nowUs) override;
    std::int64_t rowCount() override;
    bool countPrefix(const std::string& prefix, std::int64_t& keys, std::int64_t& rows) override;
    bool keysWithPrefixes(const std::vector<std::string>& prefixes, std::set<std::string>& keys) override;
    bool loadKeyForSave(const std::string& key, std::vector<QopRow>& rows) override;
    bool loadForSave(const std::string& key, const std::string& putter, std::vector<QopRow>& rows,
                     QopCounts& out) override;
    bool loadKeys(const std::vector<std::string>& keys, std::vector<std::vector<QopRow>>& rows) override;
    bool loadForSaves(const std::vector<SaveRead>& reads, std::vector<SaveFound>& found) override;
    bool keyBusy() const override { return mKeyBusy; }
    // QopLeaseStore
    using QopStore::claimLease;
    bool loadLeases(std::vector<QopLease>& leases) override;
    bool putLease(const QopLease& lease) override;
    bool claimLease(const QopLease& lease, const std::optional<QopLease>& expected,
                    const std::optional<QopLease>& hitExpected, bool& conflict) override;
    // QopNodeStore
    bool putNode(const QopNodeEntry& node) override;
    bool loadNodes(std::vector<QopNodeEntry>& nodes) override;
    bool removeNode(const std::string& hit) override;
    bool putLinks(const std::string& nodeHit, const std::vector<std::string>& machineHits) override;
    bool loadLinks(const std::string& machineHit, std::vector<std::string>& nodeHits) override;
    // QopFeedStore
    bool rowsCommittedAfter(std::int64_t& cursor, std::size_t limit, std::vector<QopRow>& rows) override;
    std::int64_t feedCursorNow() override;
    bool rowsOfNode(const std::string& node, std::int64_t after, std::size_t limit,
                    std::vector<QopRow>& rows) override;
    bool markHandled(const std::string& node, std::int64_t upTo) override;
    bool readPushes(const std::string& node, std::size_t limit, std::vector<TakenPush>& pushes,
                    std::vector<std::int64_t>& ids) override;
    bool movePushes(const QopPushMove& move) override;
    bool loadOwed(const std::string& node, std::size_t limit, std::vector<TakenPush>& pushes) override;
    int notifyFd() override { return mNotifyFd; }
    void drainNotifications() override;
    // QopAccountStore
    bool putAccountRecord(const std::string& account, const std::string& email, const std::string& key) override;
    bool loadAccountRecord(const std::string& account, std::string& email, std::string& key, bool& found) override;
    bool issueResetToken(const std::string& account, const std::string& digest, std::int64_t nowUs,
                         std::int64_t expiresUs, std::int64_t gapUs, bool& issued) override;
    bool redeemResetToken(const std::string& account, const std::string& digest, std::int64_t nowUs,
                          bool& redeemed) override;
    bool admitCreate(const std::string& client, std::int64_t nowUs, std::int64_t windowUs, int perWindow,
                     int maxClients, bool& admitted) override;

    void setStateHook(QopStateHook hook) override { mHook = std::move(hook); }
    bool connected() const override { return mUp; }
    void poll() override;
    // The server's process id of the main connection (0 when down): tests
    // end it to take the connection away.
    int backendPid() const;
    // Requests sent on the main connection and waited for (a pipeline
    // counts once): what a batch costs in round trips.
    std::uint64_t roundTrips() const { return mRoundTrips; }

private:
    using Param = QopPgParam;
    using Result = QopPgResult;
    using Call = QopPgCall;
    QopPgStore(const std::string& conninfo, const Options& options);

    bool connect(bool create, std::string& errorText);
    bool setUpSchema(bool create, std::string& errorText);
    bool prepareAll(std::string& errorText);
    void lost(const std::string& why);
    void closeConnections();
    bool ready();
    std::int64_t nowMs() const;
    std::string scrub(const std::string& text) const;

    Result exec(const char* name, const std::vector<Param>& params);
    bool run(const char* name, const std::vector<Param>& params, const char* what);
    bool simple(const char* sql, const char* what);
    bool fail(const std::string& what, const Result* r = nullptr);
    bool readRows(Result& r, std::vector<QopRow>& rows);
    // The rows of a statement over several keys, each key's in id order.
    bool readRowsByKey(Result& r, std::map<std::string, std::vector<QopRow>>& byKey);
    // Statements sent together and answered in one round trip. results: every call's result, in order; ids: the ids the inserts
    // returned. A batch's BEGIN still owed goes first, unless the calls only
    // read (reads) and the batch has nothing to write yet: such reads run
    // outside it, as exec's do, and leave it unstarted.
    bool pipeline(const std::vector<Call>& calls, const char* what, std::vector<Result>* results = nullptr,
                  std::vector<std::int64_t>* ids = nullptr, bool reads = false);
    // The pipeline's three steps, so that a commit can be sent and its
    // answers read later: sendPipe (false: nothing was sent), readPipe
    // (false while answers are due and wait is false), endPipe (the
    // outcome; a broken connection is lost there).
    bool sendPipe(const std::vector<Call>& calls, const char* what, bool reads = false);
    bool readPipe(bool wait);
    bool endPipe(std::vector<Result>* results, std::vector<std::int64_t>* ids);
    // The batch's last writes, feed stamp and COMMIT sent: nullopt, or the
    // outcome when none was needed or the batch had failed already.
    std::optional<bool> sendCommit();
    // What came of the commit sent (its answers read): mCommitError on failure.
    bool endCommit();
    // Reads the commit in flight to its end, keeping its outcome.
    void settleCommit();
    // The key's (and, with a putter, the new creator's) lock, its rows and
    // the counts, in one round trip.
    bool lockAndLoad(const std::string& key, const std::string* putter, std::vector<QopRow>& rows, QopCounts* out);
    // Adds the creator guard (held shared to the batch's end) unless the
    // batch holds it: true when added.
    bool guardCreators(std::vector<Call>& calls) const;
    // A batch opens with its first statement: its BEGIN is sent then, and
    // deferred changes go with the next statements. Sends what is owed now.
    bool flushOwed();
    bool commitTx();
    void rollbackTx();
    template <class Body>
    bool transaction(const char* what, Body body);
    bool readLease(const char* name, const Param& p, std::optional<QopLease>& out);
    // The listening connection also hears node's pushes (LISTEN on its channel).
    bool listenForPushes(const std::string& node);
    std::string pushListenSql() const;
    // The lease's row written over its address's and its HIT's, inside a transaction.
    bool writeLease(const QopLease& lease, const char* what);

    std::string mConninfo;
    std::string mPassword;  // to scrub from any server or library text
    Options mOptions;
    pg_conn* mConn = nullptr;
    pg_conn* mListen = nullptr;
    int mNotifyFd = -1;
    bool mUp = false;
    bool mReportedDown = false;
    std::int64_t mNextTryMs = 0;
    std::int64_t mBackoffMs = 0;
    std::string mError;
    QopStateHook mHook;
    bool mInBatch = false;
    bool mBatchBroken = false;
    bool mBeginOwed = false;  // the open batch has sent nothing yet
    std::vector<Call> mDeferred;  // changes of the batch not yet sent
    std::uint64_t mRoundTrips = 0;
    std::vector<QopRow> mDeferredRows;  // rows of the batch not yet sent, after mDeferred
    std::string mDeferredError;   // a deferred change failed: the batch with it
    std::set<std::int64_t> mBatchKeyLocks;  // the key locks the open batch holds
    bool mKeyBusy = false;
    bool mBatchGuarded = false;  // the open batch holds (or owes) its creator guard
    std::vector<std::int64_t> mTxIds;  // rows the open transaction inserted: stamped for the feed at commit
    bool mTxFed = false;               // a row of the change feed among them (not saved with a node)
    std::string mPushNode;             // the node whose pushes this store takes (listened to)
    bool mPushListening = false;
    std::unique_ptr<QopPgPipe> mPipe;       // the pipeline whose answers are read
    bool mCommitting = false;          // a commit is in flight (mPipe is its)
    std::optional<bool> mCommitOutcome;  // of the last commit in flight, not yet taken
    std::string mCommitError;
};

}  // namespace qbxop
