#pragma once
// The REPLY_ROUTE parameter: a 4-byte head and 16-byte HITs.
// Received bytes are checked here; the builders and accessors come with
// the code that uses the parameter.
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_REPLY_ROUTE : public JtvValueBase {
public:
    JtvVal_REPLY_ROUTE(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    const std::string& getName() const override;
};

}  // namespace jelvan
