#pragma once
// ECHO_RESPONSE: the data of an ECHO_REQUEST echoed back; signed (961) or
// unsigned (63425, ECHO_RESPONSE_2).
#include "JtvVal_EchoBase.h"

namespace jelvan {

class JtvVal_ECHO_RESPONSE : public JtvVal_EchoBase {
public:
    using Ptr = std::shared_ptr<JtvVal_ECHO_RESPONSE>;

    JtvVal_ECHO_RESPONSE(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    JtvVal_ECHO_RESPONSE(const std::uint8_t* data, std::size_t len, bool isSigned);
    // Empty when the data does not fit the 16-bit length field.
    static Ptr create(const std::uint8_t* data, std::size_t len, bool isSigned);

    const std::string& getName() const override;
};

}  // namespace jelvan
