#include "JcmAnswerLimiter.h"

#include <algorithm>

namespace jelvan {

namespace {

// A bucket of `burst` answers, one back per `every`, kept as the time it is
// full again: taking one more leaves it at most `room` answers short.
bool mayTake(std::int64_t fullAtUs, std::int64_t nowUs, std::int64_t every, std::uint32_t room) {
    const std::int64_t deficit = std::max(fullAtUs, nowUs) - nowUs + every;
    return room > 0 && deficit <= static_cast<std::int64_t>(room) * every;
}

std::int64_t take(std::int64_t fullAtUs, std::int64_t nowUs, std::int64_t every) {
    return std::max(fullAtUs, nowUs) + every;
}

}  // namespace

JcmAnswerLimiter::JcmAnswerLimiter(const Limits& limits) : mLimits(limits) {
    mLimits.burst = std::max<std::uint32_t>(mLimits.burst, 1);
    mLimits.everyUs = std::max<std::int64_t>(mLimits.everyUs, 1);
    mLimits.slots = std::max<std::size_t>(mLimits.slots, 1);
    mLimits.allBurst = std::max<std::uint32_t>(mLimits.allBurst, 2);
    mLimits.allEveryUs = std::max<std::int64_t>(mLimits.allEveryUs, 1);
}

bool JcmAnswerLimiter::allow(const boost::asio::ip::address& addr, std::int64_t nowUs) {
    auto found = mByAddr.find(addr);
    const bool known = found != mByAddr.end();
    if (known) {
        mRecency.splice(mRecency.begin(), mRecency, found->second);
    } else {
        if (mByAddr.size() >= mLimits.slots) {
            mByAddr.erase(mRecency.back().addr);
            mRecency.pop_back();
        }
        mRecency.push_front(Entry{addr, nowUs});
        found = mByAddr.emplace(addr, mRecency.begin()).first;
    }
    Entry& e = *found->second;
    if (!mayTake(e.fullAtUs, nowUs, mLimits.everyUs, mLimits.burst)) return false;
    // A newcomer may empty the common bucket only down to its half.
    const std::uint32_t room = known ? mLimits.allBurst : mLimits.allBurst / 2;
    if (!mayTake(mAllFullAtUs, nowUs, mLimits.allEveryUs, room)) return false;
    e.fullAtUs = take(e.fullAtUs, nowUs, mLimits.everyUs);
    mAllFullAtUs = take(mAllFullAtUs, nowUs, mLimits.allEveryUs);
    return true;
}

}  // namespace jelvan
