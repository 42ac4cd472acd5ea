#pragma once
// DHCP messages inside whole Ethernet frames (IPv4 without options, UDP, the
// DHCP message at offset 42), as the switch carries them over the overlay:
// what makes a frame a client broadcast or a server answer, the option walk
// of RFC 2132 with the overload option, the subnet mask as a prefix length,
// and the UDP checksum redone after chaddr changed.
//
// Every function takes the frame's real length and reads nothing outside it:
// the DHCP message ends where the UDP datagram ends, and a UDP length that
// does not fit the frame makes the frame no DHCP message at all.
#include <array>
#include <cstddef>
#include <cstdint>

#include "JioBufPool.h"

namespace jelvan {

class JviDhcpPkt {
public:
    using Mac = std::array<std::uint8_t, 6>;

    // ff:ff:ff:ff:ad:2c: the Ethernet destination that marks a server answer
    // travelling through the overlay to the client's machine.
    static const Mac& getDhcpcUcastMAC();

    // The length of the DHCP message: the UDP datagram's payload, when the
    // frame holds IPv4 without options, UDP, and a UDP length that covers at
    // least the fixed DHCP part and lies inside the frame; 0 otherwise.
    static std::size_t dhcpLength(const JioBytes& frame);
    // A DHCP client broadcast as the local DHCP client sends it: at least
    // 282 bytes, IPv4 without options, UDP 68 -> 67, BOOTREQUEST.
    static bool isClientBcast(const JioBytes& frame);
    // A server answer: IPv4 without options, UDP 67 -> 68, BOOTREPLY, and
    // option 53 with OFFER, ACK or NAK.
    static bool verify_ucast_dhcpS2C_pkt(const JioBytes& frame);
    // The value of option 53 (the message type), 0 when it is missing or empty.
    static std::uint8_t getMsgType(const JioBytes& frame);

    // Sets the UDP checksum (RFC 768: pseudo-header, header and data; a
    // computed 0 is sent as 0xFFFF, since 0 means "no checksum"). 1, or -1
    // (nothing changed) when the UDP length does not fit the frame.
    static int redo_udp_checksum(JioBytes& frame);

    // The first occurrence of option code in the DHCP message dhcp of length
    // bytes: options, then file when option 52 says so, then sname. The
    // value's first byte and its length (valueLen), or null when the option
    // is missing or a length runs past its area or the message.
    static const std::uint8_t* get_option_ptr(const std::uint8_t* dhcp, std::size_t length, std::uint8_t code,
                                              std::uint8_t* valueLen);
    // The prefix length of option 1 (32 minus the mask's trailing zero bits),
    // 0 when the option is missing or shorter than 4 bytes.
    static std::uint8_t getOption_NETMASK(const std::uint8_t* dhcp, std::size_t length);
};

}  // namespace jelvan
