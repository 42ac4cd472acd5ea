#pragma once
// The process's monotonic clock: microseconds since this object was made,
// read from the boot clock (never the wall clock), plus an adjustable offset
// that makes it the age since the network epoch.
#include <cstdint>
#include <memory>
#include <mutex>

namespace boost {
namespace posix_time {
class ptime;
class time_duration;
}  // namespace posix_time
}  // namespace boost

namespace jelvan {

class JasMyAge {
public:
    // Ten years of uptime: a boot clock at or above it is reported as bad.
    static constexpr std::uint64_t kBadClockUSec = 315360000000000ull;

    static std::shared_ptr<JasMyAge> create();

    JasMyAge();
    JasMyAge(const JasMyAge&) = delete;
    JasMyAge& operator=(const JasMyAge&) = delete;
    virtual ~JasMyAge();

    unsigned long long getAgeInUSecSinceBDay() const;
    unsigned long long getAgeInUSecSinceEpoch() const;
    bool moveBackEpochTime(unsigned long long microseconds);
    long long toUSecSinceEpoch(const boost::posix_time::ptime& utc) const;
    boost::posix_time::ptime toUnivPosixTime(long long usecSinceEpoch) const;

    static long long milliSecondsSinceY2K();
    static long long milliSecondsSinceY2K(const boost::posix_time::ptime& utcNow);
    static long long getTotalUSec(const boost::posix_time::time_duration& duration);

private:
    mutable std::recursive_mutex mLock;
    std::uint64_t mEpochOffsetUSec = 0;
    std::uint64_t mBDayInUSecSinceBoot = 0;
};

}  // namespace jelvan
