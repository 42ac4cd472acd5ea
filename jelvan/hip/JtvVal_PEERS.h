#pragma once
// PEERS: a peer type and a list of HITs (a base exchange's leaf set, or the
// peers an UPDATE names).
#include <list>

#include "JipHIT.h"
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_PEERS : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_PEERS>;
    using HITQList = std::list<JipHIT::ConstPtr>;
    using HITQListPtr = std::shared_ptr<HITQList>;

    enum PeerType : std::uint8_t {
        PEERS_LEAFSET = 1,  // base exchange (the sender's leaf set) and control messages
        PEERS_UPDATE = 2,   // UPDATE packets
    };

    JtvVal_PEERS(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    // An empty list is a broken invariant.
    JtvVal_PEERS(const HITQList& rPeerHitQs, std::uint8_t peerType);
    // Empty when the list does not fit the length field.
    static Ptr create(const HITQList& peers, std::uint8_t peerType);

    const std::string& getName() const override;
    std::uint8_t getPeerType() const;
    // The HITs whose 16 bytes lie wholly inside the value, in order.
    HITQListPtr getHITQListPtr() const;
};

}  // namespace jelvan
