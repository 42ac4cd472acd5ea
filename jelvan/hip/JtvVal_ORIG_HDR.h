#pragma once
// ORIG_HDR (64506): the fixed HIP header of a packet that could not be
// delivered, byte for byte (40 bytes of value, 4 of padding).
//
//   4 next header  5 header length  6 packet type  7 version
//   8 checksum (hops)  10 controls  12 sender HIT  28 receiver HIT
#include <memory>

#include "JipHIT.h"
#include "JtvValueBase.h"

namespace jelvan {

class JipPacket;

class JtvVal_ORIG_HDR : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_ORIG_HDR>;
    static constexpr std::uint16_t kValueBytes = 40;

    JtvVal_ORIG_HDR(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    explicit JtvVal_ORIG_HDR(const JipPacket& packet);
    // The first 40 bytes of packet's header; empty when it has none.
    static Ptr create(const JipPacket& packet);

    const std::string& getName() const override;
    std::uint8_t getOrigPktType() const;
    JipHIT::ConstPtr getOrigSndrHITPtr() const;
    JipHIT::ConstPtr getOrigRcvrHITPtr() const;
};

}  // namespace jelvan
