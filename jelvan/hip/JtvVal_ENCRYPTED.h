#pragma once
// ENCRYPTED (RFC 5201 section 5.2.15): reserved word, IV, then one whole
// inner parameter encrypted under the HIP suite. Encryption and decryption
// are hipcrypto's (JhcEncrypted); this class holds the bytes and the inner
// parameter once it was decrypted.
#include <cstdint>
#include <utility>

#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_ENCRYPTED : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_ENCRYPTED>;

    JtvVal_ENCRYPTED(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    JtvVal_ENCRYPTED(const std::uint8_t* iv, std::size_t ivLen, const std::uint8_t* ct, std::size_t ctLen);

    // Length 4 + IV + ciphertext; empty when that does not fit a parameter.
    static Ptr create(const std::uint8_t* iv, std::size_t ivLen, const std::uint8_t* ct, std::size_t ctLen);

    // The bytes behind the reserved word (IV and ciphertext), or {nullptr, 0}.
    std::pair<const std::uint8_t*, std::size_t> getIvAndCiphertext() const;

    // The decrypted inner parameter: whether decryption ran, for which type,
    // the value (empty when it failed) and the plaintext it lives in.
    bool innerDone() const { return mInnerDone; }
    std::uint16_t innerType() const { return mInnerType; }
    const JtvValueBase::Ptr& innerValue() const { return mqInner; }
    void setInner(std::uint16_t type, const JtvValueBase::Ptr& value, const BytesPtr& plain) const {
        mInnerDone = true;
        mInnerType = type;
        mqInner = value;
        mqInnerBuf = plain;
    }

    const std::string& getName() const override;

private:
    mutable bool mInnerDone = false;
    mutable std::uint16_t mInnerType = 0;
    mutable JtvValueBase::Ptr mqInner;
    mutable BytesPtr mqInnerBuf;
};

}  // namespace jelvan
