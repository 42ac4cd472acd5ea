/*
 * Declares a signature parameter that takes its accessors and cached check from JtvSignatureValue
 * and adds its own name and construction from a packet and an identity.
 */
#pragma once
// HIP_SIGNATURE_2: the R1 signature (see JtvVal_HIP_SIGNATURE.h).
#include "JtvVal_HIP_SIGNATURE.h"

namespace jelvan {

class JtvVal_HIP_SIGNATURE_2 : public JtvSignatureValue {
public:
    using Ptr = std::shared_ptr<JtvVal_HIP_SIGNATURE_2>;
    using JtvSignatureValue::JtvSignatureValue;
    JtvVal_HIP_SIGNATURE_2(const JipPacket& packet, const JipMyHostID& owner);

    static Ptr create(const JipPacket& packet, const JipMyHostID& owner);
    const std::string& getName() const override;
};

}  // namespace jelvan
