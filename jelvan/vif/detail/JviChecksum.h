#pragma once
// The Internet checksum (RFC 1071) over frame bytes whose bounds the caller
// has checked: a 32-bit running sum of big-endian 16-bit words, folded at the
// end. Pieces are summed at even offsets of the summed data, so a piece of
// odd length only ever comes last.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace jelvan {

inline std::uint16_t jviFold(std::uint64_t sum) {
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(sum);
}

// The result is congruent modulo 0xffff to the sum of big-endian words and
// 0 only when every byte is, which is all that folding and adding need.
// Every segment of a TAP super-frame is summed twice per crossing (cut, then
// checked before coalescing), so the bulk goes eight bytes a step in the
// machine's order: the ones' complement sum of swapped words is the swapped
// sum (RFC 1071, 2.B), and 32-bit halves in 64 bits cannot overflow here.
inline std::uint64_t jviSumBytes(const std::uint8_t* p, std::size_t n, std::uint64_t sum = 0) {
    std::size_t i = 0;
    if (n >= 8) {
        std::uint64_t acc = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, sizeof w);
            acc += (w & 0xffffffffu) + (w >> 32);
        }
        std::uint16_t folded = jviFold(acc);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        folded = static_cast<std::uint16_t>((folded << 8) | (folded >> 8));
#endif
        sum += folded;
    }
    for (; i + 1 < n; i += 2) sum += (std::uint32_t(p[i]) << 8) | p[i + 1];
    if (i < n) sum += std::uint32_t(p[i]) << 8;
    return sum;
}

// The IPv4 pseudo-header of a TCP or UDP segment of len bytes, unfolded.
inline std::uint64_t jviPseudoSum(const std::uint8_t* ipHdr, std::uint8_t proto, std::size_t len) {
    // Source and destination lie at 12..19 of the IPv4 header.
    return jviSumBytes(ipHdr + 12, 8) + proto + len;
}

inline void jviPut16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline std::uint16_t jviGet16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t jviGet32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline void jviPut32(std::uint8_t* p, std::uint32_t v) {
    jviPut16(p, static_cast<std::uint16_t>(v >> 16));
    jviPut16(p + 2, static_cast<std::uint16_t>(v));
}

// Sets the IPv4 header checksum of the ihl-byte header at ipHdr.
inline void jviSetIpChecksum(std::uint8_t* ipHdr, std::size_t ihl) {
    ipHdr[10] = ipHdr[11] = 0;
    jviPut16(ipHdr + 10, static_cast<std::uint16_t>(~jviFold(jviSumBytes(ipHdr, ihl))));
}

}  // namespace jelvan
