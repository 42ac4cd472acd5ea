/*
 * Tests JasMyAge, which measures microseconds since its creation and since an epoch that can be
 * moved back. The readings are taken at slightly different moments, so the checks use bounds and
 * tolerances rather than exact values, except for the static conversions with fixed input.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "JasMyAge.h"

using namespace jelvan;
namespace pt = boost::posix_time;

TEST(JasMyAge, AgeGrowsFromZero) {
    auto age = JasMyAge::create();
    const unsigned long long a = age->getAgeInUSecSinceBDay();
    const unsigned long long b = age->getAgeInUSecSinceBDay();
    EXPECT_LE(a, b);
    EXPECT_LT(a, 60ull * 1000000ull);
}

TEST(JasMyAge, MovingTheEpochBackAddsTheOffset) {
    auto age = JasMyAge::create();
    // The two moves add up: 5000000 + 1000000 gives the 6000000 microseconds by which the epoch
    // age must exceed the birth age.
    age->moveBackEpochTime(5000000);
    age->moveBackEpochTime(1000000);
    const unsigned long long bday = age->getAgeInUSecSinceBDay();
    const unsigned long long epoch = age->getAgeInUSecSinceEpoch();
    EXPECT_GE(epoch, bday + 6000000);
    EXPECT_LT(epoch, bday + 6000000 + 5000000);  // allow for the time between the two readings
}

TEST(JasMyAge, ConversionsAreInverse) {
    auto age = JasMyAge::create();
    age->moveBackEpochTime(123456789);
    const pt::ptime now = pt::microsec_clock::universal_time();
    const long long us = age->toUSecSinceEpoch(now);
    const pt::ptime back = age->toUnivPosixTime(us);
    EXPECT_LT(std::llabs(JasMyAge::getTotalUSec(back - now)), 1000000);
    const long long nowAge = static_cast<long long>(age->getAgeInUSecSinceEpoch());
    EXPECT_LT(std::llabs(age->toUSecSinceEpoch(pt::microsec_clock::universal_time()) - nowAge), 1000000);
    // An hour is 3600e6 microseconds, allowed one second off.
    const long long hourAhead = age->toUSecSinceEpoch(now + pt::hours(1));
    EXPECT_NEAR(static_cast<double>(hourAhead - us), 3600e6, 1e6);
}

TEST(JasMyAge, MillisecondsSinceY2KAndTotalMicroseconds) {
    // One day after 1 January 2000 is 86400 seconds, or 86400000 milliseconds.
    EXPECT_EQ(JasMyAge::milliSecondsSinceY2K(pt::ptime(boost::gregorian::date(2000, 1, 2))), 86400000);
    EXPECT_GT(JasMyAge::milliSecondsSinceY2K(), 0);
    EXPECT_EQ(JasMyAge::getTotalUSec(pt::seconds(-2)), -2000000);
    EXPECT_EQ(JasMyAge::getTotalUSec(pt::milliseconds(3)), 3000);
}
