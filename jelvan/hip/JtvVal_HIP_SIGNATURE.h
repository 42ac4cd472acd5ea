#pragma once
// HIP_SIGNATURE and HIP_SIGNATURE_2 (RFC 5201 sections 5.2.12, 5.2.13):
// algorithm byte, then the signature (1..512 bytes) over the message digest
// of the packet (JipPacket::createMsgDigest; SIGNATURE_2 zeroes the receiver
// HIT and the puzzle's opaque and I, so one signed R1 serves every copy).
#include <cstdint>
#include <utility>

#include "JtvValueBase.h"

namespace jelvan {

class JipHostID;
class JipMyHostID;
class JipPacket;

class JtvSignatureValue : public JtvValueBase {
public:
    // Received bytes: no size rule here; the accessors stay inside the bytes.
    JtvSignatureValue(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    // Outbound: signs the packet for the value's type with the own identity.
    // No digest leaves the value OUTB_FAILED; a signature length outside
    // 1..512 is the broken invariant "illegal length for <name>: %d.\n".
    JtvSignatureValue(const JtvTypeBase& type, const JipPacket& packet, const JipMyHostID& me);

    // The algorithm byte (0 when the value holds none).
    std::uint8_t getAlgorithm() const;
    // The signature bytes (length - 1 from offset 5), or {nullptr, 0}.
    std::pair<const std::uint8_t*, std::size_t> signature() const;

    // The cached check: -1 not checked yet, 0 failed, 1 passed.
    int cachedCheck() const { return mCheck; }
    void setCachedCheck(bool ok) const { mCheck = ok ? 1 : 0; }

private:
    mutable int mCheck = -1;
};

class JtvVal_HIP_SIGNATURE : public JtvSignatureValue {
public:
    using Ptr = std::shared_ptr<JtvVal_HIP_SIGNATURE>;
    using JtvSignatureValue::JtvSignatureValue;
    JtvVal_HIP_SIGNATURE(const JipPacket& packet, const JipMyHostID& me);

    // Signs the packet as it stands (every parameter below 61697 in place).
    static Ptr create(const JipPacket& packet, const JipMyHostID& me);
    // True when sig (of type 61697 or 61633, whose dump rules apply) is a
    // valid signature of the packet by peer. The algorithm byte must match
    // the peer's algorithm before any digest is computed.
    static bool verify(const JtvTypeBase& type, const JtvSignatureValue& sig, const JipPacket& packet,
                       const JipHostID& peer);
    const std::string& getName() const override;
};

}  // namespace jelvan
