#pragma once
// The ORIG_HDR parameter: the header of a packet that could not be delivered.
// Received bytes are checked here; the builders and accessors come with
// the code that uses the parameter.
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_ORIG_HDR : public JtvValueBase {
public:
    JtvVal_ORIG_HDR(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    const std::string& getName() const override;
};

}  // namespace jelvan
