#pragma once
// The tests' transport addresses from text: one way to write a UDP or TCP
// endpoint at a dotted IPv4 address for every test above ioaddr.
#include <boost/asio/ip/address_v4.hpp>
#include <cstdint>
#include <string>

#include "JioEndpoint.h"

namespace iotest {

inline jelvan::JioAddr::Ptr udpAddr(const std::string& ip, std::uint16_t port) {
    return jelvan::JioUdpEndpoint::create(port, boost::asio::ip::make_address_v4(ip));
}

inline jelvan::JioAddr::Ptr tcpAddr(const std::string& ip, std::uint16_t port) {
    return jelvan::JioTcpEndpoint::create(port, boost::asio::ip::make_address_v4(ip));
}

}  // namespace iotest
