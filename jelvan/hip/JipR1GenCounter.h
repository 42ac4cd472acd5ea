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
    virtual ~JipR1GenCounter() = default;

    std::uint32_t reserved() const { return mReserved; }
    std::uint64_t counter() const { return mCounter; }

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
