#pragma once
// The DHCP server's numbers, each with its reason.
#include <cstddef>
#include <cstdint>

namespace qbxop {

// The pool a network gets when init is not told one: private space (RFC
// 1918) that home and office LANs seldom use, so a VIP rarely shadows a
// machine's own network.
constexpr const char* kDefaultVipPool = "10.77.0.0/16";
// Pool sizes init accepts: /30 is the smallest with an address to lease
// beside the node's own; /8 keeps the free-address search and the lease
// table of a node within reason.
constexpr unsigned kMinPoolPrefix = 8;
constexpr unsigned kMaxPoolPrefix = 30;

// A lease lasts an hour: a machine renews it at half time over the overlay
// (cheap), and an address whose machine went away comes back to the pool
// within the hour. A machine that comes back later still gets its old
// address while nobody else took it.
constexpr std::uint32_t kDhcpLeaseSec = 3600;
// An offered address is held for the client's REQUEST that long: the
// REQUEST follows the OFFER at once, across the overlay twice.
constexpr std::uint32_t kDhcpOfferHoldSec = 60;
// A declined address (the client found it in use on the VIF subnet,
// probably a machine with a fixed VIP) stays out of the pool that long, so
// it is not handed straight out again.
constexpr std::uint32_t kDhcpDeclineHoldSec = 3600;
// Declined addresses one client keeps out of the pool at a time. A machine
// that meets a few fixed VIPs in a row has each kept out; one that declines
// every address it gets would otherwise drain the pool (an address an
// hour per decline). Beyond this its oldest decline returns to the pool,
// as an address that expired then (so still picked after the unused ones).
constexpr int kDhcpDeclinesPerHit = 4;
// A renewal that comes within this long of the lease's last write is
// answered from the stored lease: a client cannot make the node sync its
// database for every request it sends.
constexpr std::uint32_t kDhcpRewriteAfterSec = 60;

// Over a shared lease table a decision whose write lost to another node's
// is made again on the fresh rows; two nodes racing for one client settle
// at the second try, so a few tries only bound a pathological storm.
constexpr int kDhcpClaimAttempts = 4;

// Addresses of the frames (RFC 2131 4.1; the overlay's own answer address).
constexpr std::uint16_t kDhcpServerPort = 67;
constexpr std::uint16_t kDhcpClientPort = 68;
// The Ethernet destination of an answer travelling through the overlay:
// the client's switch turns it back into a broadcast.
constexpr std::uint8_t kDhcpAnswerMac[6] = {0xff, 0xff, 0xff, 0xff, 0xad, 0x2c};

// Frame layout: Ethernet 14 bytes, IPv4 without options 20, UDP 8, then
// the DHCP message: 236 fixed bytes, the 4-byte magic cookie, options.
constexpr std::size_t kEthBytes = 14;
constexpr std::size_t kIpOffset = 14;
constexpr std::size_t kUdpOffset = 34;
constexpr std::size_t kDhcpOffset = 42;
constexpr std::size_t kDhcpFixedBytes = 236;
constexpr std::size_t kDhcpOptionsAt = 240;  // after the magic cookie
constexpr std::uint32_t kDhcpMagicCookie = 0x63825363;
// RFC 1542 2.1: a BOOTP message is padded to at least 300 bytes.
constexpr std::size_t kDhcpMinMessageBytes = 300;

}  // namespace qbxop
