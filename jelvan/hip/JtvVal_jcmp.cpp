// The parameters of control messages and relaying: PING_REQUEST,
// PING_RESPONSE, RECORD_ROUTE, REPLY_ROUTE, ORIG_HDR, RELAYED, ORIG_RELAYED.
// Every reader stays inside the value bytes the parameter holds.
#include <algorithm>
#include <cstring>

#include "JipPacket.h"
#include "JprBytes.h"
#include "JprLog.h"
#include "JtvTypes.h"
#include "JtvVal_ORIG_HDR.h"
#include "JtvVal_ORIG_RELAYED.h"
#include "JtvVal_PING_REQUEST.h"
#include "JtvVal_PING_RESPONSE.h"
#include "JtvVal_RECORD_ROUTE.h"
#include "JtvVal_RELAYED.h"
#include "JtvVal_REPLY_ROUTE.h"

namespace jelvan {

namespace {

// A route's head: the reserved word before the HITs.
constexpr std::size_t kRouteHeadBytes = 4;
// The most HITs a route parameter can hold inside one packet.
constexpr std::size_t kMaxRouteHITs =
    (kHipMaxPacketBytes - kHipHeaderBytes - JtvValueBase::kHeaderBytes - kRouteHeadBytes) / JipHIT::kBytes;
// The largest message a length field can describe.
constexpr std::size_t kMaxRelayedBytes = 0xFFFF;

// The value bytes a parameter holds inside its buffer.
std::size_t valueBytes(const JtvValueBase& v) {
    // The length field comes from the sender and may claim more than was received, so the smaller
    // of the two wins: length 40 in a 24-byte buffer gives 20. A buffer shorter than a header
    // gives 0, which also prevents the subtraction from wrapping.
    const std::size_t held = v.bufLen() >= JtvValueBase::kHeaderBytes ? v.bufLen() - JtvValueBase::kHeaderBytes : 0;
    return std::min<std::size_t>(v.tlvLength(), held);
}

// A value that is too short gives a shorter reader, not one that has failed from the start; the
// first read past the held bytes is what fails. Offsets in the getters below count from the end of
// the parameter header.
JprByteReader valueReader(const JtvValueBase& v) {
    return JprByteReader(v.buf() ? v.buf() + JtvValueBase::kHeaderBytes : nullptr, valueBytes(v));
}

// A relayed message must be there and fit the 16-bit length field.
bool fitsMessage(const JtvValueBase::Bytes& m) { return !m.empty() && m.size() <= kMaxRelayedBytes; }
// Runs in the initializer list, before the constructor body can refuse the message. A message that
// does not fit asks for a bare header only, so its size is never narrowed to 32 bits, and the body
// then sets OUTB_FAILED.
std::size_t messageSize(const JtvValueBase::Bytes& m) {
    return fitsMessage(m) ? JtvValueBase::sizeFor(static_cast<std::uint32_t>(m.size())) : JtvValueBase::kHeaderBytes;
}

// The lower bound comes first because it keeps the subtraction meaningful. Lengths 4, 20 and 36
// pass, for zero, one and two HITs; 28 does not.
bool isRouteConsistent(std::uint16_t len) { return len >= kRouteHeadBytes && (len - kRouteHeadBytes) % 16 == 0; }

// The narrowing is sound only for at most kMaxRouteHITs hits, which callers establish first. Three
// HITs give 4 + 48 = 52.
std::uint16_t routeLength(std::size_t hits) {
    return static_cast<std::uint16_t>(kRouteHeadBytes + JipHIT::kBytes * hits);
}

// Too many hits ask for a bare header, and the constructor then refuses the route. The limit works
// out as (2048 - 40 - 4 - 4) / 16 = 125 HITs.
std::size_t routeSize(std::size_t hits) {
    return hits > kMaxRouteHITs ? JtvValueBase::kHeaderBytes : JtvValueBase::sizeFor(routeLength(hits));
}

// The whole HITs after a route's head.
std::shared_ptr<std::list<JipHIT::ConstPtr>> routeHITsOf(const JtvValueBase& v) {
    auto out = std::make_shared<std::list<JipHIT::ConstPtr>>();
    JprByteReader r = valueReader(v);
    // A value without the reserved word gives an empty list, never a null pointer, so callers may
    // use the result directly.
    if (!r.skip(kRouteHeadBytes)) return out;
    // Bytes left over after the last whole HIT are ignored: a value of 4 + 20 bytes gives one HIT.
    while (r.remaining() >= JipHIT::kBytes) {
        out->push_back(JipHIT::create(r.current()));
        r.skip(JipHIT::kBytes);
    }
    return out;
}

// Writes a route of hits into an outbound value sized by routeSize.
void fillRoute(std::uint8_t* buf, const std::list<JipHIT::ConstPtr>& hits) {
    std::size_t off = JtvValueBase::kHeaderBytes + kRouteHeadBytes;
    for (const auto& h : hits) {
        // A null entry leaves its slot as zeros, but the offset still advances, because the length
        // field already counts that entry.
        if (h) std::memcpy(buf + off, h->data(), JipHIT::kBytes);
        off += JipHIT::kBytes;
    }
}

}  // namespace

// ---- PING_REQUEST and PING_RESPONSE -------------------------------------------

JtvVal_PingBase::JtvVal_PingBase(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    // Longer values pass as well; a response echoes the additional bytes back.
    settle(isConsistent() && tlvLength() >= kValueBytes, INB_PARSED);
}

// Writes the header only. The derived constructors fill the value and set the final status, so an
// object is not ready when this one returns.
JtvVal_PingBase::JtvVal_PingBase(const JtvTypeBase& type, std::uint16_t valueLen)
    : JtvValueBase(type, sizeFor(valueLen)) {
    writeHeader(valueLen);
}

std::uint16_t JtvVal_PingBase::getPingId() const {
    JprByteReader r = valueReader(*this);
    return r.u16();
}

// The four getters share one layout: the id at value offset 0, the flags at 2, the second byte at
// 3 and the time at 4.
std::uint8_t JtvVal_PingBase::getFlags() const {
    JprByteReader r = valueReader(*this);
    r.skip(2);
    return r.u8();
}

std::uint8_t JtvVal_PingBase::getSecondByte() const {
    JprByteReader r = valueReader(*this);
    r.skip(3);
    return r.u8();
}

std::uint64_t JtvVal_PingBase::getTimeMs() const {
    JprByteReader r = valueReader(*this);
    r.skip(4);
    return r.u64();
}

// Writes eight bytes at value offset 4 with no bounds check, so the buffer must hold at least
// kValueBytes of value.
void JtvVal_PingBase::putTimeMs(std::uint64_t ms) { putU64(mBuf + kHeaderBytes + 4, ms); }

JtvVal_PING_REQUEST::JtvVal_PING_REQUEST(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvVal_PingBase(type, bytes, size) {}

JtvVal_PING_REQUEST::JtvVal_PING_REQUEST(std::uint16_t id, std::uint8_t flags, std::uint8_t secondByte,
                                         std::uint64_t sendTimeMs)
    : JtvVal_PingBase(JtvTypes::PING_REQUEST, kValueBytes) {
    putU16(mBuf + kHeaderBytes, id);
    mBuf[kHeaderBytes + 2] = flags;
    mBuf[kHeaderBytes + 3] = secondByte;
    putTimeMs(sendTimeMs);
    mBufStatus = OUTB_INTBUF_READY;
}

JtvVal_PING_REQUEST::Ptr JtvVal_PING_REQUEST::create(std::uint16_t id, std::uint8_t flags, std::uint8_t secondByte,
                                                     std::uint64_t sendTimeMs) {
    auto v = std::make_shared<JtvVal_PING_REQUEST>(id, flags, secondByte, sendTimeMs);
    return v->bufStatus() == OUTB_INTBUF_READY ? v : Ptr();
}

const std::string& JtvVal_PING_REQUEST::getName() const {
    static const std::string name("JtvVal_PING_REQUEST");
    return name;
}

JtvVal_PING_RESPONSE::JtvVal_PING_RESPONSE(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvVal_PingBase(type, bytes, size) {}

// The answer is the request's value with the time replaced, so id, flags, second byte and all
// bytes after the time come back unchanged. The larger of the two sizes is allocated, so a request
// that is too short still yields a normal buffer before the body refuses it.
JtvVal_PING_RESPONSE::JtvVal_PING_RESPONSE(const JtvVal_PING_REQUEST& request, std::uint64_t nowMs)
    : JtvVal_PingBase(JtvTypes::PING_RESPONSE,
                      static_cast<std::uint16_t>(std::max<std::size_t>(valueBytes(request), kValueBytes))) {
    // The held bytes are counted, not the stated length, so the copy cannot read past the
    // request's buffer.
    const std::size_t n = valueBytes(request);
    if (n < kValueBytes) {
        mBufStatus = OUTB_FAILED;
        return;
    }
    std::memcpy(mBuf + kHeaderBytes, request.buf() + kHeaderBytes, n);
    // Has to follow the copy, which would otherwise put the request's own time back. For a 20-byte
    // value, bytes 4 to 11 are new and the rest is echoed.
    putTimeMs(nowMs);
    mBufStatus = OUTB_INTBUF_READY;
}

JtvVal_PING_RESPONSE::Ptr JtvVal_PING_RESPONSE::create(const JtvVal_PING_REQUEST& request, std::uint64_t nowMs) {
    auto v = std::make_shared<JtvVal_PING_RESPONSE>(request, nowMs);
    return v->bufStatus() == OUTB_INTBUF_READY ? v : Ptr();
}

const std::string& JtvVal_PING_RESPONSE::getName() const {
    static const std::string name("JtvVal_PING_RESPONSE");
    return name;
}

// ---- RECORD_ROUTE and REPLY_ROUTE --------------------------------------------------

JtvVal_RouteBase::JtvVal_RouteBase(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    settle(isConsistent() && isRouteConsistent(tlvLength()), INB_PARSED);
}

JtvVal_RouteBase::JtvVal_RouteBase(const JtvTypeBase& type, const HITQList& hits)
    : JtvValueBase(type, routeSize(hits.size())) {
    // routeSize allotted no room for the HITs in this case, so the body must leave before
    // fillRoute writes any.
    if (hits.size() > kMaxRouteHITs) {
        mBufStatus = OUTB_FAILED;
        return;
    }
    writeHeader(routeLength(hits.size()));
    fillRoute(mBuf, hits);
    mBufStatus = OUTB_INTBUF_READY;
}

JtvVal_RouteBase::HITQListPtr JtvVal_RouteBase::routeHITs() const { return routeHITsOf(*this); }


JtvVal_RECORD_ROUTE::JtvVal_RECORD_ROUTE(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvVal_RouteBase(type, bytes, size) {}

JtvVal_RECORD_ROUTE::JtvVal_RECORD_ROUTE(const HITQList& hits) : JtvVal_RouteBase(JtvTypes::RECORD_ROUTE, hits) {}

// A route without HITs is valid: its length is 4, for the reserved word alone, and each relay's
// HIT is added by the other create.
JtvVal_RECORD_ROUTE::Ptr JtvVal_RECORD_ROUTE::create() { return std::make_shared<JtvVal_RECORD_ROUTE>(HITQList()); }

// A parameter's size is fixed once it is built, so a longer route is made as a new object from the
// old HITs plus hit at the end; old stays unchanged. A route that already has 125 HITs gives an
// empty pointer.
JtvVal_RECORD_ROUTE::Ptr JtvVal_RECORD_ROUTE::create(const JtvValueBase& old, const JipHIT& hit) {
    if (old.bufLen() < JtvValueBase::kHeaderBytes + kRouteHeadBytes) {
        JLOG_WARNING("internal buffer error: %d vs %d", static_cast<int>(old.bufLen()),
                     static_cast<int>(JtvValueBase::kHeaderBytes + kRouteHeadBytes));
        return Ptr();
    }
    HITQListPtr hits = routeHITsOf(old);
    hits->push_back(JipHIT::create(hit.data()));
    auto v = std::make_shared<JtvVal_RECORD_ROUTE>(*hits);
    return v->bufStatus() == OUTB_INTBUF_READY ? v : Ptr();
}

bool JtvVal_RECORD_ROUTE::checkAndUpdate(JipPacket& packet, const JipHIT& hit) {
    const auto old = packet.getParam(JtvTypes::RECORD_ROUTE);
    // A packet without a RECORD_ROUTE is left alone: a relay extends a route that the sender asked
    // for and does not begin one.
    if (!old || packet.getPktStatus() != JipPacket::PKTSTATUS_READY) return false;
    const Ptr longer = create(*old, hit);
    if (!longer) return false;
    packet.appendParam(longer, true);
    // appendParam answers false for a replacement too: look at what the packet holds.
    return packet.getParam(JtvTypes::RECORD_ROUTE) == longer;
}

const std::string& JtvVal_RECORD_ROUTE::getName() const {
    static const std::string name("JtvVal_RECORD_ROUTE");
    return name;
}

JtvVal_REPLY_ROUTE::JtvVal_REPLY_ROUTE(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvVal_RouteBase(type, bytes, size) {}

JtvVal_REPLY_ROUTE::JtvVal_REPLY_ROUTE(const HITQList& hits) : JtvVal_RouteBase(JtvTypes::REPLY_ROUTE, hits) {}

JtvVal_REPLY_ROUTE::Ptr JtvVal_REPLY_ROUTE::create(const JipHIT& hit) {
    auto v = std::make_shared<JtvVal_REPLY_ROUTE>(HITQList{JipHIT::create(hit.data())});
    return v->bufStatus() == OUTB_INTBUF_READY ? v : Ptr();
}

const std::string& JtvVal_REPLY_ROUTE::getName() const {
    static const std::string name("JtvVal_REPLY_ROUTE");
    return name;
}

// ---- ORIG_HDR -----------------------------------------------------------------

JtvVal_ORIG_HDR::JtvVal_ORIG_HDR(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    // At least a whole HIP header is required, as the getters read at fixed offsets inside it.
    settle(isConsistent() && tlvLength() >= kValueBytes, INB_PARSED);
}

JtvVal_ORIG_HDR::JtvVal_ORIG_HDR(const JipPacket& packet) : JtvValueBase(JtvTypes::ORIG_HDR, sizeFor(kValueBytes)) {
    if (packet.hdr() == nullptr) {
        mBufStatus = OUTB_FAILED;
        return;
    }
    writeHeader(kValueBytes);
    // Only the fixed header is taken, not the parameters behind it, which keeps the size constant
    // for packets of any length.
    std::memcpy(mBuf + kHeaderBytes, packet.hdr(), kHipHeaderBytes);
    mBufStatus = OUTB_INTBUF_READY;
}

JtvVal_ORIG_HDR::Ptr JtvVal_ORIG_HDR::create(const JipPacket& packet) {
    auto v = std::make_shared<JtvVal_ORIG_HDR>(packet);
    return v->bufStatus() == OUTB_INTBUF_READY ? v : Ptr();
}

const std::string& JtvVal_ORIG_HDR::getName() const {
    static const std::string name("JtvVal_ORIG_HDR");
    return name;
}

// The offsets here and in the next two getters are those of the HIP header: packet type at 2,
// sender HIT at 8, receiver HIT at 24.
std::uint8_t JtvVal_ORIG_HDR::getOrigPktType() const {
    JprByteReader r = valueReader(*this);
    r.skip(2);
    return r.u8();
}

JipHIT::ConstPtr JtvVal_ORIG_HDR::getOrigSndrHITPtr() const {
    JprByteReader r = valueReader(*this);
    // Both steps must succeed before the pointer is used, since create is given no length; a short
    // value gives an empty pointer.
    return r.skip(8) && r.has(JipHIT::kBytes) ? JipHIT::create(r.current()) : JipHIT::ConstPtr();
}

JipHIT::ConstPtr JtvVal_ORIG_HDR::getOrigRcvrHITPtr() const {
    JprByteReader r = valueReader(*this);
    return r.skip(24) && r.has(JipHIT::kBytes) ? JipHIT::create(r.current()) : JipHIT::ConstPtr();
}

// ---- RELAYED and ORIG_RELAYED ---------------------------------------------------

JtvVal_RELAYED::JtvVal_RELAYED(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    settle(isConsistent(), INB_RECEIVED);
}

// The caller supplies the complete message including its first word; nothing is put in front,
// unlike in the constructor that takes a packet.
JtvVal_RELAYED::JtvVal_RELAYED(const Bytes& message) : JtvValueBase(JtvTypes::RELAYED, messageSize(message)) {
    if (!fitsMessage(message)) {
        mBufStatus = OUTB_FAILED;
        return;
    }
    fillOutbound(std::string(message.begin(), message.end()));
}

JtvVal_RELAYED::JtvVal_RELAYED(const JipPacket& packet)
    : JtvValueBase(JtvTypes::RELAYED, sizeFor(static_cast<std::uint32_t>(4 + packet.getPktLen()))) {
    // What is left after the parameter header and the zero word, padding included. For a packet of
    // 40 bytes, sizeFor(44) gives 48, so 40 bytes remain.
    const std::size_t capacity = mBufLen - kHeaderBytes - 4;
    // An empty packet is not dumped at all and ends in the same failure as a dump that writes
    // nothing.
    const std::size_t n = packet.getPktLen() > 0 ? packet.dumpAll2ExtBuf(mBuf + kHeaderBytes + 4, capacity) : 0;
    if (n == 0) {
        mBufStatus = OUTB_FAILED;
        return;
    }
    // The four zero bytes that mark a HIP packet are already there.
    writeHeader(static_cast<std::uint16_t>(4 + n));
    // The length was set from the bytes really written, which may differ from getPktLen, so the
    // buffer is fitted again after the header is in place.
    resizeIntBuf();
    mBufStatus = OUTB_INTBUF_READY;
}

JtvVal_RELAYED::Ptr JtvVal_RELAYED::create(const Bytes& message) {
    auto v = std::make_shared<JtvVal_RELAYED>(message);
    return v->bufStatus() == OUTB_INTBUF_READY ? v : Ptr();
}

JtvVal_RELAYED::Ptr JtvVal_RELAYED::create(const JipPacket& packet) {
    auto v = std::make_shared<JtvVal_RELAYED>(packet);
    return v->bufStatus() == OUTB_INTBUF_READY ? v : Ptr();
}

JipPacket::ConstPtr JtvVal_RELAYED::createRelayRoutedHipPkt(const JipPacket::ConstPtr& packet,
                                                            const HITQList& route) {
    // With no route the caller gets the same packet object back, and a null packet comes back as
    // null without a log entry.
    if (!packet || route.empty()) return packet;
    // The list is copied to a vector because the loop needs the hop before the current one by
    // index.
    const std::vector<JipHIT::ConstPtr> hops(route.begin(), route.end());
    JipPacket::ConstPtr current = packet;
    // From the inside out: layer i goes from hop i-1 (the packet's sender for
    // the first) to hop i and carries layer i+1.
    for (std::size_t i = hops.size(); i-- > 0;) {
        // For sender S and route [H1, H2], i = 1 builds H1 to H2 around the packet, then i = 0
        // builds S to H1 around that. The sender is read from the original packet, since current
        // is by then an outer layer with another sender.
        const JipHIT::ConstPtr& from = i == 0 ? packet->refSndrHITPtr() : hops[i - 1];
        // Every layer adds its own header and the RELAYED framing: 40 + 4 + 4 = 48 bytes around a
        // packet of 1000 give 1048, and a second layer gives 1096. The size limit therefore also
        // limits the length of the route.
        const Ptr relayed = create(*current);
        if (!relayed) {
            JLOG_RETURN_ERROR("uable to create RELAY TLV object.\n");
            return JipPacket::ConstPtr();
        }
        // A null HIT in the route is caught here and ends the whole build, as a layer without both
        // ends could not be forwarded.
        const JipPacket::Ptr outer = from && hops[i] ? JipPacket::createBlank(JipPacket::pktype_META, from, hops[i])
                                                     : JipPacket::Ptr();
        if (!outer) {
            JLOG_RETURN_ERROR("uable to create Outer packet header for RELAY.\n");
            return JipPacket::ConstPtr();
        }
        if (!outer->appendParam(relayed)) return JipPacket::ConstPtr();  // past 2048 bytes (logged)
        current = outer;
    }
    return current;
}

const std::string& JtvVal_RELAYED::getName() const {
    static const std::string name("JtvVal_RELAYED");
    return name;
}

const JtvValueBase::BytesPtr& JtvVal_RELAYED::refRelayedBuf() const {
    // The flag is separate from the pointer so that an empty parameter is examined once and not
    // again on every call. Changes to the buffer after the first call do not show in the copy.
    if (!mCopied) {
        mCopied = true;
        const std::size_t n = valueBytes(*this);
        if (n > 0) mqRelayed = std::make_shared<Bytes>(mBuf + kHeaderBytes, mBuf + kHeaderBytes + n);
    }
    return mqRelayed;
}

JtvVal_ORIG_RELAYED::JtvVal_ORIG_RELAYED(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    settle(isConsistent(), INB_PARSED);
}

JtvVal_ORIG_RELAYED::JtvVal_ORIG_RELAYED(const Bytes& message)
    : JtvValueBase(JtvTypes::ORIG_RELAYED, messageSize(message)) {
    if (!fitsMessage(message)) {
        mBufStatus = OUTB_FAILED;
        return;
    }
    fillOutbound(std::string(message.begin(), message.end()));
}

JtvVal_ORIG_RELAYED::Ptr JtvVal_ORIG_RELAYED::create(const JtvVal_RELAYED& relayed) {
    // The reference is to a member of relayed, so relayed must stay alive until the message has
    // been copied into the new value.
    const BytesPtr& message = relayed.refRelayedBuf();
    if (!message) return Ptr();
    auto v = std::make_shared<JtvVal_ORIG_RELAYED>(*message);
    return v->bufStatus() == OUTB_INTBUF_READY ? v : Ptr();
}

const std::string& JtvVal_ORIG_RELAYED::getName() const {
    static const std::string name("JtvVal_ORIG_RELAYED");
    return name;
}

// word is assigned even when fewer than four bytes are held, so it means something only when true
// is returned. 0 then tells a HIP packet from a sack, whose first word is its SPI.
bool JtvVal_ORIG_RELAYED::getFirstWord(std::uint32_t& word) const {
    JprByteReader r = valueReader(*this);
    word = r.u32();
    return r.ok();
}

}  // namespace jelvan
