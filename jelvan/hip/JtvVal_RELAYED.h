#pragma once
// RELAYED (64502): one whole transport message carried for a relay hop,
//
//   0 type   2 length n   4 the message (n bytes), zero padding to 8
//
// The message follows the transport rule of its first word: 0 and a HIP
// packet, or the SPI of a sack in wire form (a DATA sack stays sealed under
// the keys of its own two ends; the relay cannot read it).
//
// createRelayRoutedHipPkt nests a packet for a route of relays [H1..Hn]: a
// type-66 packet from the packet's sender to H1 carrying a type-66 packet
// from H1 to H2, ..., whose innermost layer, from Hn-1 to Hn, carries the
// packet itself. Each hop takes one layer off.
#include <list>
#include <memory>
#include <vector>

#include "JipHIT.h"
#include "JipPacket.h"
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_RELAYED : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_RELAYED>;
    using HITQList = std::list<JipHIT::ConstPtr>;

    JtvVal_RELAYED(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    // The message unchanged.
    explicit JtvVal_RELAYED(const Bytes& message);
    // Four zero bytes, then the packet as dumpAll2ExtBuf writes it.
    explicit JtvVal_RELAYED(const JipPacket& packet);
    // Empty when the message is empty or does not fit the length field.
    static Ptr create(const Bytes& message);
    static Ptr create(const JipPacket& packet);
    // packet nested for route (see above); the packet itself for an empty
    // route; empty (logged) when a layer cannot be made or would pass the
    // 2048 bytes of a packet.
    static JipPacket::ConstPtr createRelayRoutedHipPkt(const JipPacket::ConstPtr& packet, const HITQList& route);

    const std::string& getName() const override;
    // The relayed message, copied on the first call and kept; an empty
    // pointer when the parameter holds no message.
    const BytesPtr& refRelayedBuf() const;

private:
    mutable BytesPtr mqRelayed;
    mutable bool mCopied = false;
};

}  // namespace jelvan
