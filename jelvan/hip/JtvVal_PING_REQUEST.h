#pragma once
// The PING_REQUEST parameter of control messages.
// Received bytes are checked here; the builders and accessors come with
// the code that uses the parameter.
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_PING_REQUEST : public JtvValueBase {
public:
    JtvVal_PING_REQUEST(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    const std::string& getName() const override;
};

}  // namespace jelvan
