#pragma once
// SOLUTION (RFC 5201 section 5.2.5): K, reserved, opaque and I copied from
// the puzzle (the "hip_cookie"), then J; 24 bytes. The responder's check
// result (the DH key pair of the R1 that issued the puzzle) is kept with it.
#include <cstdint>

#include "JtvValueBase.h"

namespace jelvan {

class JipDH;
class JtvVal_PUZZLE;

class JtvVal_SOLUTION : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_SOLUTION>;
    static constexpr std::size_t kParamBytes = 24;
    static constexpr std::size_t kIOffset = 8;
    static constexpr std::size_t kJOffset = 16;

    JtvVal_SOLUTION(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    JtvVal_SOLUTION(const JtvVal_PUZZLE& puzzle, const std::uint8_t* j8);

    // K, reserved 0, opaque and I from the puzzle, and J.
    static Ptr create(const JtvVal_PUZZLE& puzzle, const std::uint8_t* j8);

    std::uint8_t getK() const { return mBuf[4]; }
    std::uint16_t getOpaqueLE() const { return static_cast<std::uint16_t>(mBuf[6] | (mBuf[7] << 8)); }
    const std::uint8_t* getI() const { return mBuf + kIOffset; }
    const std::uint8_t* getJ() const { return mBuf + kJOffset; }

    // True when the k lowest-order bits of the digest are zero; false when k
    // exceeds the digest's bits.
    static bool isZeroEnded(const std::uint8_t* digest, std::size_t digestLen, unsigned k);

    bool checked() const { return mChecked; }
    const std::shared_ptr<JipDH>& cachedDH() const { return mqDH; }
    void setCachedDH(const std::shared_ptr<JipDH>& dh) const {
        mChecked = true;
        mqDH = dh;
    }

    const std::string& getName() const override;

private:
    mutable bool mChecked = false;
    mutable std::shared_ptr<JipDH> mqDH;
};

}  // namespace jelvan
