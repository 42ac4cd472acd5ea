/*
 * Recognises DHCP messages inside raw Ethernet frames, looks up their options and recomputes the
 * UDP checksum. The classifiers combine isUdpOf, which tests protocol and ports, with dhcpLength,
 * which holds the UDP length against the frame and yields the message length or 0. getMsgType
 * hands that length to get_option_ptr, whose walk stays within it. The checksum routine makes its
 * own, looser length check, since it needs a UDP header but no DHCP part.
 */
#include "JviDhcpPkt.h"

#include "JprLog.h"
#include "JviConstants.h"
#include "detail/JviFrameBytes.h"

namespace jelvan {

namespace {

// IPv4 without options carrying UDP from port src to port dst.
bool isUdpOf(const JviFrameBytes& f, std::uint16_t src, std::uint16_t dst) {
    // The length test comes first so that the later reads stay inside the frame. Requiring a
    // 20-byte IPv4 header is what makes the fixed UDP offsets valid.
    return f.has(0, kDhcpOff) && f.u16(kEthOffType) == kEtherTypeIPv4 && f.u8(kIpOffVerHl) == kIpVerHlNoOptions &&
           f.u8(kIpOffProto) == kIpProtoUDP && f.u16(kUdpOffSrcPort) == src && f.u16(kUdpOffDstPort) == dst;
}

// One area of the option walk: its offset in the message and its length,
// cut to what the message holds.
struct Area {
    std::size_t offset;
    std::size_t limit;
};

Area areaOf(std::size_t offset, std::size_t size, std::size_t length) {
    // Returning early keeps length - offset from wrapping. In a 300-byte message the options area
    // is min(308, 300 - 240) = 60 bytes.
    if (offset >= length) return {offset, 0};
    return {offset, std::min(size, length - offset)};
}

}  // namespace

const JviDhcpPkt::Mac& JviDhcpPkt::getDhcpcUcastMAC() {
    static const Mac mac = {0xff, 0xff, 0xff, 0xff, 0xad, 0x2c};
    return mac;
}

std::size_t JviDhcpPkt::dhcpLength(const JioBytes& frame) {
    const JviFrameBytes f(frame);
    if (!f.has(0, kDhcpOff)) return 0;
    const std::size_t udpLen = f.u16(kUdpOffLength);
    // The subtraction cannot wrap, as at least 42 bytes are present. The smallest UDP length
    // accepted is 8 + 240 = 248; a shorter datagram than the frame is fine, so trailing padding is
    // left out of the message.
    if (udpLen < kUdpHdrLen + kDhcpOffOptions || udpLen > frame.size() - kUdpOff) return 0;
    return udpLen - kUdpHdrLen;
}

bool JviDhcpPkt::isClientBcast(const JioBytes& frame) {
    const JviFrameBytes f(frame);
    return frame.size() >= kDhcpMinFrameLen && isUdpOf(f, kDhcpClientPort, kDhcpServerPort) &&
           dhcpLength(frame) != 0 && f.u8(kDhcpOff + kDhcpOffOp) == kDhcpOpRequest;
}

bool JviDhcpPkt::verify_ucast_dhcpS2C_pkt(const JioBytes& frame) {
    const JviFrameBytes f(frame);
    if (frame.size() < kDhcpMinFrameLen || !isUdpOf(f, kDhcpServerPort, kDhcpClientPort) || dhcpLength(frame) == 0 ||
        f.u8(kDhcpOff + kDhcpOffOp) != kDhcpOpReply) {
        return false;
    }
    const std::uint8_t type = getMsgType(frame);
    return type == kDhcpOffer || type == kDhcpAck || type == kDhcpNak;
}

std::uint8_t JviDhcpPkt::getMsgType(const JioBytes& frame) {
    const std::size_t length = dhcpLength(frame);
    if (length == 0) return 0;
    std::uint8_t n = 0;
    const std::uint8_t* v = get_option_ptr(frame.data() + kDhcpOff, length, kDhcpOptMsgType, &n);
    return v && n >= 1 ? v[0] : 0;
}

int JviDhcpPkt::redo_udp_checksum(JioBytes& frame) {
    const JviFrameBytes f(frame);
    if (!f.has(0, kDhcpOff)) return -1;
    const std::size_t udpLen = f.u16(kUdpOffLength);
    if (udpLen < kUdpHdrLen || udpLen > frame.size() - kUdpOff) return -1;
    // The field lies inside the summed range and has to count as zero there.
    jviPutU16(frame, kUdpOffChecksum, 0);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i + 1 < udpLen; i += 2) sum += f.u16(kUdpOff + i);
    // An odd last byte is the high half of a word padded with zero: 0xab adds 0xab00.
    if (udpLen % 2) sum += static_cast<std::uint32_t>(f.u8(kUdpOff + udpLen - 1)) << 8;
    const std::uint32_t src = f.u32(kIpOffSrc), dst = f.u32(kIpOffDst);
    sum += (src >> 16) + (src & 0xffff) + (dst >> 16) + (dst & 0xffff) + kIpProtoUDP + udpLen;
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    // Folding can take several rounds: 0x2fffe becomes 0x10000, then 1, whose complement is
    // 0xfffe.
    std::uint16_t checksum = static_cast<std::uint16_t>(~sum);
    if (checksum == 0) checksum = 0xffff;
    jviPutU16(frame, kUdpOffChecksum, checksum);
    return 1;
}

