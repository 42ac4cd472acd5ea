#include "JprConfigClock.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "JpcException.h"
#include "JprClock.h"
#include "JprConfig.h"

namespace jelvan {

namespace {

// The configuration may be replaced (a new log-in) while a service runs:
// between the test and the read it can be gone, which must not end the thread.
std::int64_t configEpochUs() {
    try {
        if (JprConfig::isInitialized()) return JprConfig::getUSecSinceEpoch();
    } catch (const JpcException&) {
    }
    return jprWallUs();
}

boost::posix_time::ptime configUnivPTime(std::int64_t us) {
    try {
        if (JprConfig::isInitialized()) return JprConfig::toUnivPTime(us);
    } catch (const JpcException&) {
    }
    return boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)) + boost::posix_time::microseconds(us);
}

}  // namespace

JasClock::Ptr jprConfigClock(std::uint64_t epochStepMs) {
    return JasSysClock::create(&configEpochUs, &configUnivPTime, epochStepMs);
}

}  // namespace jelvan
