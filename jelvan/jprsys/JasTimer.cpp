#include "JasTimer.h"

#include <chrono>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "JprLog.h"

namespace jelvan {

// A steady timer: stepping the wall clock neither fires nor stalls a wait.
struct JasTimer::Impl {
    explicit Impl(boost::asio::io_context& io) : timer(io) {}
    boost::asio::steady_timer timer;
};

JasTimer::JasTimer(const std::shared_ptr<Callback>& callback)
    : mImpl(std::make_unique<Impl>(callback->getThread()->getIoService())), mCallback(callback) {}

JasTimer::Ptr JasTimer::create(const std::shared_ptr<Callback>& callback) {
    JPR_FA(callback!=0, "empty timer callback");
    Ptr qNew(new JasTimer(callback));
    JPR_FA(qNew!=0, "out of memory");
    qNew->mSelf = qNew;
    return qNew;
}

JasTimer::~JasTimer() {
    boost::system::error_code ignored;
    mImpl->timer.cancel(ignored);
}

bool JasTimer::set(unsigned int milliseconds, bool periodic) {
    if (milliseconds == 0) {
        JLOG_NOTICE("cannot set JasTimer with %d wait time.", milliseconds);
        return false;
    }
    mWaitMs = milliseconds;
    mMode = periodic ? PERIODIC : ONE_SHOT;
    schedule_next();
    return true;
}

bool JasTimer::clear() {
    mMode = IDLE;
    // Setting the expiry cancels a pending wait; its completion finds us idle.
    mImpl->timer.expires_at(std::chrono::steady_clock::now());
    return true;
}

void JasTimer::schedule_next() {
    mImpl->timer.expires_after(std::chrono::milliseconds(mWaitMs));
    std::weak_ptr<JasTimer> self = mSelf;
    mImpl->timer.async_wait([self](const boost::system::error_code& code) { expiration_handler(code, self); });
}

void JasTimer::expiration_handler(const boost::system::error_code& code, std::weak_ptr<JasTimer> timer) {
    Ptr t = timer.lock();
    if (!t) return;
    if (t->mMode == IDLE) return;
    t->mCallback->execute(code);
    // The completion of an aborted wait does not re-arm: the set that
    // aborted it has started its own wait, and re-arming here would cancel
    // that one in turn, without end.
    if (t->mMode == PERIODIC && code != boost::asio::error::operation_aborted) t->schedule_next();
}

int JasTimer::post2clear(const Ptr& timer) {
    const std::shared_ptr<JpsThread>& thread = timer->mCallback->getThread();
    if (thread->isCurrentThread()) {
        timer->clear();
    } else {
        Ptr strong = timer;
        thread->post([strong] { strong->clear(); });
    }
    return 0;
}

int JasTimer::post2set(const Ptr& timer, unsigned int milliseconds, bool periodic) {
    const std::shared_ptr<JpsThread>& thread = timer->mCallback->getThread();
    if (thread->isCurrentThread()) {
        timer->set(milliseconds, periodic);
    } else {
        Ptr strong = timer;
        thread->post([strong, milliseconds, periodic] { strong->set(milliseconds, periodic); });
    }
    return 0;
}

}  // namespace jelvan
