#pragma once
// DIFFIE_HELLMAN (RFC 5201 section 5.2.6): group id, then the public value
// as its minimal big-endian bytes (length - 1 of them; no separate length).
// Key pairs and the shared secret are hipcrypto's (JipDH).
#include <cstdint>
#include <utility>

#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_DIFFIE_HELLMAN : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_DIFFIE_HELLMAN>;

    JtvVal_DIFFIE_HELLMAN(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    JtvVal_DIFFIE_HELLMAN(std::uint8_t groupId, const std::uint8_t* pub, std::size_t pubLen);

    // Empty for an empty public value or one that does not fit a parameter.
    static Ptr create(std::uint8_t groupId, const std::uint8_t* pub, std::size_t pubLen);

    // 0 when the value holds no group byte.
    std::uint8_t getGroupId() const;
    // The public value's bytes, or {nullptr, 0} when there are none.
    std::pair<const std::uint8_t*, std::size_t> getPublicValue() const;

    const std::string& getName() const override;
};

}  // namespace jelvan
