#pragma once
// FIRSTHOP_SRCADDR: the source transport address of a packet as the first
// overlay hop saw it. Value: one IPv4 endpoint record and 12 zero bytes.
#include "JioAddr.h"
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_FIRSTHOP_SRCADDR : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_FIRSTHOP_SRCADDR>;
    static constexpr std::uint16_t kValueBytes = 20;

    JtvVal_FIRSTHOP_SRCADDR(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    explicit JtvVal_FIRSTHOP_SRCADDR(const JioAddr& addr);
    // Empty for an empty address.
    static Ptr create(const JioAddr::Ptr& addr);

    const std::string& getName() const override;
    // The carried address, or empty when the record cannot be converted.
    JioAddr::Ptr getJioAddr() const;
};

}  // namespace jelvan
