#pragma once
// The FRAGGED_PKT parameter: one fragment of a large message.
// Received bytes are checked here; the builders and accessors come with
// the code that uses the parameter.
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_FRAGGED_PKT : public JtvValueBase {
public:
    JtvVal_FRAGGED_PKT(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    const std::string& getName() const override;
};

}  // namespace jelvan
