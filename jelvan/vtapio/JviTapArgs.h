#pragma once
// The argument vector of one run of the TAP tool, built from what the daemon
// asks of it. Pure: the run itself is JviTapImpl_unix's.
#include <boost/asio/ip/address_v4.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace jelvan {

struct JviTapRequest {
    std::string name;                  // empty: the tool picks the interface
    int tapFlags = 0;                  // non-zero: open a new TAP and pass it back
    std::vector<std::uint8_t> mac;     // empty: not set
    boost::asio::ip::address_v4 vip;   // 0.0.0.0: no address
    int prefixLength = 0;
    int mtu = 0;                       // 0: not set
    int linkState = 0;                 // 0: not set, 1 up, any other value down
};

class JviTapArgs {
public:
    // toolPath first, then the options in the tool's order. A prefix length
    // outside 1..32 with an address becomes "32"; what was wrong is added to
    // complaints, one line each, for standard error.
    static std::vector<std::string> build(const std::string& toolPath, const JviTapRequest& rq,
                                          std::vector<std::string>* complaints);
};

}  // namespace jelvan
