#pragma once
// The ORIG_RELAYED parameter.
// Received bytes are checked here; the builders and accessors come with
// the code that uses the parameter.
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_ORIG_RELAYED : public JtvValueBase {
public:
    JtvVal_ORIG_RELAYED(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    const std::string& getName() const override;
};

}  // namespace jelvan
