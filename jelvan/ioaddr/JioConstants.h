#pragma once
// Constants of the transport addresses, each with its reason.
#include <cstdint>

namespace jelvan {

// Transport type ids: address family (bits 16-23), socket type (8-15) and IP
// protocol (0-7) packed into one word. Fixed constants of the overlay (they
// decide ordering and dispatch), never taken from the host's socket headers.
constexpr std::uint32_t kJioTypeUdp = 0x20211;  // IPv4, datagram, protocol 17
constexpr std::uint32_t kJioTypeTcp = 0x20106;  // IPv4, stream, protocol 6

// Wire constants of the endpoint record inside HIP parameters. 30 is the
// IPv6 family number of the original platform, not this host's AF_INET6.
constexpr std::uint8_t kTlvFamilyIPv4 = 2;
constexpr std::uint8_t kTlvFamilyIPv6 = 30;
constexpr std::uint8_t kTlvTransportTcp = 1;
constexpr std::uint8_t kTlvTransportUdp = 2;
// Record sizes: family, transport, port, then the address.
constexpr std::uint32_t kTlvEndpointIPv4Bytes = 8;
constexpr std::uint32_t kTlvEndpointIPv6Bytes = 20;
// A record field always has room for either form.
constexpr std::uint32_t kTlvEndpointMaxBytes = 20;

// A transport address learnt for a peer stays valid this long after it was
// last seen; refreshed by every packet or sack from it.
constexpr std::uint32_t kAddrLifetimeMs = 57000;

}  // namespace jelvan
