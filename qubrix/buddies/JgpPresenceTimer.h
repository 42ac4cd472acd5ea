#pragma once
// The timers of the presence (the 300 s renewal, the 150 s retries) behind a
// small seam: the daemon runs them on JasTimer, tests step them by hand.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "JasTimer.h"

namespace jelvan {

class JgpTimer {
public:
    using Ptr = std::shared_ptr<JgpTimer>;
    virtual ~JgpTimer() = default;
    virtual bool arm(unsigned int milliseconds, bool periodic) = 0;
    virtual void disarm() = 0;
};

// A monotonic clock in milliseconds: how old the presence's publications are.
using JgpClockMs = std::function<std::int64_t()>;
inline std::int64_t jgpSteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Makes an idle timer whose expiry calls the thread-bound callback.
using JgpTimerFactory = std::function<JgpTimer::Ptr(const std::shared_ptr<JasTimer::Callback>&)>;

class JgpAsioTimer : public JgpTimer {
public:
    explicit JgpAsioTimer(JasTimer::Ptr timer) : mTimer(std::move(timer)) {}
    bool arm(unsigned int milliseconds, bool periodic) override { return mTimer->set(milliseconds, periodic); }
    void disarm() override { mTimer->clear(); }

    static JgpTimerFactory factory() {
        return [](const std::shared_ptr<JasTimer::Callback>& cb) -> JgpTimer::Ptr {
            JasTimer::Ptr t = JasTimer::create(cb);
            return t ? std::make_shared<JgpAsioTimer>(t) : JgpTimer::Ptr();
        };
    }

private:
    JasTimer::Ptr mTimer;
};

}  // namespace jelvan
