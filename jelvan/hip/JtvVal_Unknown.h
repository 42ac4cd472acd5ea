#pragma once
// A parameter of a number the registry does not know: kept, counted and
// forwarded with its packet, and known by the number in its own bytes.
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_Unknown : public JtvValueBase {
public:
    JtvVal_Unknown(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    // The number read from the first two bytes (65535 when fewer are held).
    TypeID getTypeId() const override;
    const std::string& getName() const override;
};

}  // namespace jelvan
