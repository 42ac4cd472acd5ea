#pragma once
// How many answers go to source addresses nobody verified (a bare query or
// I1 over UDP): a token bucket per IP address (any port: a forged source
// names a victim host, whatever port it writes) and one for all of them.
// Each bucket is kept as the time at which it is full again.
//
// The table of addresses is bounded; a full table makes room by forgetting
// the address seen least recently, so that spoofed sources from more
// addresses than it holds cannot shut a real querier out. Every address
// asked about is remembered, answered or not: a querier that asks again
// (an initiator repeating its I1, a ping repeated) is known then, and may
// use the whole common bucket, while an address seen for the first time may
// only use its upper half. A flood from ever new addresses thus leaves half
// of the common budget to those that ask again. Pure logic: the caller
// passes the time.
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>

namespace jelvan {

class JcmAnswerLimiter {
public:
    struct Limits {
        std::uint32_t burst;      // answers at once to one address
        std::int64_t everyUs;     // then one per this long
        std::size_t slots;        // addresses remembered at once
        std::uint32_t allBurst;   // answers at once to all addresses together
        std::int64_t allEveryUs;  // then one per this long
    };
    explicit JcmAnswerLimiter(const Limits& limits);

    // Whether one more answer may go to addr at nowUs (counted when true).
    bool allow(const boost::asio::ip::address& addr, std::int64_t nowUs);
    std::size_t tracked() const { return mByAddr.size(); }

private:
    struct Entry {
        boost::asio::ip::address addr;
        std::int64_t fullAtUs;  // when its bucket holds burst answers again
    };
    using Recency = std::list<Entry>;  // most recently seen first

    Limits mLimits;
    Recency mRecency;
    std::map<boost::asio::ip::address, Recency::iterator> mByAddr;
    // When the common bucket is full again.
    std::int64_t mAllFullAtUs = 0;
};

}  // namespace jelvan
