/*
 * Turns raw Ethernet frames from DHCP clients into request records, and builds the frames that
 * answer them. Reading goes inward from Ethernet through IPv4 and UDP to the DHCP message, each
 * layer's length being checked before the next relies on it, and then over the options. Building
 * writes the whole frame with zeros for lengths and checksums and fills those in last. Both
 * directions share the UDP checksum function and the fixed offsets, which hold only for an IPv4
 * header of 20 bytes. No state is kept between calls.
 */
#include "QopDhcpFrame.h"

#include <algorithm>
#include <utility>

#include "JprBytes.h"
#include "QopDhcpConstants.h"

namespace qbxop {

using jelvan::JprByteReader;
using jelvan::JprByteWriter;

namespace {

// The overload option's flags (RFC 2132 9.3): options go on in file, sname.
constexpr std::uint8_t kOverloadFile = 1;
constexpr std::uint8_t kOverloadSname = 2;
// Where the overload areas sit in the DHCP message.
constexpr std::size_t kSnameAt = 44, kSnameBytes = 64;
// The 28 bytes of fields up to giaddr and the 16 of chaddr put sname at 44; its 64 bytes put file
// at 108, and file ends at 236, where the magic cookie starts.
constexpr std::size_t kFileAt = 108, kFileBytes = 128;

// Adds big-endian 16-bit words to a running sum, so one checksum can span several pieces. An odd
// last byte counts as the high half of a word, so only the final piece may have an odd length. A
// 65535-byte datagram stays below 2^31, so the carries collect in the upper half without overflow.
std::uint32_t sum16(const std::uint8_t* p, std::size_t n, std::uint32_t sum) {
    for (std::size_t i = 0; i + 1 < n; i += 2) sum += std::uint32_t(p[i]) << 8 | p[i + 1];
    if (n % 2) sum += std::uint32_t(p[n - 1]) << 8;
    return sum;
}

// Adds the carries back in and takes the complement. One pass may not do: 0x1ffff becomes 0x10000,
// which still has a carry, then 1, giving 0xfffe.
std::uint16_t fold(std::uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xffff);
}

// The options of one area: the first copy of 53, 50, 54 and (in the
// options field only) 52. False with the reason when an option runs past
// its area or the area has no end option.
bool walkArea(JprByteReader area, bool mainArea, QopDhcpRequest& out, std::uint8_t& overload, bool& sawOverload,
              std::string& why) {
    // Every step reads at least a byte; a failed read ends the walk too.
    for (;;) {
        // An area that is used up before code 255 refuses the whole request, even when the options
        // read so far were good.
        if (area.atEnd() || area.failed()) {
            why = "DHCP options without an end option";
            return false;
        }
        const std::uint8_t code = area.u8();
        if (code == 0) continue;    // pad
        if (code == 255) return true;
        if (!area.has(1)) {
            why = "DHCP option " + std::to_string(code) + " without its length";
            return false;
        }
        const std::uint8_t n = area.u8();
        if (!area.has(n)) {
            why = "DHCP option " + std::to_string(code) + " longer than its area";
            return false;
        }
        // Cutting the value out as its own reader takes the walk past it, so unknown options and
        // repeats need no skipping of their own.
        JprByteReader value = area.sub(n);
        auto fixed = [&](std::size_t want) {
            if (n == want) return true;
            why = "DHCP option " + std::to_string(code) + " of " + std::to_string(n) + " bytes";
            return false;
        };
        switch (code) {
            case 53:
                if (!fixed(1)) return false;
                // Type 0 stands for not seen yet. The first copy wins across areas too, as the
                // same record is passed to each walk; a later copy is still checked for its length
                // and can refuse the frame.
                if (out.type == 0) out.type = value.u8();
                break;
            case 50:
                if (!fixed(4)) return false;
                if (!out.requestedAddr) out.requestedAddr = value.u32();
                break;
            case 54:
                if (!fixed(4)) return false;
                if (!out.serverId) out.serverId = value.u32();
                break;
            case 52:
                if (!mainArea) break;  // only the options field says where options go on
                if (!fixed(1)) return false;
                if (!sawOverload) overload = value.u8();
                sawOverload = true;
                break;
            default:
                break;
        }
    }
}

}  // namespace

// Returns -1 when the UDP header or its stated length does not fit in the frame. The checksum
// field itself is left out of the sum, so the result is the same before and after it is filled in.
int qopUdpChecksum(const std::uint8_t* frame, std::size_t size) {
    if (size < kUdpOffset + 8) return -1;
    const std::size_t udpLen = std::size_t(frame[kUdpOffset + 4]) << 8 | frame[kUdpOffset + 5];
    if (udpLen < 8 || udpLen > size - kUdpOffset) return -1;
    // Pseudo-header: source and destination address, protocol, UDP length.
    std::uint32_t sum = sum16(frame + kIpOffset + 12, 8, 0) + 17 + static_cast<std::uint32_t>(udpLen);
    // The datagram with its checksum field taken as zero.
    sum = sum16(frame + kUdpOffset, 6, sum);
    sum = sum16(frame + kUdpOffset + 8, udpLen - 8, sum);
    const std::uint16_t c = fold(sum);
    // A zero in the field means that the sender made no checksum, so a computed zero is sent as
    // 0xffff, its equal in one's complement.
    return c == 0 ? 0xffff : c;
}

