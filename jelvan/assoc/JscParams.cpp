/*
 * Turns update ids, flags and HITs into the parameter bytes an association sends, and reads the
 * same fields back out of received ones. Each builder lays its value out in a local buffer and
 * hands it to one small value class, which puts the header in front. Each reader first asks how
 * many value bytes are really there and then works within that count, so a false length field
 * cannot lead it past the buffer. The functions keep no state between calls.
 */
#include "JscParams.h"

#include <cstring>

#include "JprBytes.h"
#include "JtvTypes.h"

namespace jelvan {

namespace {

// An outbound value of a registered type holding the given value bytes.
class JscOutbValue : public JtvValueBase {
public:
    // The bytes are copied behind the header, so a builder's local array may go out of scope once
    // the value is made.
    JscOutbValue(const JtvTypeBase& type, const std::string& name, const std::uint8_t* value, std::uint16_t len)
        : JtvValueBase(type, sizeFor(len)), mName(name) {
        writeHeader(len);
        if (len) std::memcpy(mBuf + kHeaderBytes, value, len);
        mBufStatus = OUTB_INTBUF_READY;
    }
    const std::string& getName() const override { return mName; }

private:
    // Held by reference: the string must outlive the value, which is why the names passed in are
    // constants of this file.
    const std::string& mName;
};

const std::string kSeqName("JtvVal_SEQ");
const std::string kAckName("JtvVal_ACK");
const std::string kDcProxyName("JtvVal_MY_DCPROXY");

void putU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// The value bytes of a received parameter that lie inside its buffer.
std::size_t valueBytes(const JtvValueBase& v) {
    // A buffer shorter than the header counts as zero bytes; the bare subtraction would wrap to a
    // huge unsigned size.
    const std::size_t held = v.bufLen() >= JtvValueBase::kHeaderBytes ? v.bufLen() - JtvValueBase::kHeaderBytes : 0;
    return std::min<std::size_t>(v.tlvLength(), held);
}

}  // namespace

JtvValueBase::Ptr JscParams::createSEQ(std::uint32_t updateId, std::uint16_t flags) {
    std::uint8_t v[kSeqValueBytes] = {};
    putU32(v, updateId);
    v[4] = static_cast<std::uint8_t>(flags >> 8);
    v[5] = static_cast<std::uint8_t>(flags);
    return std::make_shared<JscOutbValue>(JtvTypes::SEQ, kSeqName, v, kSeqValueBytes);
}

JtvValueBase::Ptr JscParams::createACK(const IdSet& ids) {
    // 16383 ids take 65532 bytes; one more would make 65536, which the cast below would turn into
    // 0.
    if (ids.empty() || ids.size() > kMaxAckIds) return {};
    std::vector<std::uint8_t> v(ids.size() * 4);
    std::size_t off = 0;
    for (const std::uint32_t id : ids) {
        putU32(v.data() + off, id);
        off += 4;
    }
    return std::make_shared<JscOutbValue>(JtvTypes::ACK, kAckName, v.data(), static_cast<std::uint16_t>(v.size()));
}

JtvValueBase::Ptr JscParams::createMY_DCPROXY(const JipHIT::ConstPtr& proxyHIT) {
    std::uint8_t v[kDcProxyValueBytes] = {};
    if (proxyHIT) std::memcpy(v + 4, proxyHIT->data(), JipHIT::kBytes);
    return std::make_shared<JscOutbValue>(JtvTypes::MY_DCPROXY, kDcProxyName, v, kDcProxyValueBytes);
}

bool JscParams::readSEQ(const JtvValueBase& seq, std::uint32_t& updateId, std::uint16_t& flags) {
    const std::size_t n = valueBytes(seq);
    if (n < 4) return false;
    JprByteReader r(seq.buf() + JtvValueBase::kHeaderBytes, n);
    updateId = r.u32();
    // A value of 4 or 5 bytes still yields its id, with flags 0.
    flags = n >= 6 ? r.u16() : 0;
    return r.ok();
}

JscParams::IdSetPtr JscParams::getUpdateIdsPtr(const JtvValueBase& ack) {
    auto ids = std::make_shared<IdSet>();
    // Whole ids only: 10 value bytes give two, and the last 2 are ignored. Repeated ids collapse
    // in the set.
    const std::size_t n = valueBytes(ack) / 4;
    JprByteReader r(ack.buf() + JtvValueBase::kHeaderBytes, n * 4);
    for (std::size_t i = 0; i < n && r.ok(); ++i) ids->insert(r.u32());
    return ids;
}

JipHIT::ConstPtr JscParams::getProxyHITPtr(const JtvValueBase& dcproxy) {
    JprByteReader r(dcproxy.buf() + JtvValueBase::kHeaderBytes, valueBytes(dcproxy));
    r.skip(4);
    const std::string_view hit = r.bytes(JipHIT::kBytes);
    if (!r.ok()) return {};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(hit.data());
    // Gives the same empty result as a value cut short, so a caller cannot tell the two apart.
    if (JipHIT::isSameAsKeyZero(bytes)) return {};
    return JipHIT::create(bytes);
}

JscParams::HITQListPtr JscParams::getRpRHitQsPtr(const JtvValueBase& replyRoute) {
    auto hits = std::make_shared<HITQList>();
    JprByteReader r(replyRoute.buf() + JtvValueBase::kHeaderBytes, valueBytes(replyRoute));
    r.skip(4);
    // An incomplete HIT at the end is dropped: 40 value bytes leave 36 after the skip, hence two
    // HITs.
    while (r.has(JipHIT::kBytes)) {
        const std::string_view hit = r.bytes(JipHIT::kBytes);
        hits->push_back(JipHIT::create(reinterpret_cast<const std::uint8_t*>(hit.data())));
    }
    return hits;
}

}  // namespace jelvan
