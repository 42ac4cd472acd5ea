#pragma once
// A one-shot millisecond timer on the association's thread ("PIF Facade"),
// made by the link's owner (JscHostIf::createTimer). The association uses it
// for the link's one association timer (JscFsmTimer) and for the retry timer
// of each update request (JscActionTimer).
//
// Contract for implementers:
// - set(ms, cb) starts a wait of ms from now, replacing a pending one, and
//   runs cb on the association's thread when it ends; clear() ends a pending
//   wait. Both return how many pending waits they cancelled.
// - A callback that was already due when clear() or set() ran may still run
//   once (as with asio timers); the users guard with their own serials.
// - The timer may be cleared, re-set or destroyed from inside its own
//   callback: keep what the call needs alive across it, touch nothing of the
//   timer after the callback returns.
// - A wait that ends after the timer was destroyed runs nothing.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace jelvan {

class JscTimerIf {
public:
    using Ptr = std::shared_ptr<JscTimerIf>;
    using Callback = std::function<void()>;

    virtual ~JscTimerIf() = default;
    virtual std::size_t set(std::uint32_t ms, Callback cb) = 0;
    virtual std::size_t clear() = 0;
};

}  // namespace jelvan
