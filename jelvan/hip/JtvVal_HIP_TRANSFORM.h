#pragma once
// HIP_TRANSFORM (RFC 5201 section 5.2.7): up to six 16-bit suite ids,
// ascending. A received one longer than 16 bytes is refused.
#include <cstdint>
#include <set>

#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_HIP_TRANSFORM : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_HIP_TRANSFORM>;
    using SuiteSet = std::set<std::uint16_t>;
    static constexpr std::size_t kMaxSuites = 6;

    JtvVal_HIP_TRANSFORM(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    explicit JtvVal_HIP_TRANSFORM(const SuiteSet& suites);

    // Empty for no suite or more than six.
    static Ptr create(const SuiteSet& suites);

    // The offered suites as a mask, bit n for suite n (the low byte of each id
    // modulo 32); 0 when the value counts no id or more than six. Computed once.
    std::uint32_t value() const;

    const std::string& getName() const override;

private:
    mutable bool mMaskDone = false;
    mutable std::uint32_t mMask = 0;
};

}  // namespace jelvan
