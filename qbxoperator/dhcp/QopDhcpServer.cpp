/*
 * Turns one client frame into at most one answer frame and keeps the lease table that the answers
 * rest on. A frame is parsed, its sender checked, and the message goes through decide and
 * decideOnce to a handler for its type. Handlers look rows up in two maps, by address and by HIT,
 * and make their changes through put, which writes the store first and the maps after. The maps
 * start empty, so a server that is not shared needs open before its first message; a shared one
 * reloads them at each attempt and decides again when put reports a conflict.
 */
#include "QopDhcpServer.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "JprLog.h"
#include "QopDhcpConstants.h"

namespace qbxop {

using namespace jelvan;

namespace {

// Times are in microseconds and the hold constants in seconds. The 64-bit type makes their
// products 64-bit too: one hour is already 3600000000, beyond a signed 32-bit number.
constexpr std::int64_t kUsPerSec = 1000000;

// A HIT as the logs show it: 32 upper-case hexadecimal digits.
std::string hitText(const std::string& hit) {
    static const char digits[] = "0123456789ABCDEF";
    std::string t;
    // Unsigned, so that a byte from 0x80 up does not become a negative index: 0xAD gives
    // digits[10] and digits[13], "AD".
    for (unsigned char c : hit) {
        t += digits[c >> 4];
        t += digits[c & 15];
    }
    return t;
}

const char* typeName(std::uint8_t type) {
    switch (type) {
        case kDhcpDiscover: return "DISCOVER";
        case kDhcpRequest: return "REQUEST";
        case kDhcpDecline: return "DECLINE";
        case kDhcpRelease: return "RELEASE";
        case kDhcpInform: return "INFORM";
        default: return "message";
    }
}

}  // namespace

// Loads no leases: until open has run, each lookup finds nothing.
QopDhcpServer::QopDhcpServer(const QopLeaseStore::Ptr& store, const QopVipPool& pool, const std::string& serverHit,
                             std::uint32_t serverVip)
    : mStore(store), mPool(pool), mServerVip(serverVip ? serverVip : pool.serverVip()) {
    // Zeroed first, so a HIT shorter than the MAC leaves zero bytes at the end instead of unset
    // ones.
    std::memset(mMac, 0, sizeof mMac);
    std::memcpy(mMac, serverHit.data(), std::min<std::size_t>(sizeof mMac, serverHit.size()));
}

bool QopDhcpServer::open(std::string& message) {
    std::vector<QopLease> rows;
    if (!mStore->loadLeases(rows)) {
        message = "cannot read the DHCP leases: " + mStore->lastError();
        return false;
    }
    // Cleared only after the load succeeded, so a failed read leaves the previous leases in place.
    // Without the clearing, rows that other nodes removed would survive a reload.
    mByAddr.clear();
    mByHit.clear();
    for (QopLease& l : rows) {
        // The HIT is indexed before the move below empties it. Rows without a HIT, such as
        // declined ones, are found by address only.
        if (!l.hit.empty()) mByHit[l.hit] = l.addr;
        mByAddr[l.addr] = std::move(l);
    }
    return true;
}

// The pointer leads into the map: put can overwrite or erase the row behind it and open drops them
// all, so take what is needed before calling either.
const QopLease* QopDhcpServer::leaseOfAddr(std::uint32_t addr) const {
    const auto it = mByAddr.find(addr);
    return it == mByAddr.end() ? nullptr : &it->second;
}

const QopLease* QopDhcpServer::leaseOfHit(const std::string& hit) const {
    const auto it = mByHit.find(hit);
    return it == mByHit.end() ? nullptr : leaseOfAddr(it->second);
}

std::vector<std::uint8_t> QopDhcpServer::handleFrame(const std::uint8_t* frame, std::size_t size,
                                                     const std::string& senderHit, std::int64_t nowUs) {
    const std::string who = hitText(senderHit);
    QopDhcpRequest r;
    std::string why;
    if (!qopReadDhcpClientFrame(frame, size, r, why)) {
        JLOG_DROP(JLL_NOTICE, who, "DHCP: frame of %d bytes from %s dropped: %s", static_cast<int>(size), who, why);
        return {};
    }
    // The handlers take chaddr as the client's identity and change leases by it, so the comparison
    // has to come before any decision.
    if (r.chaddr != senderHit) {
        JLOG_DROP(JLL_WARNING, who, "DHCP: %s from %s dropped: its chaddr %s is not the sender's HIT",
                  typeName(r.type), who, hitText(r.chaddr));
        return {};
    }
    const Decision d = decide(r, nowUs);
    if (!d.answered) return {};
    return qopBuildDhcpAnswer(r, d.answer, mServerVip, mPool.mask(), mMac);
}

// When the store is not shared, the maps are current since open and one pass is enough.
QopDhcpServer::Decision QopDhcpServer::decide(const QopDhcpRequest& r, std::int64_t nowUs) {
    if (!mShared) return decideOnce(r, nowUs);
    for (int attempt = 0; attempt < kDhcpClaimAttempts; ++attempt) {
        std::string message;
        if (!open(message)) {
            JLOG_DROP(JLL_ERROR, "lease store", "DHCP: %s; no answer", message);
            return silent("store error");
        }
        // Reset for each attempt; a flag left from the last one would discard a decision that went
        // through.
        mConflict = false;
        Decision d = decideOnce(r, nowUs);
        // A handler whose put lost to another node returns a silent decision, which is thrown away
        // here. A plain store failure leaves the flag false, so it is returned at once and not
        // retried.
        if (!mConflict) return d;
    }
    JLOG_DROP(JLL_WARNING, "lease claims", "DHCP: %s from %s not answered: other nodes changed its lease %d times",
              typeName(r.type), hitText(r.chaddr), kDhcpClaimAttempts);
    return silent("lease claims kept conflicting");
}

QopDhcpServer::Decision QopDhcpServer::decideOnce(const QopDhcpRequest& r, std::int64_t nowUs) {
    switch (r.type) {
        case kDhcpDiscover: return discover(r, nowUs);
        case kDhcpRequest: return request(r, nowUs);
        case kDhcpDecline: return decline(r, nowUs);
        case kDhcpRelease: return release(r, nowUs);
        case kDhcpInform: return inform(r);
        default: return silent("not a client's message");
    }
}

QopDhcpServer::Decision QopDhcpServer::silent(const std::string& why) {
    Decision d;
    d.why = why;
    return d;
}

QopDhcpServer::Decision QopDhcpServer::answer(std::uint8_t type, std::uint32_t yiaddr, std::uint32_t ciaddr,
                                              std::uint32_t leaseSec) const {
    Decision d;
    d.answered = true;
    d.answer.type = type;
    d.answer.yiaddr = yiaddr;
    d.answer.ciaddr = ciaddr;
    d.answer.leaseSec = leaseSec;
    d.answer.withMask = type != kDhcpNak;  // RFC 2131 table 3: a NAK carries no parameters
    return d;
}

// On false the maps are unchanged, so memory never runs ahead of the store; callers then give no
// answer.
bool QopDhcpServer::put(const QopLease& lease) {
    if (mShared) {
        // Written only over the rows this decision read: the address's, and
        // the HIT's elsewhere (which the write ends).
        const QopLease* was = leaseOfAddr(lease.addr);
        // Copies of the rows as read; an empty one tells the store that the address had no row.
        const std::optional<QopLease> expected = was ? std::optional<QopLease>(*was) : std::nullopt;
        const QopLease* hitWas = lease.hit.empty() ? nullptr : leaseOfHit(lease.hit);
        // Filled only when the HIT moves. If it holds .2 and now takes .3, expected is the row of
        // .3 and hitExpected the row of .2.
        const std::optional<QopLease> hitExpected =
            hitWas && hitWas->addr != lease.addr ? std::optional<QopLease>(*hitWas) : std::nullopt;
        bool conflict = false;
        if (!mStore->claimLease(lease, expected, hitExpected, conflict)) {
            if (conflict) {
                JLOG_DEBUG("DHCP: lease of %s changed by another node; decided again", qopIpText(lease.addr));
                mConflict = true;
                return false;
            }
            JLOG_DROP(JLL_ERROR, "lease store", "DHCP: lease of %s not stored, no answer: %s", qopIpText(lease.addr),
                      mStore->lastError());
            return false;
        }
    } else if (!mStore->putLease(lease)) {
        JLOG_DROP(JLL_ERROR, "lease store", "DHCP: lease of %s not stored, no answer: %s", qopIpText(lease.addr),
                  mStore->lastError());
        return false;
    }
    // The address's former holder and the HIT's former address go, as in the store.
    if (const QopLease* old = leaseOfAddr(lease.addr); old && !old->hit.empty()) mByHit.erase(old->hit);
    if (!lease.hit.empty()) {
        const auto it = mByHit.find(lease.hit);
        // A HIT that moves from .2 to .3 loses the row of .2, which leaves that address without a
        // row and so free for pick.
        if (it != mByHit.end() && it->second != lease.addr) mByAddr.erase(it->second);
        mByHit[lease.hit] = lease.addr;
    }
    mByAddr[lease.addr] = lease;
    return true;
}

// Reserves nothing: the caller must write the row before it offers the address.
std::uint32_t QopDhcpServer::pick(const std::string& hit, const QopDhcpRequest& r, std::int64_t nowUs) const {
    // Its own address, held or not: nobody else took it.
    if (const QopLease* own = leaseOfHit(hit); own && mPool.leasable(own->addr)) return own->addr;
    if (r.requestedAddr && mPool.leasable(*r.requestedAddr)) {
        const QopLease* l = leaseOfAddr(*r.requestedAddr);
        if (!l || !l->heldAt(nowUs)) return *r.requestedAddr;
    }
    // The lowest address without a row (rows come in address order).
    std::uint32_t next = mPool.firstLease();
    for (auto it = mByAddr.lower_bound(next); it != mByAddr.end() && it->first == next; ++it) {
        // The last address has a row too, so there is no gap; 0 marks that. One more step would
        // give the broadcast address.
        if (next == mPool.lastLease()) {
            next = 0;
            break;
        }
        ++next;
    }
    if (next != 0) return next;
    // Every address has a row: the one that expired longest ago.
    const QopLease* oldest = nullptr;
    for (auto it = mByAddr.lower_bound(mPool.firstLease()); it != mByAddr.end() && it->first <= mPool.lastLease();
         ++it) {
        // The strict comparison keeps the lower address when two expired together.
        if (!it->second.heldAt(nowUs) && (!oldest || it->second.expiryUs < oldest->expiryUs)) oldest = &it->second;
    }
    return oldest ? oldest->addr : 0;
}

QopDhcpServer::Decision QopDhcpServer::discover(const QopDhcpRequest& r, std::int64_t nowUs) {
    const std::string& hit = r.chaddr;
    const std::uint32_t addr = pick(hit, r, nowUs);
    if (addr == 0) {
        JLOG_DROP(JLL_WARNING, "pool", "DHCP: pool %s exhausted: no address for %s", mPool.text(), hitText(hit));
        return silent("pool exhausted");
    }
    const QopLease* l = leaseOfAddr(addr);
    // A repeated DISCOVER writes nothing while the row is held. Rewriting it would turn a bound
    // lease into an offer with the short hold.
    const bool heldForIt = l && l->hit == hit && l->heldAt(nowUs);
    if (!heldForIt && !put(QopLease{addr, hit, QopLease::kOffered, nowUs + kDhcpOfferHoldSec * kUsPerSec})) {
        return silent("store error");
    }
    JLOG_DEBUG("DHCP: OFFER of %s to %s", qopIpText(addr), hitText(hit));
    return answer(kDhcpOffer, addr, 0, kDhcpLeaseSec);
}

QopDhcpServer::Decision QopDhcpServer::request(const QopDhcpRequest& r, std::int64_t nowUs) {
    const std::string& hit = r.chaddr;
    std::uint32_t want = 0;
    if (r.serverId) {
        // SELECTING: the client names the server it chose.
        if (*r.serverId != mServerVip) {
            JLOG_DEBUG("DHCP: %s selected the server %s, not this one", hitText(hit), qopIpText(*r.serverId));
            return silent("another server selected");
        }
        want = r.requestedAddr ? *r.requestedAddr : r.ciaddr;
    } else {
        // INIT-REBOOT names the address in option 50; RENEWING and REBINDING in ciaddr.
        want = r.requestedAddr ? *r.requestedAddr : r.ciaddr;
    }
    if (want == 0) {
        JLOG_DROP(JLL_NOTICE, hitText(hit), "DHCP: REQUEST from %s dropped: it names no address", hitText(hit));
        return silent("no address requested");
    }
    // The row may be an offer, a bound lease or an expired one that nobody took since; any of them
    // can be acknowledged. A HIT without a row gets the NAK.
    const QopLease* own = leaseOfHit(hit);
    if (!own || own->addr != want || !mPool.leasable(want)) {
        JLOG_DROP(JLL_NOTICE, hitText(hit), "DHCP: NAK to %s: %s is not its address", hitText(hit), qopIpText(want));
        return answer(kDhcpNak, 0, 0, 0);
    }
    // A renewal soon after the last write is answered from the stored lease.
    const std::int64_t freshFromUs = nowUs + (kDhcpLeaseSec - kDhcpRewriteAfterSec) * kUsPerSec;
    std::int64_t expiryUs = own->expiryUs;
    // With a lease of 3600 s and a rewrite threshold of 600 s, for example, a lease written 300 s
    // ago has 3300 s left, above the limit of 3000, and is not written again.
    if (own->state != QopLease::kBound || own->expiryUs < freshFromUs) {
        // Read before put, which overwrites the row that own points to.
        const bool wasBound = own->state == QopLease::kBound && own->heldAt(nowUs);
        expiryUs = nowUs + kDhcpLeaseSec * kUsPerSec;
        if (!put(QopLease{want, hit, QopLease::kBound, expiryUs})) return silent("store error");
        if (wasBound) {
            JLOG_DEBUG("DHCP: lease of %s renewed for %s", qopIpText(want), hitText(hit));
        } else {
            JLOG_INFO("DHCP: %s leased to %s for %d s", qopIpText(want), hitText(hit), static_cast<int>(kDhcpLeaseSec));
        }
    }
    // The time left by the stored expiry, rounded down, so the client is not told of a longer
    // lease than the store holds.
    return answer(kDhcpAck, want, r.ciaddr, static_cast<std::uint32_t>((expiryUs - nowUs) / kUsPerSec));
}

QopDhcpServer::Decision QopDhcpServer::decline(const QopDhcpRequest& r, std::int64_t nowUs) {
    const std::string& hit = r.chaddr;
    const QopLease* own = leaseOfHit(hit);
    if (!r.requestedAddr || !own || own->addr != *r.requestedAddr) {
        JLOG_DROP(JLL_NOTICE, hitText(hit), "DHCP: DECLINE from %s dropped: not of its address", hitText(hit));
        return silent("not its address");
    }
    // Copied because the last put overwrites the row behind own, and the log line after it still
    // needs the address.
    const std::uint32_t addr = own->addr;
    // What hit keeps out already, oldest first: beyond the bound the oldest
    // go back before this one is written, so the bound holds even when the
    // write then fails or loses to another node's.
    const std::vector<QopLease> kept = declinesHeldBy(hit, nowUs);
    // Leaves room for the new decline: with a bound of 3 and 3 kept, one goes back; with 5 kept,
    // three do, and two remain beside the new one.
    for (std::size_t i = 0; i + kDhcpDeclinesPerHit <= kept.size(); ++i) {
        QopLease back = kept[i];
        back.expiryUs = nowUs;
        if (!put(back)) return silent("store error");
        JLOG_DROP(JLL_NOTICE, hitText(hit), "DHCP: %s keeps %d declined addresses out of the pool; %s goes back to it",
                  hitText(hit), kDhcpDeclinesPerHit, qopIpText(back.addr));
    }
    // The empty HIT makes put drop the client's claim, so its next DISCOVER gets another address.
    // The decliner field still names it, which is what declinesHeldBy counts by.
    if (!put(QopLease{addr, std::string(), QopLease::kDeclined, nowUs + kDhcpDeclineHoldSec * kUsPerSec, hit})) {
        return silent("store error");
    }
    // A client can decline at will: the line is limited per sender.
    JLOG_DROP(JLL_INFO, hitText(hit), "DHCP: %s declined by %s (in use); out of the pool for %d s", qopIpText(addr),
              hitText(hit), static_cast<int>(kDhcpDeclineHoldSec));
    return silent("declined");
}

// Returns copies, since the caller overwrites these rows while it goes through the list.
std::vector<QopLease> QopDhcpServer::declinesHeldBy(const std::string& hit, std::int64_t nowUs) const {
    std::vector<QopLease> held;
    for (const auto& [addr, l] : mByAddr) {
        if (l.state == QopLease::kDeclined && l.decliner == hit && l.heldAt(nowUs)) held.push_back(l);
    }
    // Declines are all held equally long, so the earliest expiry is the oldest decline; the
    // address settles ties.
    std::sort(held.begin(), held.end(), [](const QopLease& a, const QopLease& b) {
        return a.expiryUs != b.expiryUs ? a.expiryUs < b.expiryUs : a.addr < b.addr;
    });
    return held;
}

QopDhcpServer::Decision QopDhcpServer::release(const QopDhcpRequest& r, std::int64_t nowUs) {
    const std::string& hit = r.chaddr;
    const QopLease* own = leaseOfHit(hit);
    if (!own || own->addr != r.ciaddr) {
        JLOG_DROP(JLL_NOTICE, hitText(hit), "DHCP: RELEASE from %s dropped: not of its address", hitText(hit));
        return silent("not its address");
    }
    // A repeated RELEASE, or one after the expiry, writes nothing and so does not move the expiry
    // that pick orders by.
    if (own->heldAt(nowUs)) {
        const std::uint32_t addr = own->addr;
        // Only the expiry changes. The row keeps its HIT, by which pick finds the same address for
        // this client again.
        if (!put(QopLease{addr, hit, own->state, nowUs})) return silent("store error");
        JLOG_INFO("DHCP: %s released by %s", qopIpText(addr), hitText(hit));
    }
    return silent("released");
}

// Reads no lease and writes none, so it needs no time and cannot conflict.
QopDhcpServer::Decision QopDhcpServer::inform(const QopDhcpRequest& r) {
    if (r.ciaddr == 0) {
        JLOG_DROP(JLL_NOTICE, hitText(r.chaddr), "DHCP: INFORM from %s dropped: no ciaddr", hitText(r.chaddr));
        return silent("no ciaddr");
    }
    // RFC 2131 4.3.5: the parameters only, no address and no lease time.
    return answer(kDhcpAck, 0, r.ciaddr, 0);
}

}  // namespace qbxop
