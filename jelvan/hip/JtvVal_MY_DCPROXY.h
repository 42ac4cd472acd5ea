#pragma once
// The MY_DCPROXY parameter: the direct-connect proxy a host behind NAT uses.
// Received bytes are checked here; the builders and accessors come with
// the code that uses the parameter.
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_MY_DCPROXY : public JtvValueBase {
public:
    JtvVal_MY_DCPROXY(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    const std::string& getName() const override;
};

}  // namespace jelvan
