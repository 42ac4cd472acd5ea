/*
 * Walks an Ethernet frame through its IPv4 and TCP headers to the TCP option list and lowers an
 * oversized MSS value in place. mssForPathMtu works out a limit by trial sealing, and clamp
 * applies whatever limit it is handed. Bytes change only after every check has passed, so each
 * result but Clamped leaves the frame as it came. No state is kept between calls.
 */
#include "JviTcpMss.h"

#include <algorithm>

#include "JisXform.h"
#include "JviConstants.h"
#include "detail/JviFrameBytes.h"

namespace jelvan {

namespace {

// The 16-bit word value that a byte adds to the Internet checksum at offset
// off from the start of the summed data: high at even offsets, low at odd.
std::uint32_t wordShare(std::size_t off, std::uint8_t b) { return (off % 2 == 0) ? std::uint32_t(b) << 8 : b; }

// Loops because adding the carry back can carry again: 0x1ffff gives 0x10000, then 1.
std::uint16_t fold(std::uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(sum);
}

// HC' = ~(~HC + ~m + m'), RFC 1624 eqn. 3, for the two bytes at off.
std::uint16_t mendChecksum(std::uint16_t check, std::size_t off, const std::uint8_t* was, const std::uint8_t* now) {
    // At an odd offset the two bytes straddle two checksum words; wordShare places each in its own
    // half, and the end-around carry keeps the sum right.
    const std::uint16_t m = fold(wordShare(off, was[0]) + wordShare(off + 1, was[1]));
    const std::uint16_t m2 = fold(wordShare(off, now[0]) + wordShare(off + 1, now[1]));
    // The casts cut each complement back to 16 bits, since ~ works on int. With check 0x1234 and
    // an MSS going from 1460 (0x05b4) to 1300 (0x0514), the sum 0x1ed2a folds to 0xed2b and the
    // result is 0x12d4.
    const std::uint32_t sum = std::uint32_t(static_cast<std::uint16_t>(~check)) +
                              static_cast<std::uint16_t>(~m) + m2;
    return static_cast<std::uint16_t>(~fold(sum));
}

}  // namespace

JviTcpMss::Clamp JviTcpMss::clamp(std::uint8_t* frame, std::size_t len, std::uint16_t maxMss) {
    const JviFrameBytes f(frame, len);
    // This length test also keeps len - kEthHdrLen below from wrapping.
    if (!f.has(0, kEthHdrLen + kIpv4MinHdrLen) || f.u16(kEthOffType) != kEtherTypeIPv4) return Clamp::NotSyn;
    const std::uint8_t verHl = f.u8(kIpOffVerHl);
    const std::size_t ipHdrLen = std::size_t(verHl & 0x0f) * 4;
    // Only a datagram's first fragment starts with the TCP header, so a nonzero fragment offset
    // ends the search.
    if ((verHl >> 4) != 4 || f.u8(kIpOffProto) != kIpProtoTCP ||
        (f.u16(kIpOffFragment) & kIpFragOffsetMask) != 0) {
        return Clamp::NotSyn;
    }
    // The segment ends where the datagram's own length says, never past the frame.
    const std::size_t ipLen = f.u16(kIpOffTotalLen);
    if (ipHdrLen < kIpv4MinHdrLen || ipLen < ipHdrLen || ipLen > len - kEthHdrLen) return Clamp::NotSyn;
    const std::size_t tcp = kEthHdrLen + ipHdrLen;
    const std::size_t segLen = ipLen - ipHdrLen;
    if (segLen < kTcpMinHdrLen) return Clamp::NotSyn;
    if ((f.u8(tcp + kTcpOffFlags) & kTcpFlagSyn) == 0) return Clamp::NotSyn;
    const std::size_t tcpHdrLen = std::size_t(f.u8(tcp + kTcpOffDataOff) >> 4) * 4;
    if (tcpHdrLen < kTcpMinHdrLen || tcpHdrLen > segLen) return Clamp::Malformed;

    const std::size_t end = tcp + tcpHdrLen;
    std::size_t at = tcp + kTcpMinHdrLen;
    while (at < end) {
        const std::uint8_t kind = f.u8(at);
        if (kind == kTcpOptEnd) break;
        if (kind == kTcpOptNop) {
            ++at;
            continue;
        }
        if (end - at < 2) return Clamp::Malformed;
        const std::size_t optLen = f.u8(at + 1);
        // A length below 2 must be refused: with 0 the walk would never advance.
        if (optLen < 2 || optLen > end - at) return Clamp::Malformed;
        if (kind == kTcpOptMss) {
            if (optLen != kTcpOptMssLen) return Clamp::Malformed;
            const std::uint16_t mss = f.u16(at + 2);
            // The value is only ever lowered, and the first MSS option decides.
            if (mss <= maxMss) return Clamp::Fits;
            const std::uint8_t was[2] = {frame[at + 2], frame[at + 3]};
            const std::uint8_t now[2] = {static_cast<std::uint8_t>(maxMss >> 8), static_cast<std::uint8_t>(maxMss)};
            const std::uint16_t check = f.u16(tcp + kTcpOffChecksum);
            const std::uint16_t mended = mendChecksum(check, at + 2 - tcp, was, now);
            frame[at + 2] = now[0];
            frame[at + 3] = now[1];
            frame[tcp + kTcpOffChecksum] = static_cast<std::uint8_t>(mended >> 8);
            frame[tcp + kTcpOffChecksum + 1] = static_cast<std::uint8_t>(mended);
            return Clamp::Clamped;
        }
        at += optLen;
    }
    return Clamp::NoOption;
}

std::uint16_t JviTcpMss::mssForPathMtu(std::uint16_t pathMtu) {
    if (pathMtu < kMssClampMinPathMtu) return 0;
    const std::size_t room = pathMtu - kUnderlayHdrLen;
    const std::size_t headers = kEthHdrLen + kIpv4MinHdrLen + kTcpMinHdrLen;
    // The longest frame whose sack fits under every suite; sealing only adds.
    for (std::size_t frameLen = room; frameLen > headers; --frameLen) {
        std::size_t sealed = 0;
        // The largest result over the suites counts, so one limit serves whichever is used.
        for (std::int32_t suite = 1; suite <= 6; ++suite) sealed = std::max(sealed, JisXform::sealedLength(suite, frameLen));
        if (sealed != 0 && sealed <= room) return static_cast<std::uint16_t>(frameLen - headers);
    }
    return 0;
}

}  // namespace jelvan
