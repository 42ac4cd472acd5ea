#pragma once
// R1_COUNTER (RFC 5201 section 5.2.3): 16 bytes; the reserved word carries
// the generation counter's 32-bit word, then the 64-bit counter.
#include "JipR1GenCounter.h"
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_R1_COUNTER : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_R1_COUNTER>;

    JtvVal_R1_COUNTER(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    explicit JtvVal_R1_COUNTER(const JipR1GenCounter& counter);

    static Ptr create(const JipR1GenCounter& counter);
    JipR1GenCounter getCounter() const { return JipR1GenCounter(mBuf + 8, mBuf + 4); }

    const std::string& getName() const override;
};

}  // namespace jelvan