const std::uint8_t* JviDhcpPkt::get_option_ptr(const std::uint8_t* dhcp, std::size_t length, std::uint8_t code,
                                               std::uint8_t* valueLen) {
    if (valueLen) *valueLen = 0;
    if (!dhcp) return nullptr;
    const JviFrameBytes m(dhcp, length);
    enum { kOptions, kFile, kSname } which = kOptions;
    Area area = areaOf(kDhcpOffOptions, kDhcpOptionsLen, length);
    std::uint8_t overload = 0;
    std::size_t i = 0;
    while (i < area.limit) {
        const std::uint8_t c = m.u8(area.offset + i);
        if (c == kDhcpOptPad) {
            ++i;
            continue;
        }
        if (c == kDhcpOptEnd) {
            // An end option closes only the current area. With overload 3 the walk goes options,
            // file, sname; it never turns back, so it must terminate.
            if (which == kOptions && (overload & kDhcpOverloadFile)) {
                which = kFile;
                area = areaOf(kDhcpOffFile, kDhcpFileLen, length);
            } else if (which == kFile && (overload & kDhcpOverloadSname)) {
                which = kSname;
                area = areaOf(kDhcpOffSname, kDhcpSnameLen, length);
            } else {
                return nullptr;
            }
            i = 0;
            continue;
        }
        // Every other option has a length byte, and its value lies inside the area.
        const std::size_t n = i + 1 < area.limit ? m.u8(area.offset + i + 1) : 0;
        // A missing length byte leaves n at 0 and fails here too. With a limit of 60, an option at
        // 50 may carry 8 value bytes (52 to 59), but not 9.
        if (i + n + 1 >= area.limit) {
            JLOG_DROP(JLL_NOTICE, "dhcp", "malformed packet: option fields too long. (%d>%d)",
                      static_cast<int>(i + n + 1), static_cast<int>(area.limit));
            return nullptr;
        }
        if (c == code) {
            if (valueLen) *valueLen = static_cast<std::uint8_t>(n);
            // Points into the caller's buffer, just past code and length. For an empty option it
            // may lie at the area's end, so check valueLen before reading.
            return dhcp + area.offset + i + 2;
        }
        if (c == kDhcpOptOverload && n >= 1) overload = m.u8(area.offset + i + 2);
        i += n + 2;
    }
    // Reached when an area runs out without an end option; no further area is tried then.
    JLOG_DROP(JLL_NOTICE, "dhcp", "malformed packet: option fields too long.(%d>%d)", static_cast<int>(i),
              static_cast<int>(area.limit));
    return nullptr;
}

std::uint8_t JviDhcpPkt::getOption_NETMASK(const std::uint8_t* dhcp, std::size_t length) {
    std::uint8_t n = 0;
    const std::uint8_t* v = get_option_ptr(dhcp, length, kDhcpOptSubnetMask, &n);
    if (!v || n < 4) return 0;
    const std::uint32_t mask = JviFrameBytes(v, 4).u32(0);
    int zeros = 0;
    while (zeros < 32 && !(mask & (1u << zeros))) ++zeros;
    return static_cast<std::uint8_t>(32 - zeros);
}

}  // namespace jelvan
