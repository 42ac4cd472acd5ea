#pragma once
// HMAC and HMAC_2 (RFC 5201 sections 5.2.10, 5.2.11): always 24 bytes, the
// MAC right-aligned in the 20-byte field (an MD5 MAC follows 4 zero bytes).
// The keyed computation lives with the key vault (hipcrypto); this class
// holds the bytes and the cached result of the first check.
#include "JtvValueBase.h"

namespace jelvan {

class JtvHmacValue : public JtvValueBase {
public:
    static constexpr std::size_t kMacFieldBytes = 20;
    static constexpr std::size_t kParamBytes = 24;

    // Received bytes: refused unless exactly 24.
    JtvHmacValue(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    // Outbound: the MAC (at most 20 bytes) right-aligned; OUTB_FAILED when longer.
    JtvHmacValue(const JtvTypeBase& type, std::size_t macLen, const std::uint8_t* mac);

    const std::uint8_t* macField() const { return mBuf + kHeaderBytes; }

    // The cached check: -1 not checked yet, 0 failed, 1 passed.
    int cachedCheck() const { return mCheck; }
    void setCachedCheck(bool ok) const { mCheck = ok ? 1 : 0; }

private:
    mutable int mCheck = -1;
};

class JtvVal_HMAC : public JtvHmacValue {
public:
    using Ptr = std::shared_ptr<JtvVal_HMAC>;
    using JtvHmacValue::JtvHmacValue;
    JtvVal_HMAC(const std::uint8_t* mac, std::size_t macLen);
    // Empty unless the value is complete.
    static Ptr create(const std::uint8_t* mac, std::size_t macLen);
    const std::string& getName() const override;
};

}  // namespace jelvan
