#pragma once
// HMAC_2: the HMAC whose input also covers the sender's HOST_ID (see JtvVal_HMAC.h).
#include "JtvVal_HMAC.h"

namespace jelvan {

class JtvVal_HMAC_2 : public JtvHmacValue {
public:
    using Ptr = std::shared_ptr<JtvVal_HMAC_2>;
    using JtvHmacValue::JtvHmacValue;
    JtvVal_HMAC_2(const std::uint8_t* mac, std::size_t macLen);
    static Ptr create(const std::uint8_t* mac, std::size_t macLen);
    const std::string& getName() const override;
};

}  // namespace jelvan
