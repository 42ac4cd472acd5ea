#pragma once
// A transport address: an IPv4 address, a port and a transport (UDP or TCP).
// Immutable once built, always shared by pointer; an empty pointer is "no
// address". tlv_endpoint is its record inside HIP parameters.
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <ostream>
#include <string>

#include "JioConstants.h"

namespace jelvan {

// The wire record (big-endian): family (2 IPv4, 30 IPv6), transport (1 TCP,
// 2 UDP), port, then 4 or 16 address bytes. Only IPv4 records are built and
// accepted; the field keeps room for the reserved IPv6 form.
struct tlv_endpoint {
    std::uint8_t bytes[kTlvEndpointMaxBytes] = {};

    std::uint8_t family() const { return bytes[0]; }
    std::uint8_t transport() const { return bytes[1]; }
    // Copies min(n, 20) bytes and zeroes the rest, so a short source is never
    // read past its end.
    static tlv_endpoint fromBytes(const std::uint8_t* data, std::size_t n);
    // The record size its family byte announces: 8, 20, or 0 for an unknown family.
    static std::uint32_t recordSize(std::uint8_t family);
};

class JioAddr {
public:
    using Ptr = std::shared_ptr<JioAddr>;
    using ConstPtr = std::shared_ptr<const JioAddr>;
    using QList = std::list<Ptr>;
    using QListPtr = std::shared_ptr<QList>;

    JioAddr() = default;
    JioAddr(const JioAddr&) = delete;
    JioAddr& operator=(const JioAddr&) = delete;
    virtual ~JioAddr();

    virtual std::uint32_t type() const = 0;
    virtual boost::asio::ip::address getAddress() const = 0;
    virtual std::uint16_t getPort() const = 0;
    // Type id first (TCP before UDP), then address, then port.
    virtual bool operator<(const JioAddr& other) const = 0;
    // Writes the record; returns the bytes used.
    virtual int toTlvEndpoint(tlv_endpoint& out) const = 0;
    // "ipv4:udp:192.168.1.5:1025..."; the stream's flags are restored.
    virtual void toStream(std::ostream& os) const = 0;

    std::string toString() const;
};

std::string to_string(const JioAddr& addr);
std::ostream& operator<<(std::ostream& os, const JioAddr& addr);

// Address to record; an endpoint that is not IPv4 UDP/TCP is a broken invariant.
int asio2tlvEndpoint(const boost::asio::ip::udp::endpoint& ep, tlv_endpoint& out);
int asio2tlvEndpoint(const boost::asio::ip::tcp::endpoint& ep, tlv_endpoint& out);

// Record to address; a record from a peer that cannot be converted is logged
// at error level and gives an empty pointer. Reads the first 8 bytes only.
JioAddr::Ptr build_JioAddrPtr(const tlv_endpoint& rec);

}  // namespace jelvan
