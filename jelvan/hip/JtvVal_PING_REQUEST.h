#pragma once
// PING_REQUEST (64504): a JCMP query's ping (layout: JtvVal_PingBase.h).
#include <memory>

#include "JtvVal_PingBase.h"

namespace jelvan {

class JtvVal_PING_REQUEST : public JtvVal_PingBase {
public:
    using Ptr = std::shared_ptr<JtvVal_PING_REQUEST>;

    JtvVal_PING_REQUEST(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    JtvVal_PING_REQUEST(std::uint16_t id, std::uint8_t flags, std::uint8_t secondByte, std::uint64_t sendTimeMs);
    // Stamped with sendTimeMs (milliseconds since 2000-01-01 UTC, passed in
    // so the caller's clock decides); empty when it could not be built.
    static Ptr create(std::uint16_t id, std::uint8_t flags, std::uint8_t secondByte, std::uint64_t sendTimeMs);

    const std::string& getName() const override;
};

}  // namespace jelvan
