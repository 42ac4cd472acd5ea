#pragma once
// The ENCRYPTED parameter: nested parameters under the association's cipher.
// Received bytes are checked here; the builders and accessors come with
// the code that uses the parameter.
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_ENCRYPTED : public JtvValueBase {
public:
    JtvVal_ENCRYPTED(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    const std::string& getName() const override;
};

}  // namespace jelvan
