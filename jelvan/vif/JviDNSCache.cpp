/*
 * Keeps a table that ties virtual addresses to the HITs owning them, and guards what peers may
 * enter. Both refresh overloads first drop everything the HIT held and then insert anew; the
 * unique address ordering settles a conflict in favour of the holder already there. The list
 * overload passes each address through isAcceptable, which refuses everything until setLocalNet
 * has supplied a usable net.
 */
#include "JviDNSCache.h"

#include <new>

#include "JprLog.h"
#include "detail/JviText.h"

namespace jelvan {

JviDNSCache::Ptr JviDNSCache::create() {
    Ptr cache(new (std::nothrow) JviDNSCache());
    if (!cache) JLOG_RETURN_ERROR("out of memory");
    return cache;
}

JviDNSCache::JviDNSCache() {
    // Entered through the single-address overload because the list overload would refuse it while
    // no local net is set.
    const JipHIT::ConstPtr& all = JipHIT::srefKeyMAXPtr();
    JPR_FA(all != 0, "unable to create broadcast HIT.\n");
    refresh(all, boost::asio::ip::address_v4::broadcast());
}

JviDNSCache::~JviDNSCache() = default;

const JipHIT::ConstPtr& JviDNSCache::vip2hit(const boost::asio::ip::address_v4& vip) const {
    return vip2hit(vip.to_uint());
}

// A hit returns a reference into the table entry, valid only until that entry is erased; copy it
// before any refresh or remove.
const JipHIT::ConstPtr& JviDNSCache::vip2hit(std::uint32_t vip) const {
    const auto& byVip = mTable.get<VIP>();
    const auto it = byVip.find(vip);
    return it == byVip.end() ? JipHIT::srefNullPtr2Const() : it->mqPeerHIT;
}

bool JviDNSCache::refresh(const JipHIT::ConstPtr& hit, const boost::asio::ip::address_v4& vip) {
    remove(hit);
    const bool inserted = mTable.insert(JDNSEntry{vip.to_uint(), hit}).second;
    JPR_FA(inserted, "unable to refresh JDNS Cache.\n");
    return true;
}

bool JviDNSCache::refresh(const JipHIT::ConstPtr& hit, const AddrList& vips) {
    // Clearing first lets a HIT name an address it already held without meeting its own old entry.
    // An empty list therefore just removes.
    remove(hit);
    bool added = false;
    for (const auto& addr : vips) {
        const std::uint32_t vip = addr.to_uint();
        added = false;
        if (!hit) continue;
        if (!isAcceptable(vip)) {
            JLOG_DROP(JLL_WARNING, jviHitText(hit), "VIP %s of %s refused: no host address of %s/%d, or my own",
                      jviIpText(vip), jviHitText(hit), jviIpText(mLocalVIP), static_cast<int>(mLocalPrefix));
            continue;
        }
        const auto result = mTable.insert(JDNSEntry{vip, hit});
        if (result.second) {
            added = true;
            continue;
        }
        const JipHIT::ConstPtr& owner = result.first->mqPeerHIT;
        if (owner == hit || (owner && *owner == *hit)) continue;  // named twice in the list
        JLOG_DROP(JLL_ERROR, jviHitText(hit),
                  "unable to refresh JDNS Cache: VIP conflict for diff. HITs : (%s,%s) vs.(%s,%s)\n", jviIpText(vip),
                  jviHitText(hit), jviIpText(result.first->mVIP), jviHitText(owner));
    }
    return added;
}

std::size_t JviDNSCache::remove(const JipHIT::ConstPtr& hit) {
    if (!hit) return 0;
    return mTable.get<HIT>().erase(hit);
}

void JviDNSCache::setLocalNet(const boost::asio::ip::address_v4& vip, std::uint8_t prefixLength) {
    mLocalVIP = vip.to_uint();
    // A length above 32 becomes 0, so isAcceptable refuses every address. Entries already in the
    // table are not checked again.
    mLocalPrefix = prefixLength <= 32 ? prefixLength : 0;
}

bool JviDNSCache::isAcceptable(std::uint32_t vip) const {
    if (mLocalPrefix == 0 || mLocalVIP == 0 || vip == mLocalVIP) return false;
    // For /24 the shift leaves 0xff, inverted to 0xffffff00. /32 is handled apart because shifting
    // a 32-bit value by 32 is undefined.
    const std::uint32_t mask = mLocalPrefix == 32 ? 0xffffffffu : ~(0xffffffffu >> mLocalPrefix);
    if ((vip & mask) != (mLocalVIP & mask)) return false;
    // Below /31 the all-zeros and all-ones host parts are the network and its broadcast.
    if (mLocalPrefix <= 30 && ((vip & ~mask) == 0 || (vip & ~mask) == ~mask)) return false;
    return true;
}

}  // namespace jelvan
