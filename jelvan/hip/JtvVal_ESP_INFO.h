#pragma once
// The ESP_INFO parameter (RFC 5202): SPIs and keymat index.
// Received bytes are checked here; the builders and accessors come with
// the code that uses the parameter.
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_ESP_INFO : public JtvValueBase {
public:
    JtvVal_ESP_INFO(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    const std::string& getName() const override;
};

}  // namespace jelvan