// The record is reset first and filled along the way, so after a false return it may hold part of
// a refused message; only a true return makes it usable.
bool qopReadDhcpClientFrame(const std::uint8_t* frame, std::size_t size, QopDhcpRequest& out, std::string& why) {
    out = QopDhcpRequest();
    if (!frame || size < kDhcpOffset + kDhcpOptionsAt) {
        why = "short frame (" + std::to_string(size) + " bytes)";
        return false;
    }
    JprByteReader eth(frame, size);
    eth.skip(12);
    const std::uint16_t etherType = eth.u16();
    if (etherType != 0x0800) {
        why = "not IPv4 (EtherType " + std::to_string(etherType) + ")";
        return false;
    }
    JprByteReader ip = eth.sub(eth.remaining());
    const std::uint8_t versionAndLength = ip.u8();
    ip.skip(1);
    const std::uint16_t totalLen = ip.u16();
    ip.skip(2);
    const std::uint16_t fragment = ip.u16();
    ip.skip(1);
    const std::uint8_t protocol = ip.u8();
    if (versionAndLength != 0x45) {
        why = "not IPv4 without options";
        return false;
    }
    // 28 is the IPv4 header plus the UDP header: below it the subtraction of 20 further down could
    // wrap, or the port reads run short.
    if (totalLen < 28 || totalLen > ip.size()) {
        why = "IPv4 total length " + std::to_string(totalLen) + " outside the frame";
        return false;
    }
    // The mask covers the more-fragments bit and the offset but not don't-fragment: 0x4000 passes,
    // 0x2000 is refused.
    if ((fragment & 0x3fff) != 0) {
        why = "an IPv4 fragment";
        return false;
    }
    if (protocol != 17) {
        why = "not UDP";
        return false;
    }
    // The datagram ends where IPv4 says, whatever trails it in the frame.
    JprByteReader udp(frame + kUdpOffset, totalLen - 20u);
    const std::uint16_t srcPort = udp.u16(), dstPort = udp.u16(), udpLen = udp.u16(), checksum = udp.u16();
    if (srcPort != kDhcpClientPort || dstPort != kDhcpServerPort) {
        why = "not UDP from port 68 to 67";
        return false;
    }
    // At least 248 bytes, so that the fixed fields and the cookie are all there.
    if (udpLen < 8 + kDhcpOptionsAt || udpLen > udp.size()) {
        why = "UDP length " + std::to_string(udpLen) + " outside the datagram or too short for DHCP";
        return false;
    }
    // Zero means the client sent no checksum, which IPv4 allows. A -1 from the function equals no
    // 16-bit value and so counts as a mismatch.
    if (checksum != 0 && qopUdpChecksum(frame, size) != checksum) {
        why = "bad UDP checksum";
        return false;
    }
    const JprByteReader message(frame + kDhcpOffset, udpLen - 8u);
    // Reads go through a copy; the untouched reader stays at the message start, from which the
    // file and sname offsets count.
    JprByteReader m = message;
    const std::uint8_t op = m.u8();
    out.htype = m.u8();
    out.hlen = m.u8();
    m.skip(1);  // hops
    out.xid = m.u32();
    m.skip(2);  // secs
    out.flags = m.u16();
    out.ciaddr = m.u32();
    m.skip(8);  // yiaddr, siaddr
    out.giaddr = m.u32();
    out.chaddr = std::string(m.bytes(16));
    m.skip(kSnameBytes + kFileBytes);
    const std::uint32_t cookie = m.u32();
    if (m.failed()) {  // the lengths above make this unreachable; the reader says so anyway
        why = "short DHCP message";
        return false;
    }
    if (op != 1) {
        why = "not a BOOTREQUEST (op " + std::to_string(op) + ")";
        return false;
    }
    if (cookie != kDhcpMagicCookie) {
        why = "no DHCP magic cookie";
        return false;
    }
    std::uint8_t overload = 0;
    bool sawOverload = false;
    if (!walkArea(m.sub(m.remaining()), true, out, overload, sawOverload, why)) return false;
    // A value of 3 names both areas. File is walked before sname, so its copy of an option wins;
    // neither walk can change the overload value, since option 52 counts only in the options
    // field.
    if (overload & kOverloadFile) {
        JprByteReader file = message;
        file.skip(kFileAt);
        if (!walkArea(file.sub(kFileBytes), false, out, overload, sawOverload, why)) return false;
    }
    if (overload & kOverloadSname) {
        JprByteReader sname = message;
        sname.skip(kSnameAt);
        if (!walkArea(sname.sub(kSnameBytes), false, out, overload, sawOverload, why)) return false;
    }
    switch (out.type) {
        case kDhcpDiscover:
        case kDhcpRequest:
        case kDhcpDecline:
        case kDhcpRelease:
        case kDhcpInform:
            return true;
        case 0:
            why = "no DHCP message type";
            return false;
        default:
            why = "DHCP message type " + std::to_string(out.type) + " is not a client's";
            return false;
    }
}

