/*
 * Measures age from a boot clock reading taken at construction and adds an offset to get the epoch
 * age. Conversions to and from UTC pair the current wall time with the current epoch age, so a
 * step of the wall clock shifts their results.
 */
#include "JasMyAge.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "JprLog.h"
#include "JprClock.h"

namespace jelvan {

namespace pt = boost::posix_time;

namespace {
// The wall clock as the date-time library's UTC time.
pt::ptime utcNow() {
    static const pt::ptime unixEpoch(boost::gregorian::date(1970, 1, 1));
    return unixEpoch + pt::microseconds(jprWallUs());
}
}  // namespace

std::shared_ptr<JasMyAge> JasMyAge::create() { return std::make_shared<JasMyAge>(); }

JasMyAge::JasMyAge() {
    // The boot clock counts nanoseconds at a scale of 1/1 here.
    mBDayInUSecSinceBoot = jprBootUs();
    // A bad reading is only logged; it still becomes the birth time.
    if (mBDayInUSecSinceBoot >= kBadClockUSec) {
        JLOG_ERROR("bad clock value: %020llu (%d/%d)", static_cast<unsigned long long>(mBDayInUSecSinceBoot), 1, 1);
    }
}

JasMyAge::~JasMyAge() = default;

unsigned long long JasMyAge::getAgeInUSecSinceBDay() const {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    const std::uint64_t nowInUSecSinceBoot = jprBootUs();
    // The subtraction below is unsigned and would wrap to a huge age if the birth reading were the
    // later one.
    JPR_FA(nowInUSecSinceBoot >= mBDayInUSecSinceBoot, "out-of-sync clock: %020llu, %020llu\n",
           static_cast<unsigned long long>(nowInUSecSinceBoot),
           static_cast<unsigned long long>(mBDayInUSecSinceBoot));
    return nowInUSecSinceBoot - mBDayInUSecSinceBoot;
}

unsigned long long JasMyAge::getAgeInUSecSinceEpoch() const {
    // Held across the nested call, which locks again; hence the recursive mutex.
    std::lock_guard<std::recursive_mutex> lock(mLock);
    return getAgeInUSecSinceBDay() + mEpochOffsetUSec;
}

bool JasMyAge::moveBackEpochTime(unsigned long long microseconds) {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    // Calls add up: 5 and then 3 make the epoch age 8 us greater.
    mEpochOffsetUSec += microseconds;
    return true;
}

long long JasMyAge::toUSecSinceEpoch(const pt::ptime& utc) const {
    const pt::ptime now = utcNow();
    // With an epoch age of 50 s, a time 10 s ahead of now gives 60 s.
    return static_cast<long long>(getAgeInUSecSinceEpoch()) + getTotalUSec(utc - now);
}

pt::ptime JasMyAge::toUnivPosixTime(long long usecSinceEpoch) const {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    const pt::ptime now = utcNow();
    // Negative for a future instant: age 50 s and argument 60 s give -10 s, so the result is now
    // plus 10 s.
    const long long back = static_cast<long long>(getAgeInUSecSinceEpoch()) - usecSinceEpoch;
    return now - pt::microseconds(back);
}

long long JasMyAge::milliSecondsSinceY2K() { return milliSecondsSinceY2K(utcNow()); }

// Negative before 2000; midnight of 2000-01-02 gives 86400000.
long long JasMyAge::milliSecondsSinceY2K(const pt::ptime& utcNow) {
    static const pt::ptime y2k(boost::gregorian::date(2000, 1, 1));
    return static_cast<long long>((utcNow - y2k).total_milliseconds());
}

long long JasMyAge::getTotalUSec(const pt::time_duration& duration) {
    return static_cast<long long>(duration.total_microseconds());
}

}  // namespace jelvan
