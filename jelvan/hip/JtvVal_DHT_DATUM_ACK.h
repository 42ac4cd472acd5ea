#pragma once
// DHT_DATUM_ACK: acknowledges a stored or pushed datum. Always 32 bytes:
// type, length 28, 6 reserved bytes, the 16-bit status, the 20-byte
// fingerprint of the acknowledged datum.
#include <cstdint>
#include <memory>
#include <string>

#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_DHT_DATUM_ACK : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_DHT_DATUM_ACK>;
    static constexpr std::uint16_t kValueBytes = 28;
    static constexpr std::size_t kFingerprintBytes = 20;

    JtvVal_DHT_DATUM_ACK(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    // Outbound: the status's low 16 bits and the fingerprint.
    JtvVal_DHT_DATUM_ACK(int status, const std::string& fingerprint);

    // Empty unless the fingerprint has 20 bytes.
    static Ptr create(int status, const std::shared_ptr<const std::string>& fingerprint);
    static Ptr create(int status, const std::string& fingerprint);

    // Both read false/empty from a received value shorter than 28 bytes.
    bool hasLayout() const { return tlvLength() == kValueBytes; }
    int getStatus() const;
    std::shared_ptr<std::string> getFingerprintPtr() const;

    const std::string& getName() const override;
};

}  // namespace jelvan
