#pragma once
// The R1 generation counter: a 32-bit reserved word and a 64-bit counter.
// Its network form is the R1_COUNTER parameter.
#include <cstdint>
#include <iomanip>
#include <ostream>

namespace jelvan {

class JipR1GenCounter {
public:
    JipR1GenCounter(std::uint32_t reserved, std::uint64_t counter) : mReserved(reserved), mCounter(counter) {}
    // From the network fields of a received R1_COUNTER: the 8-byte counter
    // and the 4-byte reserved word, both big-endian.
    JipR1GenCounter(const std::uint8_t* counter8, const std::uint8_t* reserved4)
        : mReserved(0), mCounter(0) {
        for (int i = 0; i < 8; ++i) mCounter = (mCounter << 8) | counter8[i];
        for (int i = 0; i < 4; ++i) mReserved = (mReserved << 8) | reserved4[i];
    }
    virtual ~JipR1GenCounter() = default;

    std::uint32_t reserved() const { return mReserved; }
    std::uint64_t counter() const { return mCounter; }

    // The counter as 8 big-endian bytes.
    void toNetworkBuffer(std::uint8_t* out8) const {
        for (int i = 7; i >= 0; --i) out8[7 - i] = static_cast<std::uint8_t>(mCounter >> (8 * i));
    }
    // The reserved word as 4 big-endian bytes.
    void toNetworkBuffer4Reserved(std::uint8_t* out4) const {
        for (int i = 3; i >= 0; --i) out4[3 - i] = static_cast<std::uint8_t>(mReserved >> (8 * i));
    }

    // "0x" + 16 lower-case hex digits of the counter + "(" + 8 of the reserved word + ")".
    void toStream(std::ostream& os) const {
        const std::ios_base::fmtflags saved = os.flags();
        const char fill = os.fill('0');
        os << "0x" << std::nouppercase << std::hex << std::setw(16) << mCounter << "(" << std::setw(8) << mReserved
           << ")";
        os.fill(fill);
        os.flags(saved);
    }

private:
    std::uint32_t mReserved;
    std::uint64_t mCounter;
};

inline std::ostream& operator<<(std::ostream& os, const JipR1GenCounter& c) {
    c.toStream(os);
    return os;
}

}  // namespace jelvan
