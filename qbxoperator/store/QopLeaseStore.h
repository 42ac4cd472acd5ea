#pragma once
// The DHCP leases of the node's VIP pool (QopLease): one row per address,
// at most one per client HIT.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QopStoreLink.h"

namespace qbxop {

// One address of the node's VIP pool as the DHCP server last wrote it. The
// state is what the address was given as; the expiry alone decides whether
// it is taken (held while expiryUs > now). A released or expired lease keeps
// its HIT, so the client gets the same address back while nobody else took it.
struct QopLease {
    enum State : int { kOffered = 1, kBound = 2, kDeclined = 3 };
    std::uint32_t addr = 0;     // IPv4 address, host byte order
    std::string hit;            // the client's 16-byte HIT; empty for a declined address
    int state = kOffered;
    std::int64_t expiryUs = 0;  // network time
    // A declined address: the 16-byte HIT of the client that declined it
    // (empty otherwise, and for declines stored before it was kept), so
    // that what one client keeps out of the pool can be bounded.
    std::string decliner{};

    bool heldAt(std::int64_t nowUs) const { return expiryUs > nowUs; }
};

class QopLeaseStore : public virtual QopStoreLink {
public:
    using Ptr = std::shared_ptr<QopLeaseStore>;

    // Every lease row, in address order.
    virtual bool loadLeases(std::vector<QopLease>& leases) = 0;
    // Makes lease the one row of its address and, with a HIT, the one row of
    // that HIT (its other row goes), in one transaction committed before the
    // call returns. Refused inside a batch: an answer given on a lease must
    // not wait for, or fall with, a group of saves.
    virtual bool putLease(const QopLease& lease) = 0;

    // Leases written by several nodes: like putLease, but only when the
    // address's row still equals expected (nullopt: no row) and the lease's
    // HIT has no row at another address, or that row equals hitExpected.
    // Otherwise conflict is true, nothing is written and the call returns
    // false. Committed before return, refused inside a batch.
    virtual bool claimLease(const QopLease& lease, const std::optional<QopLease>& expected,
                            const std::optional<QopLease>& hitExpected, bool& conflict) = 0;
    bool claimLease(const QopLease& lease, const std::optional<QopLease>& expected, bool& conflict) {
        return claimLease(lease, expected, std::nullopt, conflict);
    }
};

// Two leases are the same row.
inline bool qopSameLease(const QopLease& a, const QopLease& b) {
    return a.addr == b.addr && a.hit == b.hit && a.state == b.state && a.expiryUs == b.expiryUs &&
           a.decliner == b.decliner;
}

// The rule of claimLease: the rows found now at the lease's address and of
// its HIT are the ones the caller read (the HIT's row at the address itself
// is judged as the address's).
inline bool qopClaimHolds(const QopLease& lease, const std::optional<QopLease>& atAddr,
                          std::optional<QopLease> ofHit, const std::optional<QopLease>& expected,
                          const std::optional<QopLease>& hitExpected) {
    if (ofHit && ofHit->addr == lease.addr) ofHit.reset();
    auto same = [](const std::optional<QopLease>& a, const std::optional<QopLease>& b) {
        return a.has_value() == b.has_value() && (!a || qopSameLease(*a, *b));
    };
    return same(atAddr, expected) && same(ofHit, hitExpected);
}

}  // namespace qbxop
