#pragma once
// DHT_GET_MANIFEST: what the storing peers hold under a key. Value: the
// 4-byte task id, h (1 byte), reserved (1), f (2), h replica HITs of 16
// bytes, f fingerprints of 20 bytes; received only when its length is
// exactly 8 + 16 h + 20 f.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_DHT_GET_MANIFEST : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_DHT_GET_MANIFEST>;
    static constexpr std::size_t kTaskIdBytes = 4;
    static constexpr std::size_t kHitBytes = 16;
    static constexpr std::size_t kFingerprintBytes = 20;

    JtvVal_DHT_GET_MANIFEST(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    explicit JtvVal_DHT_GET_MANIFEST(const std::string& value);

    // Empty when the task id is not 4 bytes, a HIT or fingerprint has the
    // wrong size, there are more than 255 HITs or the value would exceed the
    // 16-bit length.
    static Ptr create(const std::string& taskId, const std::vector<std::string>& replicaHits,
                      const std::vector<std::string>& fingerprints);

    bool read(std::string& taskId, std::vector<std::string>& replicaHits, std::vector<std::string>& fingerprints) const;

    const std::string& getName() const override;
};

}  // namespace jelvan
