#pragma once
// The name map of the app transport: the (VIP, HIT) pairs of the current
// buddy machines. The transport asks it for a buddy's VIP before it connects
// and for the HIT behind the address of every connection. An address belongs
// to at most one HIT, and a HIT has at most one address. Used only on its
// owner's thread; no lock.
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <ostream>

#include "JipHIT.h"

namespace jelvan {

class JpuJDNSCache {
public:
    using IpAddr = boost::asio::ip::address;
    using HitPtr = std::shared_ptr<const JipHIT>;

    struct JDNSEntry {
        IpAddr mPeerVIP;
        HitPtr mqPeerHIT;
    };
    struct VIP {};
    struct HIT {};
    // Empty pointers sort first.
    struct HitLess {
        bool operator()(const HitPtr& a, const HitPtr& b) const {
            if (!a || !b) return !a && b;
            return *a < *b;
        }
    };
    using Table = boost::multi_index_container<
        JDNSEntry,
        boost::multi_index::indexed_by<
            boost::multi_index::ordered_unique<boost::multi_index::tag<VIP>,
                                               boost::multi_index::member<JDNSEntry, IpAddr, &JDNSEntry::mPeerVIP>>,
            boost::multi_index::ordered_non_unique<
                boost::multi_index::tag<HIT>, boost::multi_index::member<JDNSEntry, HitPtr, &JDNSEntry::mqPeerHIT>,
                HitLess>>>;

    // Which addresses hit2vips returns.
    enum IpAddrGenre : int { kAnyAddr = 0, kIPv4Only = 1, kIPv6Only = 2 };

    JpuJDNSCache() = default;
    JpuJDNSCache(const JpuJDNSCache&) = delete;
    JpuJDNSCache& operator=(const JpuJDNSCache&) = delete;
    virtual ~JpuJDNSCache() = default;

    std::list<IpAddr> hit2vips(const HitPtr& hit, int genre) const;
    // The HIT of vip, or the empty HIT pointer.
    const HitPtr& vip2hit(const IpAddr& vip) const;
    // Removes hit's entries, then maps vip to it; false when vip belongs to
    // another HIT (hit is then left without an entry).
    bool refresh(const HitPtr& hit, const IpAddr& vip);
    void clear() { mTable.clear(); }
    std::size_t size() const { return mTable.size(); }

private:
    Table mTable;
};

class JpuJDNSMap {
public:
    using IpAddr = JpuJDNSCache::IpAddr;
    using HitPtr = JpuJDNSCache::HitPtr;

    JpuJDNSMap() = default;
    JpuJDNSMap(const JpuJDNSMap&) = delete;
    JpuJDNSMap& operator=(const JpuJDNSMap&) = delete;
    virtual ~JpuJDNSMap() = default;

    // Refills the map from buddy-list records in list order: any range of
    // records (or shared records) with refHITPtr() and getVIP() (the first VIP of the
    // machine as a host-order number; 0 for a user record). The number of
    // records processed.
    template <class Records>
    std::size_t refreshAll(const Records& records) {
        mCache.clear();
        std::size_t n = 0;
        for (const auto& r : records) {
            ++n;
            refreshOne(r);
        }
        return n;
    }
    // A new copy of hit's IPv4 address, or empty (logged).
    std::shared_ptr<IpAddr> getVIPbyHIT(const HitPtr& hit) const;

    JpuJDNSCache& refCache() { return mCache; }
    const JpuJDNSCache& refCache() const { return mCache; }
    virtual void toStream(std::ostream&) const {}

private:
    template <class R>
    void refreshOne(const std::shared_ptr<R>& r) {
        if (r) refreshOne(*r);
    }
    template <class R>
    void refreshOne(const R& r) {
        mCache.refresh(r.refHITPtr(), IpAddr(boost::asio::ip::address_v4(r.getVIP())));
    }

    JpuJDNSCache mCache;
};

}  // namespace jelvan
