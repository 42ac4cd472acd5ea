#pragma once
// A millisecond timer, one-shot or periodic, whose expiry is delivered as a
// call of a thread-bound callback on that callback's thread. set, clear and
// schedule_next run on that thread; from elsewhere use post2set/post2clear.
#include <memory>

#include <boost/system/error_code.hpp>

#include "JprAsFunc.h"

namespace jelvan {

class JasTimer {
public:
    using Callback = JprAsFunc1<boost::system::error_code>;
    using Ptr = std::shared_ptr<JasTimer>;

    enum Mode : int { ONE_SHOT = 1, PERIODIC = 2, IDLE = 3 };

    // An idle timer on the I/O service of the callback's thread.
    static Ptr create(const std::shared_ptr<Callback>& callback);

    JasTimer(const JasTimer&) = delete;
    JasTimer& operator=(const JasTimer&) = delete;
    virtual ~JasTimer();

    // Arms the timer; false (and nothing changed) when milliseconds is 0.
    bool set(unsigned int milliseconds, bool periodic);
    // Makes the timer idle; always true.
    bool clear();
    void schedule_next();

    static int post2clear(const Ptr& timer);
    static int post2set(const Ptr& timer, unsigned int milliseconds, bool periodic);
    static void expiration_handler(const boost::system::error_code& code, std::weak_ptr<JasTimer> timer);

    int getMode() const { return mMode; }
    unsigned int getWaitMs() const { return mWaitMs; }

private:
    struct Impl;
    explicit JasTimer(const std::shared_ptr<Callback>& callback);

    std::weak_ptr<JasTimer> mSelf;
    std::unique_ptr<Impl> mImpl;
    unsigned int mWaitMs = 0;
    int mMode = IDLE;
    std::shared_ptr<Callback> mCallback;
};

}  // namespace jelvan
