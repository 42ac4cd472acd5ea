// QopSqliteStore: the account service's records, reset tokens and creation budgets.
#include "QopSqliteStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include "QopStoreConstants.h"
#include "detail/QopSqliteStmt.h"

namespace qbxop {

// Keeps account records, reset tokens and creation budgets through the store's prepared
// statements. The writes run in a transaction of their own, which a batch refuses. Whether a token
// is issued or redeemed, or a creation admitted, is decided in SQL: a row returned means yes, no
// row means no. runReturning splits that into two answers, got for the decision and the return
// value for whether the statement ran. One step is enough, since SQLite finishes a write before it
// hands out its first returned row.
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
    // Copied before the reset, which ends the row. For an unknown account email and key stay as
    // the caller had them, found is false and the call still succeeds.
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
        // A refusal is no error: issued stays false and the call returns true. The flag is set
        // before the commit, so it counts only when the call succeeds.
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
        // The drop comes first, so the admission is decided on the windows it leaves.
        return (mDropWindows->run() && runReturning(*mAdmitCreate, admitted)) || fail("write create window");
    });
}

}  // namespace qbxop
