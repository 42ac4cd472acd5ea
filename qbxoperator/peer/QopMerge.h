#pragma once
// What one checked save does to the rows of its key, as a pure decision:
//   - the same datum stored already: acknowledged, nothing changes;
//   - versions of one datum (same putter and PNVK hash, puts and removals
//     apart): the latest expiry wins, TTL 0 beats every finite expiry, and
//     of equal expiries the one stored first stays; a loser changes nothing
//     and is acknowledged with kAckKept;
//   - a removal hides every stored put its token withdraws (the put stays,
//     so loads still report its nonce); a removal that names stored puts
//     but withdraws none of them is refused; one that names nothing stored
//     is kept and hides a matching put that arrives later;
//   - a put that a stored removal's token withdraws is stored hidden;
//   - quotas per putter and per key count the rows the change adds.
#include <cstdint>
#include <vector>

#include "QopSaveCheck.h"
#include "QopDatumStore.h"

namespace qbxop {

struct QopLimits {
    std::int64_t putterQuota;
    std::int64_t keyQuota;
};

QopLimits defaultLimits();

struct QopSavePlan {
    int status = 0;   // the acknowledgement status
    QopChange change; // empty unless something is written
    bool stored() const { return static_cast<bool>(change.insert); }
};

// keyRows: the stored rows under the datum's key; counts: the store's
// counts for its putter and key. Rows expired at nowUs take no part.
QopSavePlan planSave(const QopCheckedDatum& d, const std::vector<QopRow>& keyRows, const QopCounts& counts,
                     const QopLimits& limits, std::int64_t nowUs);

// Whether the stored removal row withdraws the stored put row (its token
// verified with the put's creator).
bool removalWithdraws(const QopRow& removal, const QopRow& put);

}  // namespace qbxop
