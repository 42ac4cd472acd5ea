#pragma once
// The SOLUTION parameter: the answered puzzle and J.
// Received bytes are checked here; the builders and accessors come with
// the code that uses the parameter.
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_SOLUTION : public JtvValueBase {
public:
    JtvVal_SOLUTION(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    const std::string& getName() const override;
};

}  // namespace jelvan
