#pragma once
// Where the certificate service takes its time from: the network epoch
// clock (certificate ends are on it), its UTC form for the file and the
// log, and one-shot timers on the service's thread. The trackers never read
// a clock themselves, so tests step time.
#include <boost/date_time/posix_time/ptime.hpp>
#include <cstdint>
#include <functional>
#include <memory>

#include "JctConstants.h"
#include "JpsThread.h"

namespace jelvan {

class JctTimer {
public:
    virtual ~JctTimer() = default;
    // Arms the timer once for ms milliseconds (any 64-bit wait), replacing
    // an armed one; 0 is refused (nothing armed).
    virtual void setOneShot(std::uint64_t ms) = 0;
    virtual void clear() = 0;
    // These two may be asked on any thread; the answer is that of a moment.
    virtual bool isArmed() const = 0;
    // The wait of the last setOneShot; 0 before the first.
    virtual std::uint64_t getWaitMs() const = 0;
};

class JctClock {
public:
    using Ptr = std::shared_ptr<JctClock>;
    // Runs on the timer's thread: 0 when the wait ran out.
    using Expiry = std::function<void(int errorCode)>;

    virtual ~JctClock() = default;
    // Microseconds on the network epoch clock.
    virtual std::int64_t nowUs() = 0;
    // The UTC time of an instant of that clock (0: the epoch itself).
    virtual boost::posix_time::ptime toUnivPTime(std::int64_t us) = 0;
    // A timer that calls onExpiry on thread; set and cleared on that thread only.
    virtual std::shared_ptr<JctTimer> makeTimer(const JpsThread::Ptr& thread, const Expiry& onExpiry) = 0;
};

// The daemon's clock: JprConfig's epoch time (the system clock while no
// configuration exists) and JasTimer. A wait ends at a time of that clock:
// it is armed in steps (kJCertTimerStepMs) that each re-read the clock, so a
// forward jump of the network epoch shortens it.
class JctSysClock final : public JctClock {
public:
    // stepMs: the longest single arming of the runtime timer (a test shortens it).
    explicit JctSysClock(std::uint64_t stepMs = kJCertTimerStepMs) : mStepMs(stepMs) {}
    static Ptr create(std::uint64_t stepMs = kJCertTimerStepMs) { return std::make_shared<JctSysClock>(stepMs); }
    std::int64_t nowUs() override;
    boost::posix_time::ptime toUnivPTime(std::int64_t us) override;
    std::shared_ptr<JctTimer> makeTimer(const JpsThread::Ptr& thread, const Expiry& onExpiry) override;

private:
    std::uint64_t mStepMs;
};

}  // namespace jelvan
