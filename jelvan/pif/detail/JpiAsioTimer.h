#pragma once
// The associations' one-shot timer on the PIF thread's event loop (a steady
// timer, so wall-clock steps never fire or stall it). Each set or clear
// starts a new generation: an expiry of an older generation that was
// already queued when the timer was re-set or cleared runs nothing. The
// callback runs with the timer held, so it may clear, re-set or drop the
// timer; an expiry after the timer is gone runs nothing.
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

#include "JscTimerIf.h"

namespace jelvan {

class JpiAsioTimer : public JscTimerIf, public std::enable_shared_from_this<JpiAsioTimer> {
public:
    explicit JpiAsioTimer(boost::asio::io_context& io) : mTimer(io) {}

    std::size_t set(std::uint32_t ms, Callback cb) override {
        const std::size_t cancelled = mTimer.expires_after(std::chrono::milliseconds(ms));
        const std::uint64_t gen = ++mGeneration;
        std::weak_ptr<JpiAsioTimer> weak = weak_from_this();
        mTimer.async_wait([weak, gen, cb = std::move(cb)](const boost::system::error_code& ec) {
            if (ec == boost::asio::error::operation_aborted) return;
            const std::shared_ptr<JpiAsioTimer> self = weak.lock();
            if (!self || self->mGeneration != gen) return;
            const Callback call = cb;
            call();
        });
        return cancelled;
    }

    std::size_t clear() override {
        ++mGeneration;
        return mTimer.cancel();
    }

private:
    boost::asio::steady_timer mTimer;
    std::uint64_t mGeneration = 0;
};

}  // namespace jelvan
