/*
 * Merges consecutive TCP segments of a flow into one large frame, described to the kernel by a
 * virtio-net header. offer checks each frame and appends it to its waiting flow, starts a new flow
 * with it or passes it on alone; flushFlow finishes the headers and emits. Waiting flows sit in
 * mFlows, oldest first, and leave only when something ends them or flush is called, so the caller
 * must flush after its last frame.
 */
#include "JviTcpCoalescer.h"

#include <cstring>

#include "JviConstants.h"
#include "JviTso.h"
#include "detail/JviChecksum.h"
#include "detail/JviFrameBytes.h"

namespace jelvan {

namespace {

// Segments with one of these flags are never merged: they change the connection's state or mark
// urgent data, which must stay tied to its own segment.
constexpr std::uint8_t kForbidden = kTcpFlagSyn | kTcpFlagFin | kTcpFlagRst | kTcpFlagUrg;
constexpr std::uint8_t kNoHdr[kVnetHdrLen] = {};

// Compares the half-open range from..to, so to itself is not included.
bool sameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t from, std::size_t to) {
    return std::memcmp(a + from, b + from, to - from) == 0;
}

}  // namespace

// An inbound frame as a TCP segment, its parts inside the frame.
struct JviTcpCoalescer::Seg {
    // Points into the caller's buffer, so a Seg is valid only while that buffer lives.
    const std::uint8_t* frame = nullptr;
    std::size_t ihl = 0, thl = 0, ipLen = 0, payload = 0;
    std::uint32_t seq = 0;
    std::uint8_t flags = 0;
    const std::uint8_t* ip() const { return frame + kEthHdrLen; }
    const std::uint8_t* tcp() const { return ip() + ihl; }
    // The flow: addresses (IPv4 12..19) and ports (TCP 0..3).
    bool sameFlow(const std::uint8_t* other, std::size_t otherIhl) const {
        return std::memcmp(ip() + 12, other + kEthHdrLen + 12, 8) == 0 &&
               std::memcmp(tcp(), other + kEthHdrLen + otherIhl, 4) == 0;
    }
};

namespace {

// Whether the frame is an IPv4 TCP segment whose headers lie inside it.
bool parseTcp(const std::uint8_t* frame, std::size_t len, std::size_t& ihl, std::size_t& thl, std::size_t& ipLen) {
    const JviFrameBytes f(frame, len);
    if (!f.has(0, kEthHdrLen + kIpv4MinHdrLen) || f.u16(kEthOffType) != kEtherTypeIPv4) return false;
    const std::uint8_t verHl = f.u8(kIpOffVerHl);
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
    ihl = std::size_t(verHl & 0x0f) * 4;
    ipLen = f.u16(kIpOffTotalLen);
    // Fragments are refused because later ones carry no TCP header; the don't-fragment bit alone
    // is no obstacle. The total length may be smaller than the frame, which allows for Ethernet
    // padding.
    if ((verHl >> 4) != 4 || ihl < kIpv4MinHdrLen || f.u8(kIpOffProto) != kIpProtoTCP ||
        (f.u16(kIpOffFragment) & (kIpFragOffsetMask | kIpFlagMoreFragments)) != 0 ||
        ipLen < ihl + kTcpMinHdrLen || ipLen > len - kEthHdrLen) {
        return false;
    }
    // Readable only now: the test above has shown that a minimal TCP header fits.
    thl = std::size_t(f.u8(kEthHdrLen + ihl + kTcpOffDataOff) >> 4) * 4;
    if (thl < kTcpMinHdrLen || thl > ipLen - ihl) return false;
    return true;
}

}  // namespace

void JviTcpCoalescer::offer(const FramePtr& buf, std::size_t off, std::size_t len) {
    if (!buf || off > buf->size() || len > buf->size() - off) return;
    Seg s;
    s.frame = buf->data() + off;
    if (!parseTcp(s.frame, len, s.ihl, s.thl, s.ipLen)) {
        // Goes out at once, even while segments of TCP flows wait.
        emitAlone(buf, off, len);
        return;
    }
    // Taken from the IP length and not from len, so padding never counts as data.
    s.payload = s.ipLen - s.ihl - s.thl;
    s.seq = jviGet32(s.tcp() + kTcpOffSeq);
    s.flags = s.tcp()[kTcpOffFlags];
    std::size_t at = 0;
    while (at < mFlows.size() && !s.sameFlow(mFlows[at].first->data() + mFlows[at].firstOff, mFlows[at].ihl)) ++at;
    // Both checksums are verified because a merged frame gets new ones, which would hide damage in
    // a segment. A sum that includes a correct checksum field folds to 0xffff.
    const bool candidate = s.payload != 0 && (s.flags & kTcpFlagAck) != 0 && (s.flags & kForbidden) == 0 &&
                           jviFold(jviSumBytes(s.ip(), s.ihl)) == 0xffff &&
                           jviFold(jviPseudoSum(s.ip(), kIpProtoTCP, s.ipLen - s.ihl) +
                                   jviSumBytes(s.tcp(), s.ipLen - s.ihl)) == 0xffff;
    // A shorter segment may still join, but only as the last one: after 1400 and 1400 bytes, 600
    // are appended and the flow is flushed at once.
    if (at < mFlows.size() && candidate && joins(mFlows[at], s)) {
        append(mFlows[at], s);
        const Flow& flow = mFlows[at];
        // Nothing more can join after a PSH, a short segment or near the limit.
        if (flow.psh || s.payload < flow.gso || flow.ipLen + flow.gso > kIpv4MaxLen) flushFlow(at);
        return;
    }
    // What waits of this flow goes first: a flow's segments stay in order.
    if (at < mFlows.size()) flushFlow(at);
    if (!candidate || (s.flags & kTcpFlagPsh) != 0) {
        emitAlone(buf, off, len);
        return;
    }
    // The table is full, so the oldest flow makes room.
    if (mFlows.size() >= kCoalesceFlowsMax) flushFlow(0);
    Flow flow;
    // Keeps the buffer alive without a copy; its bytes must not change until the flow is flushed.
    flow.first = buf;
    flow.firstOff = off;
    flow.firstLen = len;
    flow.ihl = s.ihl;
    flow.thl = s.thl;
    // The first payload sets the segment size for the whole super-frame.
    flow.gso = s.payload;
    flow.ipLen = s.ipLen;
    // Wraps modulo 2^32 as TCP does: 0xffffff00 plus 512 bytes gives 0x100.
    flow.nextSeq = s.seq + static_cast<std::uint32_t>(s.payload);
    flow.segs = 1;
    mFlows.push_back(std::move(flow));
}

