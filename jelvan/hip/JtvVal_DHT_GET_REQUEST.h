#pragma once
// DHT_GET_REQUEST: asks the storing peers for the datums under a key.
// Value: the 4-byte task id, the 16-byte putter HIT named by the load (the
// all-zero HIT names every putter), then the key text.
#include <cstdint>
#include <memory>
#include <string>

#include "JipHIT.h"
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_DHT_GET_REQUEST : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_DHT_GET_REQUEST>;
    static constexpr std::size_t kTaskIdBytes = 4;
    static constexpr std::uint16_t kFixedValueBytes = 20;

    JtvVal_DHT_GET_REQUEST(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    explicit JtvVal_DHT_GET_REQUEST(const std::string& value);

    // Empty unless the task id has 4 bytes and the key fits the parameter.
    static Ptr create(const std::string& taskId, const std::string& key, const JipHIT& putter);

    // The three fields; false (outputs untouched) when the value is shorter
    // than its 20 fixed bytes.
    bool read(std::string& taskId, JipHIT::Ptr& putter, std::string& key) const;

    const std::string& getName() const override;
};

}  // namespace jelvan
