#pragma once
// ECHO_REQUEST: opaque data the peer must echo back; signed (897) or
// unsigned (63661, ECHO_REQUEST_2).
#include "JtvVal_EchoBase.h"

namespace jelvan {

class JtvVal_ECHO_REQUEST : public JtvVal_EchoBase {
public:
    using Ptr = std::shared_ptr<JtvVal_ECHO_REQUEST>;

    JtvVal_ECHO_REQUEST(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    JtvVal_ECHO_REQUEST(const std::uint8_t* data, std::size_t len, bool isSigned);
    // Empty when the data does not fit the 16-bit length field.
    static Ptr create(const std::uint8_t* data, std::size_t len, bool isSigned);

    const std::string& getName() const override;
};

}  // namespace jelvan
