#pragma once
// What ECHO_REQUEST and ECHO_RESPONSE share: an opaque value of up to
// 0xFFFF bytes, built from data or read from a received parameter.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_EchoBase : public JtvValueBase {
public:
    // The opaque value bytes (never past the parameter's end).
    std::string_view getOpaque() const;

protected:
    // Received.
    JtvVal_EchoBase(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    // Built; fails (OUTB_FAILED) when the data does not fit the 16-bit length field.
    JtvVal_EchoBase(const JtvTypeBase& type, const std::uint8_t* data, std::size_t len);
};

}  // namespace jelvan
