#pragma once
// DHCP frames as they travel through the overlay: a whole Ethernet frame
// holding IPv4 without options, UDP and a DHCP message (RFC 2131), the
// client's 16-byte HIT in chaddr. Pure functions over bytes.
//
//   client broadcast  -> qopReadDhcpClientFrame: every length checked before
//                        it is read (Ethernet, IPv4 total length, UDP length,
//                        the option walk bounded by each area and by the
//                        message, overload option 52 into file and sname);
//                        false with the reason of the drop
//   the server's word -> qopBuildDhcpAnswer: destination ff:ff:ff:ff:ad:2c,
//                        IPv4 from the server's VIP to 255.255.255.255, UDP
//                        67 -> 68 with its checksum, BOOTREPLY with the
//                        request's xid, flags and chaddr
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qbxop {

// Option 53 (RFC 2132 9.6).
enum QopDhcpType : std::uint8_t {
    kDhcpDiscover = 1,
    kDhcpOffer = 2,
    kDhcpRequest = 3,
    kDhcpDecline = 4,
    kDhcpAck = 5,
    kDhcpNak = 6,
    kDhcpRelease = 7,
    kDhcpInform = 8,
};

// What the server reads of a client's message.
struct QopDhcpRequest {
    std::uint8_t type = 0;
    std::uint8_t htype = 0, hlen = 0;
    std::uint32_t xid = 0;
    std::uint16_t flags = 0;
    std::uint32_t ciaddr = 0, giaddr = 0;
    std::string chaddr;                          // 16 bytes
    std::optional<std::uint32_t> requestedAddr;  // option 50
    std::optional<std::uint32_t> serverId;       // option 54
};

// One frame from a client. A frame that is not a DHCP client message, or
// is malformed anywhere, is false with a short reason.
bool qopReadDhcpClientFrame(const std::uint8_t* frame, std::size_t size, QopDhcpRequest& out, std::string& why);

// What the server answers; leaseSec 0 leaves out options 51, 58 and 59.
struct QopDhcpAnswer {
    std::uint8_t type = 0;  // kDhcpOffer, kDhcpAck or kDhcpNak
    std::uint32_t yiaddr = 0;
    std::uint32_t ciaddr = 0;
    std::uint32_t leaseSec = 0;
    bool withMask = false;  // option 1 (never in a NAK)
};

// The whole answer frame. serverMac: the source MAC (6 bytes).
std::vector<std::uint8_t> qopBuildDhcpAnswer(const QopDhcpRequest& request, const QopDhcpAnswer& answer,
                                             std::uint32_t serverVip, std::uint32_t subnetMask,
                                             const std::uint8_t* serverMac);

// The UDP checksum (RFC 768) of the datagram at offset 34 of an IPv4 frame
// without options: over the pseudo-header and the UDP length's bytes, none
// read beyond size; -1 when the UDP length does not fit the frame. A sum of
// 0 comes back as 0xFFFF, the form it is sent in.
int qopUdpChecksum(const std::uint8_t* frame, std::size_t size);

}  // namespace qbxop
