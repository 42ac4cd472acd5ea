#pragma once
// The ESP_TRANSFORM parameter: the offered ESP suites; the 64-bit sequence number flag is refused.
// Received bytes are checked here; the builders and accessors come with
// the code that uses the parameter.
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_ESP_TRANSFORM : public JtvValueBase {
public:
    JtvVal_ESP_TRANSFORM(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    const std::string& getName() const override;
};

}  // namespace jelvan
