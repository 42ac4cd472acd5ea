#pragma once
// The HIP_SIGNATURE_2 parameter (R1 signature).
// Received bytes are checked here; the builders and accessors come with
// the code that uses the parameter.
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_HIP_SIGNATURE_2 : public JtvValueBase {
public:
    JtvVal_HIP_SIGNATURE_2(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    const std::string& getName() const override;
};

}  // namespace jelvan
