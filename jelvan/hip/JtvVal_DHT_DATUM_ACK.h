#pragma once
// The DHT_DATUM_ACK parameter.
// Received bytes are checked here; the builders and accessors come with
// the code that uses the parameter.
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_DHT_DATUM_ACK : public JtvValueBase {
public:
    JtvVal_DHT_DATUM_ACK(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    const std::string& getName() const override;
};

}  // namespace jelvan
