#pragma once
// How many JCMP answers go to one unverified source address: a token bucket
// per IP address (any port: a forged source names a victim host, whatever
// port it writes), kept as the time at which the address's bucket is full
// again. Pure logic: the caller passes the time.
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <map>

namespace jelvan {

class JcmAnswerLimiter {
public:
    // burst answers at once, then one per everyUs; at most slots addresses tracked.
    JcmAnswerLimiter(std::uint32_t burst, std::int64_t everyUs, std::size_t slots);

    // Whether one more answer may go to addr at nowUs (counted when true).
    bool allow(const boost::asio::ip::address& addr, std::int64_t nowUs);
    std::size_t tracked() const { return mFullAtUs.size(); }

private:
    // Forgets the addresses whose bucket is full again by nowUs.
    void forgetRefilled(std::int64_t nowUs);

    std::uint32_t mBurst;
    std::int64_t mEveryUs;
    std::size_t mSlots;
    // Per address: when its bucket holds burst answers again.
    std::map<boost::asio::ip::address, std::int64_t> mFullAtUs;
    // A full table is swept at most once per interval, so a flood of new
    // addresses costs no scan per packet.
    std::int64_t mNextSweepUs = 0;
    bool mSwept = false;
};

}  // namespace jelvan
