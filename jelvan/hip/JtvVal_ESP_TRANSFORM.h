#pragma once
// ESP_TRANSFORM (RFC 5202 section 5.1.2): a reserved word (non-zero asks for
// 64-bit sequence numbers, refused), then up to six suite ids. A received one
// longer than 24 bytes is refused.
#include <cstdint>
#include <set>

#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_ESP_TRANSFORM : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_ESP_TRANSFORM>;
    using SuiteSet = std::set<std::uint16_t>;
    static constexpr std::size_t kMaxSuites = 6;

    JtvVal_ESP_TRANSFORM(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    explicit JtvVal_ESP_TRANSFORM(const SuiteSet& suites);

    static Ptr create(const SuiteSet& suites);
    // As JtvVal_HIP_TRANSFORM::value, counting (length - 2) / 2 ids.
    std::uint32_t value() const;

    const std::string& getName() const override;

private:
    mutable bool mMaskDone = false;
    mutable std::uint32_t mMask = 0;
};

}  // namespace jelvan
