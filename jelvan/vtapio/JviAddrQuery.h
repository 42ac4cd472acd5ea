#pragma once
// Which interfaces carry an address, and which one a TAP descriptor is: the
// own VIP counts only on the session's own TAP, known by its index (a name
// can pass to another interface; the index of an interface never does).
#include <boost/asio/ip/address_v4.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace jelvan {

struct JviAddrHolder {
    std::uint32_t index = 0;
    std::string name;  // for messages only; empty when it went meanwhile
};

class JviAddrQuery {
public:
    // Every interface that has the IPv4 address (the kernel's address dump
    // over rtnetlink, in this process's network namespace): true with
    // holders filled, false (logged) when the system could not be asked.
    static bool holders(const boost::asio::ip::address_v4& vip, std::vector<JviAddrHolder>& out);
    // The index of the interface that the open TAP descriptor is attached
    // to, 0 when it cannot be told.
    static std::uint32_t tapIndex(int fd);
};

}  // namespace jelvan
