/*
 * Backs the clock interface with JprConfig's epoch time and JasTimer, wrapping each timer in an
 * adapter so that callers see only JdaTimer.
 */
#include "JdaClock.h"

#include "JasTimer.h"
#include "JprConfig.h"

namespace jelvan {

namespace {

class JdaSysTimer final : public JdaTimer {
public:
    explicit JdaSysTimer(const JasTimer::Ptr& timer) : mTimer(timer) {}
    void setOneShot(unsigned int ms) override { mTimer->set(ms, false); }
    unsigned int getWaitMs() const override { return mTimer->getWaitMs(); }
    void clear() override { mTimer->clear(); }

private:
    JasTimer::Ptr mTimer;
};

}  // namespace

std::int64_t JdaSysClock::nowUs() { return JprConfig::getUSecSinceEpoch(); }

std::shared_ptr<JdaTimer> JdaSysClock::makeTimer(const JpsThread::Ptr& thread, const Expiry& onExpiry) {
    // onExpiry is captured by copy because the timer calls it after this function has returned.
    auto cb = JasTimer::Callback::create(thread, [onExpiry](const boost::system::error_code& ec) {
        onExpiry(ec ? ec.value() : 0);
    });
    // Either creation step can fail; the caller then gets an empty pointer and must check for it.
    if (!cb) return nullptr;
    JasTimer::Ptr timer = JasTimer::create(cb);
    return timer ? std::make_shared<JdaSysTimer>(timer) : nullptr;
}

}  // namespace jelvan
