/*
 * Turns one TAP read into frames ready to send: the virtio-net header decides whether the rest is
 * copied as a single frame or sliced into TCP segments. Every output owns a buffer from the pool,
 * so the read buffer may be reused once cut returns. All checks come before the first append, and
 * a failed one leaves through dropped with out untouched. For a super-frame, tcpLayout first
 * proves where the headers and data lie, and the slicing loop then relies on those bounds without
 * testing again.
 */
#include "JviTso.h"

#include <algorithm>
#include <cstring>

#include "JprLog.h"
#include "JviConstants.h"
#include "detail/JviChecksum.h"
#include "detail/JviFrameBytes.h"

namespace jelvan {

namespace {

// The virtio-net header is handled low byte first whatever the host's order, while frame fields go
// through the big-endian jviGet16 and jviPut16.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
void putLe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

JioBytesPtr copyOf(const std::uint8_t* data, std::size_t len) {
    JioBytesPtr b = JioBufPool::take(len);
    b->resize(len);
    if (len != 0) std::memcpy(b->data(), data, len);
    return b;
}

// Hands the reason back so that a caller can log and return in one statement.
const char* dropped(const char* why, const JviVnetHdr& h, std::size_t len) {
    JLOG_DROP(JLL_NOTICE, "tap", "frame from the TAP device dropped: %s (flags 0x%02x, gso type %d, gso size %d, %d bytes)",
              why, static_cast<int>(h.flags), static_cast<int>(h.gsoType), static_cast<int>(h.gsoSize),
              static_cast<int>(len));
    return why;
}

// Where a TCP super-frame's parts lie, every one inside the frame.
struct TcpLayout {
    std::size_t ihl = 0;      // IPv4 header
    std::size_t thl = 0;      // TCP header
    std::size_t payload = 0;  // data after both
};

// Returns nullptr when the layout holds, else the reason; out may then be partly filled and must
// not be used.
const char* tcpLayout(const std::uint8_t* frame, std::size_t len, TcpLayout& out) {
    const JviFrameBytes f(frame, len);
    if (!f.has(0, kEthHdrLen + kIpv4MinHdrLen) || f.u16(kEthOffType) != kEtherTypeIPv4) return "no IPv4 in a TCP super-frame";
    const std::uint8_t verHl = f.u8(kIpOffVerHl);
    out.ihl = std::size_t(verHl & 0x0f) * 4;
    if ((verHl >> 4) != 4 || out.ihl < kIpv4MinHdrLen || f.u8(kIpOffProto) != kIpProtoTCP) {
        return "no IPv4 TCP in a TCP super-frame";
    }
    // A first fragment is refused too, because its TCP data would continue in another datagram.
    if ((f.u16(kIpOffFragment) & (kIpFragOffsetMask | kIpFlagMoreFragments)) != 0) return "a fragment as a super-frame";
    const std::size_t ipLen = f.u16(kIpOffTotalLen);
    // Once ipLen covers a minimal TCP header, the data offset read below lies inside the frame.
    // Bytes after ipLen, such as Ethernet padding, are not counted as payload.
    if (ipLen < out.ihl + kTcpMinHdrLen || ipLen > len - kEthHdrLen) return "IPv4 length outside the super-frame";
    const std::size_t tcp = kEthHdrLen + out.ihl;
    out.thl = std::size_t(f.u8(tcp + kTcpOffDataOff) >> 4) * 4;
    if (out.thl < kTcpMinHdrLen || out.thl > ipLen - out.ihl) return "TCP header outside the super-frame";
    out.payload = ipLen - out.ihl - out.thl;
    return nullptr;
}

// The TCP checksum of the segment whose IPv4 header starts at ip.
void setTcpChecksum(std::uint8_t* ip, std::size_t ihl, std::size_t tcpLen) {
    std::uint8_t* const tcp = ip + ihl;
    // The field lies within the summed bytes, so it has to be zero before the sum is taken.
    tcp[kTcpOffChecksum] = tcp[kTcpOffChecksum + 1] = 0;
    const std::uint64_t sum = jviPseudoSum(ip, kIpProtoTCP, tcpLen) + jviSumBytes(tcp, tcpLen);
    const std::uint16_t check = static_cast<std::uint16_t>(~jviFold(sum));
    jviPut16(tcp + kTcpOffChecksum, check);
}

}  // namespace

JviVnetHdr JviVnetHdr::read(const std::uint8_t* p) {
    JviVnetHdr h;
    h.flags = p[0];
    h.gsoType = p[1];
    h.hdrLen = le16(p + 2);
    h.gsoSize = le16(p + 4);
    h.csumStart = le16(p + 6);
    h.csumOffset = le16(p + 8);
    return h;
}

void JviVnetHdr::write(std::uint8_t* p) const {
    p[0] = flags;
    p[1] = gsoType;
    putLe16(p + 2, hdrLen);
    putLe16(p + 4, gsoSize);
    putLe16(p + 6, csumStart);
    putLe16(p + 8, csumOffset);
}

bool JviTso::completeChecksum(std::uint8_t* frame, std::size_t len, std::size_t start, std::size_t offset) {
    // Each subtraction is guarded by the test before it, so none can wrap.
    if (start > len || offset > len - start || 2 > len - start - offset) return false;
    // Unlike setTcpChecksum, this leaves the field's old value in the sum, as it carries the
    // pseudo-header's share.
    std::uint16_t check = static_cast<std::uint16_t>(~jviFold(jviSumBytes(frame + start, len - start)));
    // 0 and 0xffff are the same sum; 0 would mean "no checksum" to UDP.
    if (check == 0) check = 0xffff;
    jviPut16(frame + start + offset, check);
    return true;
}

const char* JviTso::cut(const std::uint8_t* data, std::size_t len, std::vector<JioBytesPtr>& out) {
    if (!data || len < kVnetHdrLen) return dropped("no whole virtio-net header", JviVnetHdr(), len);
    const JviVnetHdr h = JviVnetHdr::read(data);
    const std::uint8_t* const frame = data + kVnetHdrLen;
    const std::size_t flen = len - kVnetHdrLen;
    if ((h.flags & ~(kVnetFlagNeedsCsum | kVnetFlagDataValid)) != 0) return dropped("unknown virtio-net flags", h, len);
    // The ECN bit only modifies the type, so it is masked off before the comparison.
    const std::uint8_t gso = h.gsoType & static_cast<std::uint8_t>(~kVnetGsoEcn);
    if (gso == kVnetGsoNone) {
        JioBytesPtr one = copyOf(frame, flen);
        if ((h.flags & kVnetFlagNeedsCsum) != 0 && !completeChecksum(one->data(), flen, h.csumStart, h.csumOffset)) {
            return dropped("partial checksum outside the frame", h, len);
        }
        out.push_back(std::move(one));
        return nullptr;
    }
    if (gso != kVnetGsoTcpV4) return dropped("GSO type not offered", h, len);
    // The segment count below divides by this size.
    if (h.gsoSize == 0) return dropped("GSO size 0", h, len);
    TcpLayout t;
    if (const char* why = tcpLayout(frame, flen, t)) return dropped(why, h, len);

    // Taken from the frame's own headers; hdrLen of the virtio-net header is not consulted.
    const std::size_t hdrs = kEthHdrLen + t.ihl + t.thl;
    // Rounds up: 4000 bytes at a GSO size of 1460 make 3 segments of 1460, 1460 and 1080. Without
    // data, one segment of headers alone still goes out.
    const std::size_t count = t.payload == 0 ? 1 : (t.payload + h.gsoSize - 1) / h.gsoSize;
    const std::uint16_t id0 = jviGet16(frame + kEthHdrLen + 4);
    const std::uint32_t seq0 = jviGet32(frame + kEthHdrLen + t.ihl + kTcpOffSeq);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i * h.gsoSize;
        const std::size_t chunk = std::min<std::size_t>(h.gsoSize, t.payload - at);
        JioBytesPtr seg = JioBufPool::take(hdrs + chunk);
        seg->resize(hdrs + chunk);
        std::uint8_t* const s = seg->data();
        std::memcpy(s, frame, hdrs);
        if (chunk != 0) std::memcpy(s + hdrs, frame + hdrs + at, chunk);
        std::uint8_t* const ip = s + kEthHdrLen;
        // With two 20-byte headers and a chunk of 1460 this is 1500.
        jviPut16(ip + 2, static_cast<std::uint16_t>(t.ihl + t.thl + chunk));
        // The cast lets the id wrap from 65535 to 0.
        jviPut16(ip + 4, static_cast<std::uint16_t>(id0 + i));
        // Has to follow the new length and id, which it covers.
        jviSetIpChecksum(ip, t.ihl);
        std::uint8_t* const tcp = ip + t.ihl;
        // Sequence numbers wrap modulo 2^32, as TCP expects.
        jviPut32(tcp + kTcpOffSeq, static_cast<std::uint32_t>(seq0 + at));
        if (i != 0) tcp[kTcpOffFlags] &= static_cast<std::uint8_t>(~kTcpFlagCwr);
        if (i + 1 != count) tcp[kTcpOffFlags] &= static_cast<std::uint8_t>(~(kTcpFlagPsh | kTcpFlagFin));
        // Comes last, since it covers the sequence number, flags and data set above. It is
        // computed afresh, so the checksum copied from the super-frame does not matter.
        setTcpChecksum(ip, t.ihl, t.thl + chunk);
        out.push_back(std::move(seg));
    }
    return nullptr;
}

}  // namespace jelvan
