#pragma once
// The HIP_TRANSFORM parameter: the offered HIP suites.
// Received bytes are checked here; the builders and accessors come with
// the code that uses the parameter.
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_HIP_TRANSFORM : public JtvValueBase {
public:
    JtvVal_HIP_TRANSFORM(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    const std::string& getName() const override;
};

}  // namespace jelvan
