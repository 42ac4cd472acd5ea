#pragma once
// The DIFFIE_HELLMAN parameter: group id and public value.
// Received bytes are checked here; the builders and accessors come with
// the code that uses the parameter.
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_DIFFIE_HELLMAN : public JtvValueBase {
public:
    JtvVal_DIFFIE_HELLMAN(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    const std::string& getName() const override;
};

}  // namespace jelvan
