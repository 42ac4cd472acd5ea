#pragma once
// The receive window of one inbound SPI against replayed sacks (RFC 4303
// section 3.4.3 and appendix A2): the highest sequence number accepted and a
// bitmap of the 64 numbers at and below it. A number inside the window that
// was seen, or one below it, is a replay. check() comes before the ICV is
// verified (it is cheap and changes nothing); update() only after the sack
// verified and decrypted, so a forged sack never moves the window.
//
// Departure from RFC 4303: the sender's counter is one per process (gaps per
// SPI are normal) and only 32 bits wide, so numbers compare as serial numbers
// (RFC 1982): a number up to 2^31 ahead of the highest counts as newer, and
// the window follows the counter across its wrap instead of stalling there.
#include <cstdint>

namespace jelvan {

class JisReplayWindow {
public:
    static constexpr std::uint32_t kWindowSize = 64;

    // True when seq may be accepted.
    bool check(std::uint32_t seq) const {
        if (!mAny) return true;
        const std::int32_t ahead = static_cast<std::int32_t>(seq - mTop);
        if (ahead > 0) return true;
        const std::uint32_t behind = static_cast<std::uint32_t>(mTop - seq);
        if (behind >= kWindowSize) return false;
        return (mBits & (std::uint64_t{1} << behind)) == 0;
    }

    // Records seq as accepted (call only after check() and a verified sack).
    void update(std::uint32_t seq) {
        if (!mAny) {
            mAny = true;
            mTop = seq;
            mBits = 1;
            return;
        }
        const std::int32_t ahead = static_cast<std::int32_t>(seq - mTop);
        if (ahead > 0) {
            mBits = static_cast<std::uint32_t>(ahead) >= kWindowSize ? 0 : mBits << ahead;
            mBits |= 1;
            mTop = seq;
            return;
        }
        const std::uint32_t behind = static_cast<std::uint32_t>(mTop - seq);
        if (behind < kWindowSize) mBits |= std::uint64_t{1} << behind;
    }

    std::uint32_t top() const { return mTop; }

private:
    bool mAny = false;
    std::uint32_t mTop = 0;
    std::uint64_t mBits = 0;
};

}  // namespace jelvan
