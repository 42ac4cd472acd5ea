#include "JcmAnswerLimiter.h"

#include <algorithm>

namespace jelvan {

JcmAnswerLimiter::JcmAnswerLimiter(std::uint32_t burst, std::int64_t everyUs, std::size_t slots)
    : mBurst(std::max<std::uint32_t>(burst, 1)), mEveryUs(std::max<std::int64_t>(everyUs, 1)), mSlots(slots) {}

void JcmAnswerLimiter::forgetRefilled(std::int64_t nowUs) {
    for (auto it = mFullAtUs.begin(); it != mFullAtUs.end();) {
        it = it->second <= nowUs ? mFullAtUs.erase(it) : std::next(it);
    }
}

bool JcmAnswerLimiter::allow(const boost::asio::ip::address& addr, std::int64_t nowUs) {
    auto it = mFullAtUs.find(addr);
    if (it == mFullAtUs.end()) {
        if (mFullAtUs.size() >= mSlots) {
            if (mSwept && nowUs < mNextSweepUs) return false;
            forgetRefilled(nowUs);
            mSwept = true;
            mNextSweepUs = nowUs + mEveryUs;
            if (mFullAtUs.size() >= mSlots) return false;
        }
        it = mFullAtUs.emplace(addr, nowUs).first;
    }
    // The bucket is empty once its refill lies burst intervals ahead.
    const std::int64_t fullAt = std::max(it->second, nowUs);
    if (fullAt - nowUs > static_cast<std::int64_t>(mBurst - 1) * mEveryUs) return false;
    it->second = fullAt + mEveryUs;
    return true;
}

}  // namespace jelvan
