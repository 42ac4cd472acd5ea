/*
 * Keeps a set of transport addresses, each either permanent or with an expiry time, and offers
 * them to a send callback. One container holds the entries under two orders: by address, for
 * lookup and for sending to each one, and by expiry, for trying the longest-lasting first and for
 * cutting off the expired tail in one step. Callers pass in the current time, and expired entries
 * stay stored until clear4AddrType or one of the send walks removes them.
 */
#include "JioMRUAddrs.h"

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <sstream>

#include "JprLog.h"

namespace jelvan {

namespace {

namespace bmi = boost::multi_index;

struct MRUAEntry {
    JioAddr::Ptr mqEndpoint;                  // never empty
    std::optional<std::int64_t> mqExpireTime;  // microseconds since the epoch; none = permanent

    MRUAEntry(const JioAddr::Ptr& addr, std::uint32_t lifetimeMs, std::int64_t nowUs) : mqEndpoint(addr) {
        // Lifetime 0 means permanent. Otherwise milliseconds become microseconds, widened to 64
        // bits before the multiplication: 57000 ms is 57000000 us, which with nowUs 1000000 gives
        // an expiry of 58000000.
        if (lifetimeMs != 0) mqExpireTime = nowUs + static_cast<std::int64_t>(lifetimeMs) * 1000;
    }
    // The expiry instant itself still counts as valid: an entry expiring at 58000000 is expired
    // from 58000001 on. A permanent entry is never expired.
    bool isExpired(std::int64_t nowUs) const { return mqExpireTime && *mqExpireTime < nowUs; }
};

// The greater address first: UDP before TCP, then higher address and port.
struct greaterAddr {
    bool operator()(const JioAddr::Ptr& a, const JioAddr::Ptr& b) const {
        if (!a || !b) return !a && b;
        return *b < *a;
    }
};

// Permanent entries first, then the latest expiry first.
struct greaterExpiry {
    // Expiries none, 90 and 70 sort in exactly that order. The walks that erase from the first
    // expired entry to the end depend on it.
    bool operator()(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) const {
        if (!a || !b) return !a && b;
        return *a > *b;
    }
};

struct ADDR {};
struct TIME {};

using EntrySet = bmi::multi_index_container<
    MRUAEntry,
    bmi::indexed_by<
        bmi::ordered_unique<bmi::tag<ADDR>, bmi::member<MRUAEntry, JioAddr::Ptr, &MRUAEntry::mqEndpoint>,
                            greaterAddr>,
        bmi::ordered_non_unique<bmi::tag<TIME>,
                                bmi::member<MRUAEntry, std::optional<std::int64_t>, &MRUAEntry::mqExpireTime>,
                                greaterExpiry>>>;

}  // namespace

struct JioMRUAddrs::Impl {
    EntrySet set;
};

JioMRUAddrs::JioMRUAddrs() : mImpl(new Impl) {}
JioMRUAddrs::~JioMRUAddrs() = default;

// Adds an address or renews its expiry. The lookup compares address values, not pointers, so an
// equal address in another object finds the existing entry.
void JioMRUAddrs::update(const JioAddr::Ptr& addr, std::uint32_t lifetimeMs, std::int64_t nowUs) {
    if (!addr) {
        JLOG_ERROR("internal error: NULL JioAddrPtr received.\n");
        return;
    }
    auto& byAddr = mImpl->set.get<ADDR>();
    auto it = byAddr.find(addr);
    if (it == byAddr.end()) {
        // The insert cannot collide, since the lookup just found no equal address.
        byAddr.insert(MRUAEntry(addr, lifetimeMs, nowUs));
    } else if (it->mqExpireTime) {
        // Entries are read-only in place because they are index keys; replace also moves the entry
        // to its new position by expiry. A permanent entry never gets here, so a timed update
        // cannot make it expire, while lifetime 0 turns a timed entry into a permanent one.
        byAddr.replace(it, MRUAEntry(addr, lifetimeMs, nowUs));
    }
}

int JioMRUAddrs::annex(const JioAddr::QListPtr& addrs, std::int64_t nowUs) {
    if (!addrs) return 0;
    int n = 0;
    for (const auto& a : *addrs) {
        update(a, kAddrLifetimeMs, nowUs);
        ++n;
    }
    return n;
}

// Removes the entries of one transport type, permanent ones included. Expired entries of either
// type go too, but are not in the returned count.
int JioMRUAddrs::clear4AddrType(std::uint32_t typeId, std::int64_t nowUs) {
    auto& byTime = mImpl->set.get<TIME>();
    int removed = 0;
    for (auto it = byTime.begin(); it != byTime.end();) {
        if (it->isExpired(nowUs)) {
            // Later entries in this order expire earlier still.
            byTime.erase(it, byTime.end());
            break;
        }
        if (it->mqEndpoint->type() == typeId) {
            it = byTime.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

int JioMRUAddrs::foreach_NonExpired(const SendFunc& f, std::int64_t nowUs) {
    auto& byAddr = mImpl->set.get<ADDR>();
    int sent = 0;
    for (auto it = byAddr.begin(); it != byAddr.end();) {
        if (it->isExpired(nowUs)) {
            it = byAddr.erase(it);
            continue;
        }
        // Holds its own reference, so the address object outlives the callback. The entry itself
        // must still be in the set when f returns, because the iterator is advanced afterwards.
        const JioAddr::Ptr addr = it->mqEndpoint;
        const MruaFuncRetType rc = f(addr);
        if (rc == MRUA_SENT) {
            ++sent;
        } else {
            // A failed send leaves the entry stored and the walk goes on; it is just not counted.
            JLOG_NOTICE("error (%d) sending outbound msg via %s; drop it", static_cast<int>(rc), addr->toString());
        }
        ++it;
    }
    return sent;
}

// Tries addresses one at a time, permanent ones first and then by latest expiry, and stops at the
// first success. Returns 1 if one was sent and 0 if none was.
int JioMRUAddrs::sendVia_Latest(const SendFunc& f, std::int64_t nowUs) {
    auto& byTime = mImpl->set.get<TIME>();
    for (auto it = byTime.begin(); it != byTime.end();) {
        // The latest expiry first: past the first expired entry all are.
        if (it->isExpired(nowUs)) {
            byTime.erase(it, byTime.end());
            break;
        }
        const JioAddr::Ptr addr = it->mqEndpoint;
        const MruaFuncRetType rc = f(addr);
        if (rc == MRUA_SENT) return 1;
        JLOG_NOTICE("error (%d) sending outbound msg via %s; drop it", static_cast<int>(rc), addr->toString());
        ++it;
    }
    return 0;
}

bool JioMRUAddrs::isEmpty_NonExpired(std::int64_t nowUs) const {
    const auto& byTime = mImpl->set.get<TIME>();
    // The first entry in this order lasts longest, so if it has expired, every other one has too.
    // Nothing is removed here.
    return byTime.empty() || byTime.begin()->isExpired(nowUs);
}

void JioMRUAddrs::toStream(std::ostream& os, std::int64_t nowUs) const {
    using namespace boost::posix_time;
    using LocalAdj = boost::date_time::c_local_adjustor<ptime>;
    const std::ios_base::fmtflags saved = os.flags();
    os << "\tMRU-Address(es):\n";
    for (const auto& e : mImpl->set.get<TIME>()) {
        os << "\t  ";
        e.mqEndpoint->toStream(os);
        if (!e.mqExpireTime) {
            os << "\t[static].\n";
            continue;
        }
        // The stored value counts microseconds from the epoch in UTC; it is converted to local
        // time just for display.
        const ptime utc = from_time_t(0) + microseconds(*e.mqExpireTime);
        os << "\t[expires at " << to_simple_string(LocalAdj::utc_to_local(utc));
        if (e.isExpired(nowUs)) os << " (STALED)";
        os << " ]\n";
    }
    os.flags(saved);
}

// Counts stored entries, including expired ones not yet removed, so it can be above 0 while
// isEmpty_NonExpired is true.
std::size_t JioMRUAddrs::size() const { return mImpl->set.size(); }

std::string to_string(const JioMRUAddrs& addrs) {
    std::ostringstream os;
    addrs.toStream(os);
    return os.str();
}

}  // namespace jelvan
