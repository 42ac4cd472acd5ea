#pragma once
// The MKLEAF_TALLY parameter.
// Received bytes are checked here; the builders and accessors come with
// the code that uses the parameter.
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_MKLEAF_TALLY : public JtvValueBase {
public:
    JtvVal_MKLEAF_TALLY(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    const std::string& getName() const override;
};

}  // namespace jelvan
