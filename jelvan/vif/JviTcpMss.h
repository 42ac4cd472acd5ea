#pragma once
// Lowers the maximum segment size that a TCP SYN (or SYN+ACK) in an IPv4
// frame offers, so that the full-sized segments of the connection travel,
// sealed in a DATA sack, in one unfragmented datagram of the underlay (as
// tinc's ClampMSS does). The TCP checksum is mended incrementally (RFC 1624);
// every other byte stays. Frames of outside origin: each length is checked
// before it is read, and anything odd is left as it is.
#include <cstddef>
#include <cstdint>

namespace jelvan {

class JviTcpMss {
public:
    enum class Clamp {
        NotSyn,     // no IPv4 TCP SYN at the start of its datagram
        NoOption,   // a SYN without an MSS option (its peer assumes 536)
        Fits,       // its MSS is at most the limit already
        Clamped,    // lowered to the limit, checksum mended
        Malformed,  // a SYN whose header or options do not add up: unchanged
    };

    // Clamps the MSS option of the Ethernet frame's TCP SYN to maxMss.
    static Clamp clamp(std::uint8_t* frame, std::size_t len, std::uint16_t maxMss);
    // The MSS whose segments, with 20-byte IPv4 and TCP headers in an
    // Ethernet frame, fit a path of pathMtu bytes once sealed under any
    // suite and sent over IPv4 UDP; 0 when pathMtu is 0 (no clamping) or
    // below 576.
    static std::uint16_t mssForPathMtu(std::uint16_t pathMtu);
};

}  // namespace jelvan