// The answer echoes the request's xid, by which the client matches it, and goes to the IP
// broadcast address whatever the request's flags and giaddr say. serverMac must point to 6 bytes.
std::vector<std::uint8_t> qopBuildDhcpAnswer(const QopDhcpRequest& request, const QopDhcpAnswer& answer,
                                             std::uint32_t serverVip, std::uint32_t subnetMask,
                                             const std::uint8_t* serverMac) {
    JprByteWriter w;
    // Ethernet
    w.bytes(kDhcpAnswerMac, 6);
    w.bytes(serverMac, 6);
    w.u16(0x0800);
    // IPv4: lengths and checksum filled in below
    w.u8(0x45);
    w.u8(0);
    w.u16(0);
    w.u16(0);          // identification
    w.u16(0);          // flags, fragment offset
    w.u8(64);          // TTL
    w.u8(17);          // UDP
    w.u16(0);
    w.u32(serverVip);
    w.u32(0xffffffff);
    // UDP
    w.u16(kDhcpServerPort);
    w.u16(kDhcpClientPort);
    w.u16(0);
    w.u16(0);
    // DHCP
    w.u8(2);  // BOOTREPLY
    w.u8(request.htype);
    w.u8(request.hlen);
    w.u8(0);  // hops
    w.u32(request.xid);
    w.u16(0);  // secs
    w.u16(request.flags);
    w.u32(answer.ciaddr);
    w.u32(answer.yiaddr);
    w.u32(0);  // siaddr: no next server
    w.u32(request.giaddr);
    w.bytes(request.chaddr.substr(0, 16));
    // chaddr takes 16 bytes whatever the string's length: a longer one is cut, a shorter one
    // filled with zeros.
    w.zeros(16 - std::min<std::size_t>(16, request.chaddr.size()));
    w.zeros(kSnameBytes + kFileBytes);
    w.u32(kDhcpMagicCookie);
    w.u8(53);
    w.u8(1);
    w.u8(answer.type);
    w.u8(54);
    w.u8(4);
    w.u32(serverVip);
    if (answer.leaseSec != 0) {
        // Lease time, renewal at half and rebinding at seven eighths: 3600 gives 1800 and 3150.
        // The product is made in 64 bits because a lease above 613566756 s times 7 would overflow
        // 32. A zero lease leaves out all three.
        for (const auto& [code, sec] : {std::pair<std::uint8_t, std::uint32_t>{51, answer.leaseSec},
                                        {58, answer.leaseSec / 2},
                                        {59, static_cast<std::uint32_t>(std::uint64_t(answer.leaseSec) * 7 / 8)}}) {
            w.u8(code);
            w.u8(4);
            w.u32(sec);
        }
    }
    if (answer.withMask) {
        w.u8(1);
        w.u8(4);
        w.u32(subnetMask);
    }
    w.u8(255);
    // The options take at most 34 bytes, 274 with what precedes them, so the message is padded to
    // 300 each time. This must come before the lengths: UDP gets 308, IPv4 328, and the frame is
    // 342 bytes.
    if (w.size() < kDhcpOffset + kDhcpMinMessageBytes) w.zeros(kDhcpOffset + kDhcpMinMessageBytes - w.size());
    const std::size_t messageLen = w.size() - kDhcpOffset;
    w.patchU16(kIpOffset + 2, static_cast<std::uint16_t>(20 + 8 + messageLen));
    w.patchU16(kUdpOffset + 4, static_cast<std::uint16_t>(8 + messageLen));
    std::vector<std::uint8_t> f(w.str().begin(), w.str().end());
    const std::uint16_t ipSum = fold(sum16(f.data() + kIpOffset, 20, 0));
    f[kIpOffset + 10] = static_cast<std::uint8_t>(ipSum >> 8);
    f[kIpOffset + 11] = static_cast<std::uint8_t>(ipSum);
    const int udpSum = qopUdpChecksum(f.data(), f.size());
    f[kUdpOffset + 6] = static_cast<std::uint8_t>(udpSum >> 8);
    f[kUdpOffset + 7] = static_cast<std::uint8_t>(udpSum);
    return f;
}

}  // namespace qbxop
