#pragma once
// The META sack: one HIP packet carried inside an association (a packet on
// its way further, a type-66 packet with a fragment, or a protected packet
// of the association). On the wire bit 31 of its SPI is set.
#include "JioSack.h"
#include "JipPacket.h"

namespace jelvan {

class JioMeta : public JioSack {
    struct Key {
        explicit Key() = default;
    };

public:
    using Ptr = std::shared_ptr<JioMeta>;
    using ConstPtr = std::shared_ptr<const JioMeta>;

    // A sack around an outbound packet; empty for an empty packet.
    static Ptr create(const JipHIT::ConstPtr& sndr, const JipHIT::ConstPtr& rcvr, const JipPacket::ConstPtr& packet,
                      const JioLinkIf::ConstPtr& link, const JioAddr::Ptr& addr, bool isLasthopDstAddrNeeded);
    // A sack around the HIP packet in a decrypted buffer (all of it, or
    // length bytes at offset); empty when they do not parse as a packet.
    static Ptr create(const JipHIT::ConstPtr& sndr, const JipHIT::ConstPtr& rcvr, const JioBytesPtr& buffer,
                      const JioLinkIf::ConstPtr& link, const JioAddr::Ptr& addr);
    static Ptr create(const JipHIT::ConstPtr& sndr, const JipHIT::ConstPtr& rcvr, const JioBytesPtr& buffer,
                      std::size_t offset, std::size_t length, const JioLinkIf::ConstPtr& link,
                      const JioAddr::Ptr& addr);
    // A copy for a relay hop: the same packet and loop count under new HITs,
    // without address, link, wire form or fragments.
    static Ptr create(const JioMeta& meta, const JipHIT::ConstPtr& sndr, const JipHIT::ConstPtr& rcvr,
                      bool isLasthopDstAddrNeeded);

    JioMeta(Key, const JipHIT::ConstPtr& sndr, const JipHIT::ConstPtr& rcvr, const JipPacket::ConstPtr& packet,
            const JioLinkIf::ConstPtr& link, const JioAddr::Ptr& addr, bool isLasthopDstAddrNeeded);
    ~JioMeta() override;

    int getSubType() const override;
    // The packet's length from its header.
    std::size_t getPktLength() const override;
    const JioBytesPtr& refEncBufPtr() const override;
    QListPtr createFraggedSacks(std::size_t fragmentSize) const override;

    const JipPacket::ConstPtr& refHipPktPtr() const { return mqPacket; }
    // Set: the UDP endpoint adds LASTHOP_DSTADDR to a copy of the packet
    // before sending, so the receiver learns the address it was reached at.
    bool isLasthopDstAddrNeeded() const { return mLasthopNeeded; }

private:
    JipPacket::ConstPtr mqPacket;
    bool mLasthopNeeded;
};

}  // namespace jelvan
