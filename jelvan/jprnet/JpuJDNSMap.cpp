/*
 * Answers lookups in both directions from one table with two indexes, by address and by HIT. The
 * HIT index compares values, not pointers, so an equal HIT in another object finds the same
 * entries.
 */
#include "JpuJDNSMap.h"

#include "JprLog.h"

namespace jelvan {

std::list<JpuJDNSCache::IpAddr> JpuJDNSCache::hit2vips(const HitPtr& hit, int genre) const {
    std::list<IpAddr> out;
    if (!hit) return out;
    const auto range = mTable.get<HIT>().equal_range(hit);
    for (auto it = range.first; it != range.second; ++it) {
        const bool v4 = it->mPeerVIP.is_v4();
        if (genre == kAnyAddr || (genre == kIPv4Only && v4) || (genre == kIPv6Only && !v4)) {
            out.push_back(it->mPeerVIP);
        }
    }
    return out;
}

// The reference points into the table and is valid only until that entry is erased by refresh or
// clear.
const JpuJDNSCache::HitPtr& JpuJDNSCache::vip2hit(const IpAddr& vip) const {
    const auto it = mTable.get<VIP>().find(vip);
    if (it == mTable.get<VIP>().end()) return JipHIT::srefNullPtr2Const();
    return it->mqPeerHIT;
}

bool JpuJDNSCache::refresh(const HitPtr& hit, const IpAddr& vip) {
    if (!hit) return false;
    // Erasing first lets a HIT register its present address again; the unique address index would
    // otherwise refuse the insert.
    mTable.get<HIT>().erase(hit);
    return mTable.insert(JDNSEntry{vip, hit}).second;
}

std::shared_ptr<JpuJDNSMap::IpAddr> JpuJDNSMap::getVIPbyHIT(const HitPtr& hit) const {
    const std::list<IpAddr> addrs = mCache.hit2vips(hit, JpuJDNSCache::kIPv4Only);
    if (addrs.empty()) {
        JLOG_WARNING("No IPv4 Address found for '%s'", hit ? to_string(*hit) : std::string("(null)"));
        return nullptr;
    }
    JPR_FA(addrs.size() == 1, "multiple IPv4 Address for Buddy '%s' : %d", to_string(*hit),
           static_cast<int>(addrs.size()));
    return std::make_shared<IpAddr>(addrs.front());
}

}  // namespace jelvan
