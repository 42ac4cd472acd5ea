#include "JasMyAge.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "JprLog.h"
#include "platform/boot_clock_linux.h"

namespace jelvan {

namespace pt = boost::posix_time;

std::shared_ptr<JasMyAge> JasMyAge::create() { return std::make_shared<JasMyAge>(); }

JasMyAge::JasMyAge() {
    const JasBootClock c = jasReadBootClock();
    mBDayInUSecSinceBoot = c.ticks * c.numer / c.denom / 1000;
    if (mBDayInUSecSinceBoot >= kBadClockUSec) {
        JLOG_ERROR("bad clock value: %020llu (%d/%d)", static_cast<unsigned long long>(mBDayInUSecSinceBoot),
                   c.numer, c.denom);
    }
}

JasMyAge::~JasMyAge() = default;

unsigned long long JasMyAge::getAgeInUSecSinceBDay() const {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    const JasBootClock c = jasReadBootClock();
    const std::uint64_t nowInUSecSinceBoot =
        static_cast<std::uint64_t>(static_cast<double>(c.ticks) * 0.001 * c.numer / c.denom);
    JPR_FA(nowInUSecSinceBoot >= mBDayInUSecSinceBoot, "out-of-sync clock: %020llu, %020llu\n",
           static_cast<unsigned long long>(nowInUSecSinceBoot),
           static_cast<unsigned long long>(mBDayInUSecSinceBoot));
    return nowInUSecSinceBoot - mBDayInUSecSinceBoot;
}

unsigned long long JasMyAge::getAgeInUSecSinceEpoch() const {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    return getAgeInUSecSinceBDay() + mEpochOffsetUSec;
}

bool JasMyAge::moveBackEpochTime(unsigned long long microseconds) {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    mEpochOffsetUSec += microseconds;
    return true;
}

long long JasMyAge::toUSecSinceEpoch(const pt::ptime& utc) const {
    const pt::ptime now = pt::microsec_clock::universal_time();
    return static_cast<long long>(getAgeInUSecSinceEpoch()) + getTotalUSec(utc - now);
}

pt::ptime JasMyAge::toUnivPosixTime(long long usecSinceEpoch) const {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    const pt::ptime now = pt::microsec_clock::universal_time();
    const long long back = static_cast<long long>(getAgeInUSecSinceEpoch()) - usecSinceEpoch;
    return now - pt::microseconds(back);
}

long long JasMyAge::milliSecondsSinceY2K() { return milliSecondsSinceY2K(pt::microsec_clock::universal_time()); }

long long JasMyAge::milliSecondsSinceY2K(const pt::ptime& utcNow) {
    static const pt::ptime y2k(boost::gregorian::date(2000, 1, 1));
    return static_cast<long long>((utcNow - y2k).total_milliseconds());
}

long long JasMyAge::getTotalUSec(const pt::time_duration& duration) {
    return static_cast<long long>(duration.total_microseconds());
}

}  // namespace jelvan
