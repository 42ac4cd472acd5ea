#pragma once
// The embedded store: one SQLite database file in WAL mode with synchronous
// FULL, so a committed save is on disk before apply() returns and survives
// kill -9 (and a power cut) of the node. Not thread-safe: one owner thread.
// Writers are serialised by the file's lock, so row ids are commit order:
// the change feed reads rows by id, and ids are never reused (a counter in
// meta, since SQLite hands out the largest removed id again).
#include <memory>
#include <string>

#include "QopStore.h"

struct sqlite3;

namespace qbxop {

class QopSqliteStore : public QopStore {
public:
    using Ptr = std::shared_ptr<QopSqliteStore>;

    // create: make the file and the schema when missing; otherwise the file
    // must exist and hold this store's schema (an older version of it is
    // brought up to date). Empty (with errorText) when
    // the path cannot be opened or is not such a database.
    static Ptr open(const std::string& path, bool create, std::string& errorText);
    ~QopSqliteStore() override;
    QopSqliteStore(const QopSqliteStore&) = delete;
    QopSqliteStore& operator=(const QopSqliteStore&) = delete;

    // QopStoreLink
    const std::string& lastError() const override { return mError; }
    bool shared() const override { return false; }
    // QopDatumStore
    bool loadKey(const std::string& key, std::vector<QopRow>& rows) override;
    bool findFingerprints(const std::set<std::string>& fingerprints, std::vector<QopRow>& rows) override;
    bool counts(const std::string& putter, const std::string& key, QopCounts& out) override;
    bool apply(const QopChange& change) override;
    bool applyAll(const std::vector<QopChange>& changes) override;
    bool beginBatch() override;
    bool commitBatch() override;
    bool inBatch() const override { return mInBatch; }
    std::int64_t sweep(std::int64_t nowUs) override;
    std::int64_t rowCount() override;
    bool countPrefix(const std::string& prefix, std::int64_t& keys, std::int64_t& rows) override;
    bool keysWithPrefixes(const std::vector<std::string>& prefixes, std::set<std::string>& keys) override;
    bool loadKeyForSave(const std::string& key, std::vector<QopRow>& rows) override { return loadKey(key, rows); }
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
    int notifyFd() override { return -1; }
    void drainNotifications() override {}
    // QopAccountStore
    bool putAccountRecord(const std::string& account, const std::string& email, const std::string& key) override;
    bool loadAccountRecord(const std::string& account, std::string& email, std::string& key, bool& found) override;
    bool issueResetToken(const std::string& account, const std::string& digest, std::int64_t nowUs,
                         std::int64_t expiresUs, std::int64_t gapUs, bool& issued) override;
    bool redeemResetToken(const std::string& account, const std::string& digest, std::int64_t nowUs,
                          bool& redeemed) override;
    bool admitCreate(const std::string& client, std::int64_t nowUs, std::int64_t windowUs, int perWindow,
                     int maxClients, bool& admitted) override;

private:
    class Stmt;
    explicit QopSqliteStore(sqlite3* db);
    bool exec(const char* sql);
    // Whether table has the column (an upgrade adds what an older version lacks).
    bool hasColumn(const char* table, const char* column);
    bool fail(const std::string& what);
    bool prepareAll();
    // The row in the statement's columns from at on (id, key, ... creator).
    static QopRow rowAt(const Stmt& st, int at);
    bool readRows(Stmt& st, std::vector<QopRow>& rows);
    bool write(const QopChange& change);
    // Runs body in a transaction of its own (refused inside a batch).
    template <class Body>
    bool transaction(const char* what, Body body);
    bool readLease(Stmt& st, std::optional<QopLease>& out);
    bool writeLease(const QopLease& lease);
    // Each owed push bound to st (node, target, type, identity, fingerprint)
    // and run, in the transaction open.
    bool writeOwed(Stmt& st, const std::vector<QopOwedPush>& owed, const char* what);
    // Runs a write that returns at most one row: got says whether it did.
    bool runReturning(Stmt& st, bool& got);

    sqlite3* mDb;
    std::string mError;
    std::unique_ptr<Stmt> mLoadKey, mFindFp, mCountPutter, mCountKey, mInsert, mInsertCreator, mDelete, mHide,
        mBegin, mCommit, mRollback, mSavepoint, mRelease, mUndoSavepoint, mLoadLeases, mPutLease,
        mBumpLastId, mFeed, mLastId, mPutNode, mLoadNodes, mRemoveNode, mClearLinks, mAddLink, mLoadLinks,
        mLeaseOfAddr, mLeaseOfHit, mPutAccount, mLoadAccount, mDropTokens, mIssueToken, mRedeemToken,
        mDropWindows, mAdmitCreate, mRowsOfNode, mMarkHandled, mPutPush, mReadPushes, mDropPush,
        mPutOwed, mDropOwed, mLoadOwed, mPruneOwed;
    bool mInBatch = false;
};

}  // namespace qbxop
