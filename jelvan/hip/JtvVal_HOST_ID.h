#pragma once
// HOST_ID (RFC 5201 section 5.2.8): a host identity's public key and its
// domain identifier. A received value parses its identity on first use and
// refuses any key or identifier that would lie outside its bytes.
#include <string>

#include "JipHostID.h"
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_HOST_ID : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_HOST_ID>;

    // Received bytes owned by the packet, or a vector the value co-owns.
    JtvVal_HOST_ID(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    JtvVal_HOST_ID(const JtvTypeBase& type, const BytesPtr& bytes);
    // Builds the parameter of an identity (a key encoding over 512 bytes is a
    // broken invariant).
    explicit JtvVal_HOST_ID(const JipHostID& hostId);
    // An outbound copy in an own buffer; the parsed identity is not copied.
    JtvVal_HOST_ID(const JtvVal_HOST_ID& other);
    JtvVal_HOST_ID& operator=(const JtvVal_HOST_ID&) = delete;

    static Ptr create(const JipHostID& hostId);
    static Ptr create4IN2OUT(const JtvVal_HOST_ID& received);
    // A whole HOST_ID parameter in a string: parsed, then copied out; empty
    // when it holds no identity.
    static Ptr create(const std::string& wholeTlv);

    const std::string& getName() const override;
    // The identity (indexed, so a known HIT gives the known object), or empty.
    const JipHostID::ConstPtr& refParse() const;

private:
    mutable JipHostID::ConstPtr mqHostID;
};

}  // namespace jelvan
