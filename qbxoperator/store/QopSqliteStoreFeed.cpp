// QopSqliteStore: the change feed, each node's own rows and handled mark, and the pushes between nodes.
#include "QopSqliteStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include "QopStoreConstants.h"
#include "detail/QopSqliteStmt.h"

namespace qbxop {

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

bool QopSqliteStore::writeOwed(Stmt& st, const std::vector<QopOwedPush>& owed, const char* what) {
    if (owed.empty()) return true;
    auto body = [&] {
        for (const QopOwedPush& o : owed) {
            st.blob(1, o.node);
            st.blob(2, o.target);
            st.i64(3, o.packetType);
            st.blob(4, o.identity);
            st.blob(5, o.fingerprint);
            if (!st.run()) return fail(what);
        }
        return true;
    };
    // In a batch: committed with its saves, so a save is never acknowledged
    // without the pushes it owes.
    return mInBatch ? body() : transaction(what, body);
}

bool QopSqliteStore::putOwed(const std::vector<QopOwedPush>& owed) {
    return writeOwed(*mPutOwed, owed, "keep owed pushes");
}

bool QopSqliteStore::dropOwed(const std::vector<QopOwedPush>& owed) {
    return writeOwed(*mDropOwed, owed, "forget owed pushes");
}

bool QopSqliteStore::loadOwed(const std::string& node, std::size_t limit, std::vector<TakenPush>& pushes) {
    std::vector<TakenPush> got;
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
    const std::int64_t v = rc == SQLITE_ROW ? mLastId->colI64(0) : -1;
    mLastId->reset();
    if (rc != SQLITE_ROW) fail("read feed cursor");
    return v;
}

}  // namespace qbxop
