#pragma once
// Where the datum cache takes its time from: the network epoch clock for the
// expiry of datums, and one-shot timers for the renewal of observe datums.
// The cache's logic never reads a clock itself, so tests step time.
#include <cstdint>
#include <functional>
#include <memory>

#include "JpsThread.h"

namespace jelvan {

class JdaTimer {
public:
    virtual ~JdaTimer() = default;
    // Arms the timer once for ms milliseconds, replacing an armed wait.
    virtual void setOneShot(unsigned int ms) = 0;
    // The wait of the last set; 0 until the first.
    virtual unsigned int getWaitMs() const = 0;
    virtual void clear() = 0;
};

class JdaClock {
public:
    using Ptr = std::shared_ptr<JdaClock>;
    // Called on the timer's thread: 0 when the wait ran out, non-zero when it
    // was cancelled.
    using Expiry = std::function<void(int errorCode)>;

    virtual ~JdaClock() = default;
    // Microseconds since 1970-01-01 UTC on the network epoch clock.
    virtual std::int64_t nowUs() = 0;
    // A timer that calls onExpiry on thread; used on that thread only.
    virtual std::shared_ptr<JdaTimer> makeTimer(const JpsThread::Ptr& thread, const Expiry& onExpiry) = 0;
};

// The daemon's clock: JprConfig's epoch time and JasTimer.
class JdaSysClock final : public JdaClock {
public:
    static Ptr create() { return std::make_shared<JdaSysClock>(); }
    std::int64_t nowUs() override;
    std::shared_ptr<JdaTimer> makeTimer(const JpsThread::Ptr& thread, const Expiry& onExpiry) override;
};

}  // namespace jelvan
