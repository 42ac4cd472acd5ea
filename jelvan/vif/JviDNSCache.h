#pragma once
// The VIP-to-HIT cache: which buddy machine owns a virtual IPv4 address.
// The switch looks up every outbound ARP request and unicast IPv4 frame
// here, and every inbound frame's source; the buddy administration fills
// it from the buddy control messages. Entries stay until their HIT is
// refreshed or removed; nothing expires.
//
// One table, two orderings: by VIP (unique: one owner per address) and by
// HIT value (a HIT owns any number of addresses). It always holds
// 255.255.255.255 owned by the all-ones HIT, so that ARP for the limited
// broadcast is answered with ff:ff:ff:ff:ff:ff and no buddy can claim it.
//
// The addresses come from peers (their announced VIPs): a peer gets only host
// addresses of the own VIP's subnet, never the own VIP, and never an address
// another HIT holds. Only the "VIF Facade" thread uses the cache; no lock.
#include <boost/asio/ip/address_v4.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <cstdint>
#include <list>
#include <memory>

#include "JipHIT.h"
#include "JprText.h"

namespace jelvan {

class JviDNSCache {
public:
    using Ptr = std::shared_ptr<JviDNSCache>;
    using AddrList = std::list<boost::asio::ip::address_v4>;

    struct JDNSEntry {
        std::uint32_t mVIP;  // host order
        JipHIT::ConstPtr mqPeerHIT;
    };
    struct VIP {};
    struct HIT {};
    using Table = boost::multi_index_container<
        JDNSEntry,
        boost::multi_index::indexed_by<
            boost::multi_index::ordered_unique<boost::multi_index::tag<VIP>,
                                               boost::multi_index::member<JDNSEntry, std::uint32_t, &JDNSEntry::mVIP>>,
            boost::multi_index::ordered_non_unique<
                boost::multi_index::tag<HIT>,
                boost::multi_index::member<JDNSEntry, JipHIT::ConstPtr, &JDNSEntry::mqPeerHIT>,
                less4TPtr<const JipHIT>>>>;

    // A cache with only the broadcast entry; empty on failure.
    static Ptr create();
    JviDNSCache();
    JviDNSCache(const JviDNSCache&) = delete;
    JviDNSCache& operator=(const JviDNSCache&) = delete;
    virtual ~JviDNSCache();

    // The owner of vip, or the shared null HIT.
    const JipHIT::ConstPtr& vip2hit(const boost::asio::ip::address_v4& vip) const;
    const JipHIT::ConstPtr& vip2hit(std::uint32_t vip) const;

    // hit owns exactly vip from now on (the broadcast entry; no subnet rule).
    bool refresh(const JipHIT::ConstPtr& hit, const boost::asio::ip::address_v4& vip);
    // hit owns exactly the acceptable addresses of vips from now on. An
    // address outside the own subnet, the own VIP, or one that another HIT
    // holds is refused with a log line and the rest still enter. Whether the
    // last address of the list added an entry.
    bool refresh(const JipHIT::ConstPtr& hit, const AddrList& vips);
    // Removes every entry of hit; how many there were.
    std::size_t remove(const JipHIT::ConstPtr& hit);

    // The own VIP and its prefix length, which decide the acceptable
    // addresses. Until it is set, no address of a peer is accepted.
    void setLocalNet(const boost::asio::ip::address_v4& vip, std::uint8_t prefixLength);
    // Whether a peer may own vip.
    bool isAcceptable(std::uint32_t vip) const;

    const Table& refTable() const { return mTable; }

private:
    Table mTable;
    std::uint32_t mLocalVIP = 0;
    std::uint8_t mLocalPrefix = 0;  // 0: not set
};

}  // namespace jelvan
