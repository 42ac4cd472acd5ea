#pragma once
// PUZZLE (RFC 5201 section 5.2.4): K, lifetime, opaque and random I; 16 bytes.
// The R1 cache writes opaque (low byte first) and I into each R1 copy; the
// initiator's solution found for a received puzzle is kept with it, so a
// retransmitted R1 is not solved twice.
#include <array>
#include <cstdint>

#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_SOLUTION;

class JtvVal_PUZZLE : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_PUZZLE>;
    static constexpr std::size_t kParamBytes = 16;
    static constexpr std::size_t kOpaqueOffset = 6;
    static constexpr std::size_t kIOffset = 8;
    static constexpr std::size_t kIBytes = 8;

    JtvVal_PUZZLE(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    JtvVal_PUZZLE(std::uint8_t k, std::uint8_t lifetime);

    // K and lifetime, opaque and I zero, in OUTB_INTBUF_ALLOCED (the I and
    // opaque of each copy are still to come).
    static Ptr create(std::uint8_t k, std::uint8_t lifetime);

    std::uint8_t getK() const { return mBuf[4]; }
    std::uint8_t getLifetime() const { return mBuf[5]; }
    // The two opaque bytes read low byte first (the order the R1 cache writes).
    std::uint16_t getOpaqueLE() const { return static_cast<std::uint16_t>(mBuf[6] | (mBuf[7] << 8)); }
    const std::uint8_t* getI() const { return mBuf + kIOffset; }

    // The solution found for this puzzle, and whether a search already ran.
    bool solveTried() const { return mSolveTried; }
    const std::shared_ptr<JtvVal_SOLUTION>& cachedSolution() const { return mqSolution; }
    void setCachedSolution(const std::shared_ptr<JtvVal_SOLUTION>& s) const {
        mSolveTried = true;
        mqSolution = s;
    }

    const std::string& getName() const override;

private:
    mutable bool mSolveTried = false;
    mutable std::shared_ptr<JtvVal_SOLUTION> mqSolution;
};

}  // namespace jelvan
