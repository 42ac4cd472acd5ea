#pragma once
// EPOCH_TIME: the sender's clock, microseconds since 1970-01-01 UTC, so that
// a host can correct its clock by a server's (role-3 peers only; the caller
// decides).
#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_EPOCH_TIME : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_EPOCH_TIME>;
    static constexpr std::uint16_t kValueBytes = 12;

    JtvVal_EPOCH_TIME(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    explicit JtvVal_EPOCH_TIME(std::uint64_t usSinceEpoch);
    // Stamped with the given time, or with the wall clock.
    static Ptr create(std::uint64_t usSinceEpoch);
    static Ptr create();

    const std::string& getName() const override;
    // The carried time minus now (positive when the sender is ahead); 0 when
    // the flag byte says no time follows.
    std::int64_t getEpochDeltaInUSec(std::uint64_t nowUsSinceEpoch) const;
    std::int64_t getEpochDeltaInUSec() const;

};

}  // namespace jelvan
