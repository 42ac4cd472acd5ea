#pragma once
// Texts of the log lines of the virtual interface.
#include <boost/asio/ip/address_v4.hpp>
#include <cstdint>
#include <string>

#include "JipHIT.h"

namespace jelvan {

inline std::string jviIpText(std::uint32_t ip) { return boost::asio::ip::address_v4(ip).to_string(); }
inline std::string jviHitText(const JipHIT::ConstPtr& hit) { return hit ? to_string(*hit) : std::string("(null)"); }

}  // namespace jelvan
