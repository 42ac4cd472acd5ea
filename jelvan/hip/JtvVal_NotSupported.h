#pragma once
// CERT and NOTIFY: kept and forwarded, never read.
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_NotSupported : public JtvValueBase {
public:
    JtvVal_NotSupported(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    const std::string& getName() const override;
};

}  // namespace jelvan
