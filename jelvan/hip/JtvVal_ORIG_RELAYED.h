#pragma once
// ORIG_RELAYED (64507): in a JCMP error, a copy of the relayed message of
// the lost packet's RELAYED parameter (the layout of RELAYED).
#include <memory>

#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_RELAYED;

class JtvVal_ORIG_RELAYED : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_ORIG_RELAYED>;

    JtvVal_ORIG_RELAYED(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    explicit JtvVal_ORIG_RELAYED(const Bytes& message);
    // Empty when relayed holds no message.
    static Ptr create(const JtvVal_RELAYED& relayed);

    const std::string& getName() const override;
    // The first word of the copied message (big-endian); false when it holds fewer than 4 bytes.
    bool getFirstWord(std::uint32_t& word) const;
};

}  // namespace jelvan
