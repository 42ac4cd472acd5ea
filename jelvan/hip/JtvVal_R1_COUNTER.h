#pragma once
// The R1_COUNTER parameter: the R1 generation counter.
// Received bytes are checked here; the builders and accessors come with
// the code that uses the parameter.
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_R1_COUNTER : public JtvValueBase {
public:
    JtvVal_R1_COUNTER(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    const std::string& getName() const override;
};

}  // namespace jelvan
