#pragma once
// The host's network interfaces. No state; made where it is needed.
#include <boost/asio/ip/address_v4.hpp>
#include <list>
#include <memory>

namespace jelvan {

class JioNetLink {
public:
    using AddrV4Ptr = std::shared_ptr<boost::asio::ip::address_v4>;
    using AddrV4List = std::list<AddrV4Ptr>;

    JioNetLink() = default;
    JioNetLink(const JioNetLink&) = delete;
    JioNetLink& operator=(const JioNetLink&) = delete;
    virtual ~JioNetLink();

    // Appends every IPv4 interface address but 0.0.0.0, in the system's
    // order (loopback and down interfaces included; the configuration
    // filters). 0, or the failing call's negative result with the list unchanged.
    int getMyAddrs(AddrV4List& out) const;
};

}  // namespace jelvan
