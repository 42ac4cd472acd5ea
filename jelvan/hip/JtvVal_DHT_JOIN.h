#pragma once
// DHT_JOIN: the sender's protocol version (major, minor, patch), a number and
// a text.
#include <string>

#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_DHT_JOIN : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_DHT_JOIN>;
    static constexpr std::uint16_t kFixedValueBytes = 8;  // version, reserved, number

    JtvVal_DHT_JOIN(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    // An empty text throws std::out_of_range; a text too long for the length
    // field gives a value that create refuses.
    JtvVal_DHT_JOIN(std::uint32_t number, const std::string& text);
    static Ptr create(std::uint32_t number, const std::string& text);

    const std::string& getName() const override;
    std::uint8_t getMajor() const;
    std::uint8_t getMinor() const;
    std::uint8_t getPatch() const;
    std::uint32_t getNumber() const;
    std::string getText() const;
};

}  // namespace jelvan
