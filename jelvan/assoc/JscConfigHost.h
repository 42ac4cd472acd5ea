#pragma once
// The configuration and clock half of JscHostIf, read from JprConfig: the
// wall and network epoch clocks, the supported suites, the NAT flag, the own
// addresses, the certificate-check switch, and the epoch authorities (the
// seeds the configuration names). The packet interface derives from it and
// adds the timers, the R1 caches and the certificate service.
#include <atomic>

#include "JscHostIf.h"

namespace jelvan {

class JscConfigHost : public JscHostIf {
public:
    std::int64_t wallClockUs() const override;
    // The process's monotonic clock (JprClock's boot clock).
    std::int64_t monoUs() const override;
    std::int64_t epochNowUs() const override;
    // From the crypto library's generator (the time of day only if it fails).
    std::uint32_t randomNumber() override;
    bool updateEpochTime(std::int64_t deltaUs) override;
    std::int64_t maxEpochStepUs() const override;
    bool isEpochAuthority(const JipHIT& peer) const override;
    bool hasJCertCheck() const override;
    bool isNotBehindNATs() const override;
    JioAddr::QListPtr getMyPhyAddrQs() const override;
    std::uint32_t supportedHipXformsMask() const override;
    std::uint32_t supportedEspXformsMask() const override;
    const JscTimers& timers() const override { return mTimers; }
    // Before the first association: test programs shorten the schedules they wait out.
    void setTimers(const JscTimers& timers) { mTimers = timers; }

private:
    JscTimers mTimers;
    // Set by the first adopted step (any link's).
    std::atomic<bool> mEpochAdopted{false};
};

}  // namespace jelvan
