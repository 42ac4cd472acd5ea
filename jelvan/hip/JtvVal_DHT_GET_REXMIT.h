#pragma once
// DHT_GET_REXMIT: asks again for datums that a manifest listed. Value: the
// 4-byte task id, then 20-byte fingerprints in ascending byte order.
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_DHT_GET_REXMIT : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_DHT_GET_REXMIT>;
    static constexpr std::size_t kFingerprintBytes = 20;

    JtvVal_DHT_GET_REXMIT(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    explicit JtvVal_DHT_GET_REXMIT(const std::string& value);

    // The fingerprints are written in set order (ascending bytes); empty
    // when the task id is not 4 bytes, a fingerprint is not 20 bytes or the
    // parameter would exceed its 16-bit length.
    static Ptr create(const std::string& taskId, const std::set<std::string>& fingerprints);

    // False unless the value is the task id and whole fingerprints.
    bool read(std::string& taskId, std::set<std::string>& fingerprints) const;

    const std::string& getName() const override;
};

}  // namespace jelvan
