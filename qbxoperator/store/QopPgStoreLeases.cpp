// QopPgStore: the DHCP leases of the VIP pool.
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

// Appends to leases, and only after every value was read well, so a failure never leaves part of
// the table there.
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

// True with out untouched means there is no such lease; false means the read failed. Callers
// therefore pass an empty optional.
bool QopPgStore::readLease(const char* name, const Param& p, std::optional<QopLease>& out) {
    Result r = exec(name, {p});
    if (!r.ok() || r.cols() != kPgLeaseColumnCount) return fail("read lease", &r);
    if (r.rows() == 0) return true;
    const QopLease l = qopPgLeaseAt(r, 0);
    if (r.bad()) return fail("read lease");
    out = l;
    return true;
}

// Needs the caller's transaction and the lease lock, as it takes two statements. If a HIT moves
// from address 10 to 11, the delete gets 11 and the HIT, to clear the old rows of both before the
// insert.
bool QopPgStore::writeLease(const QopLease& lease, const char* what) {
    // The address's and the HIT's rows are replaced together.
    const Param hit = lease.hit.empty() ? Param::nullBytes() : Param::bytes(lease.hit);
    const Param decliner = lease.decliner.empty() ? Param::nullBytes() : Param::bytes(lease.decliner);
    return run("lease_delete", {Param::i64(lease.addr), hit}, what) &&
           run("lease_insert",
               {Param::i64(lease.addr), hit, Param::i64(lease.state), Param::i64(lease.expiryUs), decliner}, what);
}

// Writes whatever is stored now; claimLease is the variant that checks first.
bool QopPgStore::putLease(const QopLease& lease) {
    return transaction("lease change", [&] {
        // Lease writes of all nodes take one lock, never interleaved with another's.
        return run("lease_lock", {}, "write lease") && writeLease(lease, "write lease");
    });
}

// Compares and then writes: the lease is stored only if the rows still match what the caller read
// earlier. On a false return, conflict tells a lost race (true) from a store failure (false).
bool QopPgStore::claimLease(const QopLease& lease, const std::optional<QopLease>& expected,
                            const std::optional<QopLease>& hitExpected, bool& conflict) {
    conflict = false;
    return transaction("lease change", [&] {
        std::optional<QopLease> atAddr, ofHit;
        // The lock comes before the reads, so no other lease write can slip in between the check
        // and writeLease.
        if (!run("lease_lock", {}, "claim lease") || !readLease("lease_of_addr", Param::i64(lease.addr), atAddr))
            return false;
        // Without a HIT there is no second row to look up, and ofHit stays empty for the check.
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

}  // namespace qbxop