bool JviTcpCoalescer::joins(const Flow& flow, const Seg& s) const {
    // The sequence test turns away gaps, duplicates and reordered segments; offer then flushes the
    // flow and starts afresh.
    if (s.ihl != flow.ihl || s.thl != flow.thl || s.seq != flow.nextSeq || s.payload > flow.gso ||
        flow.ipLen + s.payload > kIpv4MaxLen) {
        return false;
    }
    const std::uint8_t* const f = flow.first->data() + flow.firstOff;
    const std::uint8_t* const ip = f + kEthHdrLen;
    const std::uint8_t* const tcp = ip + flow.ihl;
    // Ethernet header; IPv4 version, TOS; flags, TTL, protocol; addresses and options.
    return sameBytes(f, s.frame, 0, kEthHdrLen) && sameBytes(ip, s.ip(), 0, 2) && sameBytes(ip, s.ip(), 6, 10) &&
           sameBytes(ip, s.ip(), 12, s.ihl) &&
           // ACK number, header length, flags but PSH, window; options.
           sameBytes(tcp, s.tcp(), kTcpOffAck, kTcpOffFlags) &&
           ((tcp[kTcpOffFlags] ^ s.flags) & ~kTcpFlagPsh) == 0 &&
           sameBytes(tcp, s.tcp(), kTcpOffWindow, kTcpOffChecksum) &&
           sameBytes(tcp, s.tcp(), kTcpMinHdrLen, s.thl);
}

void JviTcpCoalescer::append(Flow& flow, const Seg& s) {
    // The copy is made only when a second segment arrives, so a lone one leaves in its original
    // buffer.
    if (!flow.super) {
        // Ends at the IP length: padding after the first segment would otherwise land in the
        // middle of the stream.
        const std::size_t firstEnd = kEthHdrLen + flow.ipLen;
        flow.super = std::make_shared<JioBytes>();
        flow.super->reserve(kEthHdrLen + kIpv4MaxLen);
        const std::uint8_t* const f = flow.first->data() + flow.firstOff;
        flow.super->assign(f, f + firstEnd);
    }
    const std::uint8_t* const data = s.tcp() + s.thl;
    flow.super->insert(flow.super->end(), data, data + s.payload);
    flow.ipLen += s.payload;
    flow.nextSeq += static_cast<std::uint32_t>(s.payload);
    flow.psh = (s.flags & kTcpFlagPsh) != 0;
    ++flow.segs;
}

void JviTcpCoalescer::flushFlow(std::size_t i) {
    // Taken out of the table before emitting, so the entry is gone whatever the write does.
    Flow flow = std::move(mFlows[i]);
    mFlows.erase(mFlows.begin() + static_cast<std::ptrdiff_t>(i));
    if (flow.segs < 2) {
        // Nothing was merged, so the frame goes out unchanged, with its own checksums and any
        // padding.
        emitAlone(flow.first, flow.firstOff, flow.firstLen);
        return;
    }
    std::uint8_t* const ip = flow.super->data() + kEthHdrLen;
    std::uint8_t* const tcp = ip + flow.ihl;
    // The length has to be in place first, as the header checksum on the next line covers it.
    jviPut16(ip + 2, static_cast<std::uint16_t>(flow.ipLen));
    jviSetIpChecksum(ip, flow.ihl);
    if (flow.psh) tcp[kTcpOffFlags] |= kTcpFlagPsh;
    // Partial: the kernel takes the pseudo-header's sum and completes the rest when it must.
    jviPut16(tcp + kTcpOffChecksum, jviFold(jviPseudoSum(ip, kIpProtoTCP, flow.ipLen - flow.ihl)));
    JviVnetHdr h;
    h.flags = kVnetFlagNeedsCsum;
    h.gsoType = kVnetGsoTcpV4;
    // With a 20-byte IPv4 header and a 32-byte TCP header this is 14 + 20 + 32 = 66, and the
    // checksum start is 34.
    h.hdrLen = static_cast<std::uint16_t>(kEthHdrLen + flow.ihl + flow.thl);
    h.gsoSize = static_cast<std::uint16_t>(flow.gso);
    h.csumStart = static_cast<std::uint16_t>(kEthHdrLen + flow.ihl);
    h.csumOffset = static_cast<std::uint16_t>(kTcpOffChecksum);
    std::uint8_t hdr[kVnetHdrLen];
    h.write(hdr);
    mEmit(hdr, flow.super, 0, flow.super->size());
}

void JviTcpCoalescer::flush() {
    while (!mFlows.empty()) flushFlow(0);
}

void JviTcpCoalescer::emitAlone(const FramePtr& buf, std::size_t off, std::size_t len) { mEmit(kNoHdr, buf, off, len); }

}  // namespace jelvan
