// QopSqliteStore: the DHCP leases of the VIP pool.
#include "QopSqliteStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include "QopStoreConstants.h"
#include "detail/QopSqliteStmt.h"

namespace qbxop {

namespace {

// A lease row of the statements that select addr, hit, state, expiry, decliner.
template <class Stmt>
QopLease leaseOf(const Stmt& st) {
    QopLease l;
    l.addr = static_cast<std::uint32_t>(st.colI64(0));
    l.hit = st.colBlob(1);
    l.state = static_cast<int>(st.colI64(2));
    l.expiryUs = st.colI64(3);
    l.decliner = st.colBlob(4);
    return l;
}

}  // namespace

bool QopSqliteStore::loadLeases(std::vector<QopLease>& leases) {
    Stmt& st = *mLoadLeases;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) leases.push_back(leaseOf(st));
    st.reset();
    return rc == SQLITE_DONE || fail("read leases");
}

bool QopSqliteStore::writeLease(const QopLease& lease) {
    // REPLACE deletes the rows of the address and of the HIT (both UNIQUE)
    // before it inserts: one statement.
    mPutLease->i64(1, lease.addr);
    if (!lease.hit.empty()) mPutLease->blob(2, lease.hit);  // unbound: NULL, never equal to another
    mPutLease->i64(3, lease.state);
    mPutLease->i64(4, lease.expiryUs);
    if (!lease.decliner.empty()) mPutLease->blob(5, lease.decliner);
    return mPutLease->run() || fail("write lease");
}

bool QopSqliteStore::putLease(const QopLease& lease) {
    if (mInBatch) {
        mError = "no lease change inside a batch";
        return false;
    }
    return writeLease(lease);  // a transaction of its own
}

bool QopSqliteStore::readLease(Stmt& st, std::optional<QopLease>& out) {
    const int rc = st.step();
    if (rc == SQLITE_ROW) out = leaseOf(st);
    st.reset();
    return rc == SQLITE_ROW || rc == SQLITE_DONE || fail("read lease");
}

bool QopSqliteStore::claimLease(const QopLease& lease, const std::optional<QopLease>& expected,
                                const std::optional<QopLease>& hitExpected, bool& conflict) {
    conflict = false;
    return transaction("lease change", [&] {
        std::optional<QopLease> atAddr, ofHit;
        mLeaseOfAddr->i64(1, lease.addr);
        if (!readLease(*mLeaseOfAddr, atAddr)) return false;
        if (!lease.hit.empty()) {
            mLeaseOfHit->blob(1, lease.hit);
            if (!readLease(*mLeaseOfHit, ofHit)) return false;
        }
        if (!qopClaimHolds(lease, atAddr, ofHit, expected, hitExpected)) {
            conflict = true;
            mError = "lease of the address changed since it was read";
            return false;
        }
        return writeLease(lease);
    });
}

}  // namespace qbxop
