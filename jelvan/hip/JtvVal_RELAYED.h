#pragma once
// The RELAYED parameter: a whole relayed message.
// Received bytes are checked here; the builders and accessors come with
// the code that uses the parameter.
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_RELAYED : public JtvValueBase {
public:
    JtvVal_RELAYED(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    const std::string& getName() const override;
};

}  // namespace jelvan
