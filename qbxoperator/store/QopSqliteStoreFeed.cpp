// QopSqliteStore: the change feed, each node's own rows and handled mark, and the pushes between nodes.
#include "QopSqliteStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include "QopStoreConstants.h"
#include "detail/QopSqliteStmt.h"

namespace qbxop {

// Reads stored rows by id past a cursor and passes pushes between nodes. The cursor moves to the
// id of the last row read: from 10, rows 11 and 14 bring it to 14, and no rows leave it at 10.
// Reading pushes does not remove them: the ids from readPushes go back through movePushes, which
// deletes them together with recording what is handed on or owed. The feed and push reads are
// refused inside a batch, where this connection would see rows that a rollback can still take
// back.
bool QopSqliteStore::rowsCommittedAfter(std::int64_t& cursor, std::size_t limit, std::vector<QopRow>& rows) {
    if (mInBatch) {
        mError = "no feed read inside a batch";
        return false;
    }
    const std::size_t before = rows.size();
    mFeed->i64(1, cursor);
    // The bound value is signed: without the cap a limit such as the largest size_t would turn
    // into -1.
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
    // The columns read end at the creator, so the node is filled in from the argument, and only
    // for the rows this call added.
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

bool QopSqliteStore::readPushes(const std::string& node, std::size_t limit, std::vector<TakenPush>& pushes,
                                std::vector<std::int64_t>& ids) {
    if (mInBatch) {
        mError = "no pushes read inside a batch";
        return false;
    }
    // Both lists are gathered apart, so a failed read leaves the caller's pushes and ids as they
    // were.
    std::vector<TakenPush> got;
    std::vector<std::int64_t> read;
    Stmt& st = *mReadPushes;
    st.blob(1, node);
    st.i64(2, static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max())));
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        read.push_back(st.colI64(0));
        TakenPush p;
        p.target = st.colBlob(1);
        p.packetType = static_cast<std::uint8_t>(st.colI64(2));
        p.unlinked = st.colI64(3) != 0;
        p.row = rowAt(st, 4);
        // A push whose row is gone is read (to be taken) and left out.
        if (!p.row.fingerprint.empty()) got.push_back(std::move(p));
    }
    st.reset();
    if (rc != SQLITE_DONE) return fail("read pushes");
    pushes.insert(pushes.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
    // Ids do not pair with pushes by position: three pushes read with one row gone give three ids
    // and two pushes. Taking all three also clears the one that has nothing left to send.
    ids.insert(ids.end(), read.begin(), read.end());
    return true;
}

bool QopSqliteStore::writeOwed(Stmt& st, const std::vector<QopOwedPush>& owed, const char* what) {
    for (const QopOwedPush& o : owed) {
        // The statements that keep and forget an owed push share this parameter order, so both
        // lists go through one loop.
        st.blob(1, o.node);
        st.blob(2, o.target);
        st.i64(3, o.packetType);
        st.blob(4, o.identity);
        st.blob(5, o.fingerprint);
        if (!st.run()) return fail(what);
    }
    return true;
}

bool QopSqliteStore::movePushes(const QopPushMove& move) {
    if (move.empty()) return true;
    auto body = [&] {
        // Settled pushes are forgotten before new ones are kept, so a push named in both lists
        // ends up owed.
        if (!writeOwed(*mDropOwed, move.settle, "forget owed pushes") ||
            !writeOwed(*mPutOwed, move.owe, "keep owed pushes"))
            return false;
        for (const QopPushRow& p : move.handOn) {
            mPutPush->blob(1, p.node);
            mPutPush->blob(2, p.target);
            mPutPush->i64(3, p.packetType);
            mPutPush->blob(4, p.fingerprint);
            mPutPush->i64(5, p.unlinked ? 1 : 0);
            if (!mPutPush->run()) return fail("hand on pushes");
        }
        // The taken pushes leave in the same transaction that stores the hand-ons and debts, so a
        // crash in between cannot lose a push that was read but not yet passed on.
        for (const std::int64_t id : move.taken) {
            mDropPush->i64(1, id);
            if (!mDropPush->run()) return fail("take pushes");
        }
        return true;
    };
    if (!mInBatch) return transaction("move pushes", body);
    // In a batch the owed pushes are committed with its saves, so a save is
    // never acknowledged without the pushes it owes.
    if (!move.handOn.empty() || !move.taken.empty()) {
        mError = "no pushes handed on or taken inside a batch";
        return false;
    }
    // The batch's transaction is already open, and transaction() would refuse to start another, so
    // the body runs directly in it.
    return body();
}

bool QopSqliteStore::loadOwed(const std::string& node, std::size_t limit, std::vector<TakenPush>& pushes) {
    std::vector<TakenPush> got;
    // Pruning and reading share one transaction, which also means that this load fails inside a
    // batch. The pushes reach the caller only after it has succeeded.
    const bool ok = transaction("load owed pushes", [&] {
        mPruneOwed->blob(1, node);
        if (!mPruneOwed->run()) return fail("load owed pushes");
        Stmt& st = *mLoadOwed;
        st.blob(1, node);
        st.i64(2, static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max())));
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            TakenPush p;
            p.target = st.colBlob(0);
            p.packetType = static_cast<std::uint8_t>(st.colI64(1));
            p.row = rowAt(st, 2);
            got.push_back(std::move(p));
        }
        st.reset();
        return rc == SQLITE_DONE || fail("load owed pushes");
    });
    if (!ok) return false;
    pushes.insert(pushes.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
    return true;
}

std::int64_t QopSqliteStore::feedCursorNow() {
    if (mInBatch) {
        mError = "no feed cursor inside a batch";
        return -1;
    }
    const int rc = mLastId->step();
    // Taken before the reset, while the row is still valid. Handed to rowsCommittedAfter, the
    // value skips what is already stored; -1 reports a failure.
    const std::int64_t v = rc == SQLITE_ROW ? mLastId->colI64(0) : -1;
    mLastId->reset();
    if (rc != SQLITE_ROW) fail("read feed cursor");
    return v;
}

}  // namespace qbxop
