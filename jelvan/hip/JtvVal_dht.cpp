// Builders and readers of the DHT acknowledgement and get parameters. Every
// reader takes the received value's bytes through JprByteReader and refuses
// what runs past the value's own length.
#include <string_view>

#include "JprBytes.h"
#include "JtvTypes.h"
#include "JtvVal_DHT_DATUM.h"
#include "JtvVal_DHT_DATUM_ACK.h"
#include "JtvVal_DHT_GET_MANIFEST.h"
#include "JtvVal_DHT_GET_REQUEST.h"
#include "JtvVal_DHT_GET_RESPONSE.h"
#include "JtvVal_DHT_GET_REXMIT.h"

namespace jelvan {

namespace {

// The 16-bit length field sets this limit; the create methods test against it before a size is
// narrowed.
constexpr std::size_t kMaxValueBytes = 0xFFFF;

// The value bytes of a received or built parameter, bounded by its length field.
JprByteReader valueReader(const JtvValueBase& v) {
    // A length that runs past the held bytes yields a reader that has already failed, not a
    // shortened one, so callers find both this case and a short value with one failed() test. The
    // header size is tested first, as the subtraction would wrap for a buffer under four bytes.
    const std::size_t len = v.tlvLength();
    if (v.bufLen() < JtvValueBase::kHeaderBytes || len > v.bufLen() - JtvValueBase::kHeaderBytes) {
        JprByteReader none(v.buf(), 0);
        none.fail();
        return none;
    }
    return JprByteReader(v.buf() + JtvValueBase::kHeaderBytes, len);
}

}  // namespace

// ---- DHT_DATUM_ACK ----

namespace {
// Puts six zero bytes first, so the status is at value offset 6 and the fingerprint at 8, the
// offsets the two getters skip to.
std::string ackValue(int status, const std::string& fingerprint) {
    JprByteWriter w;
    w.zeros(6);
    // Only the low 16 bits travel: 65537 is sent as 1 and -1 is read back as 65535.
    w.u16(static_cast<std::uint16_t>(status & 0xFFFF));
    w.bytes(fingerprint);
    return w.str();
}
}  // namespace

JtvVal_DHT_DATUM_ACK::JtvVal_DHT_DATUM_ACK(int status, const std::string& fingerprint)
    : JtvValueBase(JtvTypes::DHT_DATUM_ACK, sizeFor(kValueBytes)) {
    fillOutbound(ackValue(status, fingerprint));
}

JtvVal_DHT_DATUM_ACK::Ptr JtvVal_DHT_DATUM_ACK::create(int status, const std::string& fingerprint) {
    // The buffer is sized for the fixed kValueBytes before the fingerprint is seen, so a
    // fingerprint of another size must be refused before construction.
    if (fingerprint.size() != kFingerprintBytes) return {};
    return std::make_shared<JtvVal_DHT_DATUM_ACK>(status, fingerprint);
}

JtvVal_DHT_DATUM_ACK::Ptr JtvVal_DHT_DATUM_ACK::create(int status,
                                                       const std::shared_ptr<const std::string>& fingerprint) {
    if (!fingerprint) return {};
    return create(status, *fingerprint);
}

int JtvVal_DHT_DATUM_ACK::getStatus() const {
    // 0 is also the answer for a value without the expected layout, so a caller who must tell that
    // from a sent status of 0 needs another test, such as getFingerprintPtr.
    if (!hasLayout()) return 0;
    JprByteReader r = valueReader(*this);
    r.skip(6);
    return r.u16();
}

std::shared_ptr<std::string> JtvVal_DHT_DATUM_ACK::getFingerprintPtr() const {
    if (!hasLayout()) return {};
    JprByteReader r = valueReader(*this);
    r.skip(8);
    const std::string_view fp = r.bytes(kFingerprintBytes);
    if (r.failed()) return {};
    return std::make_shared<std::string>(fp);
}

// ---- DHT_GET_REQUEST ----

JtvVal_DHT_GET_REQUEST::JtvVal_DHT_GET_REQUEST(const std::string& value)
    : JtvValueBase(JtvTypes::DHT_GET_REQUEST, sizeFor(static_cast<std::uint32_t>(value.size()))) {
    fillOutbound(value);
}

JtvVal_DHT_GET_REQUEST::Ptr JtvVal_DHT_GET_REQUEST::create(const std::string& taskId, const std::string& key,
                                                           const JipHIT& putter) {
    // Bounding the key by what the fixed part leaves keeps the whole value within the 16-bit
    // length, and no addition is needed that could overflow.
    if (taskId.size() != kTaskIdBytes || key.size() > kMaxValueBytes - kFixedValueBytes) return {};
    JprByteWriter w;
    w.bytes(taskId);
    w.bytes(putter.bytes().data(), JipHIT::kBytes);
    // The key goes last and has no length of its own; the reader takes everything after the
    // putter's HIT as the key. A new field therefore cannot simply be added behind it.
    w.bytes(key);
    return std::make_shared<JtvVal_DHT_GET_REQUEST>(w.str());
}

bool JtvVal_DHT_GET_REQUEST::read(std::string& taskId, JipHIT::Ptr& putter, std::string& key) const {
    JprByteReader r = valueReader(*this);
    const std::string_view tag = r.bytes(kTaskIdBytes);
    const std::string_view hit = r.bytes(JipHIT::kBytes);
    // Must come before hit.data() is used, since JipHIT::create gets a bare pointer and would read
    // past a view that came out short. The outputs are untouched when this returns false.
    if (r.failed()) return false;
    taskId.assign(tag);
    putter = JipHIT::create(reinterpret_cast<const std::uint8_t*>(hit.data()));
    // An empty rest is accepted and gives an empty key.
    key.assign(r.bytes(r.remaining()));
    return static_cast<bool>(putter);
}

// ---- DHT_GET_REXMIT ----

JtvVal_DHT_GET_REXMIT::JtvVal_DHT_GET_REXMIT(const std::string& value)
    : JtvValueBase(JtvTypes::DHT_GET_REXMIT, sizeFor(static_cast<std::uint32_t>(value.size()))) {
    fillOutbound(value);
}

JtvVal_DHT_GET_REXMIT::Ptr JtvVal_DHT_GET_REXMIT::create(const std::string& taskId,
                                                         const std::set<std::string>& fingerprints) {
    if (taskId.size() != 4) return {};
    // Dividing avoids a product that could overflow. With 20-byte fingerprints the limit is 65531
    // / 20 = 3276.
    if (fingerprints.size() > (kMaxValueBytes - 4) / kFingerprintBytes) return {};
    JprByteWriter w;
    w.bytes(taskId);
    // The set hands out its fingerprints sorted and without duplicates, so equal sets give equal
    // bytes whatever order they were filled in.
    for (const std::string& fp : fingerprints) {
        if (fp.size() != kFingerprintBytes) return {};
        w.bytes(fp);
    }
    return std::make_shared<JtvVal_DHT_GET_REXMIT>(w.str());
}

bool JtvVal_DHT_GET_REXMIT::read(std::string& taskId, std::set<std::string>& fingerprints) const {
    JprByteReader r = valueReader(*this);
    const std::string_view tag = r.bytes(4);
    // No count is sent: the number of fingerprints follows from the length, so what is left after
    // the tag must be a whole multiple. The tag alone is valid and means no fingerprints. Those
    // found are added to the caller's set, which is not cleared.
    if (r.failed() || r.remaining() % kFingerprintBytes != 0) return false;
    taskId.assign(tag);
    while (!r.atEnd()) fingerprints.emplace(r.bytes(kFingerprintBytes));
    return r.ok();
}

// ---- DHT_GET_RESPONSE ----

JtvVal_DHT_GET_RESPONSE::JtvVal_DHT_GET_RESPONSE(const std::string& value)
    : JtvValueBase(JtvTypes::DHT_GET_RESPONSE, sizeFor(static_cast<std::uint32_t>(value.size()))) {
    fillOutbound(value);
}

// The three lengths stand together ahead of the data, so a reader knows all sizes before the first
// variable part. Type, algorithm and lengths take 8 bytes, then time 8, TTL 4, HIT 16 and nonce 4,
// which puts the value at offset 40. The field order must match walk.
std::string JtvVal_DHT_GET_RESPONSE::datumEntry(const JtvVal_DHT_DATUM& datum) {
    const std::string value = datum.getValue();
    const std::string annex = datum.getAnnex();
    const std::string sig = datum.getSignature();
    JprByteWriter w;
    w.u8(kEntryDatum);
    w.u8(datum.getAlgorithmByte());
    w.u16(static_cast<std::uint16_t>(value.size()));
    w.u16(static_cast<std::uint16_t>(annex.size()));
    w.u16(static_cast<std::uint16_t>(sig.size()));
    w.i64(datum.getCreationTime());
    w.i32(datum.getTTL());
    w.bytes(datum.getPutterHITBytes(), JipHIT::kBytes);
    w.i32(datum.getNonce());
    w.bytes(value);
    w.bytes(annex);
    w.bytes(sig);
    return w.str();
}

// The fingerprint's size is not checked here, but walk takes exactly 20 bytes; any other size
// would shift every entry after it.
std::string JtvVal_DHT_GET_RESPONSE::fingerprintEntry(const std::string& fingerprint20) {
    std::string e(1, static_cast<char>(kEntryFingerprint));
    e += fingerprint20;
    return e;
}

JtvVal_DHT_GET_RESPONSE::Ptr JtvVal_DHT_GET_RESPONSE::create(const std::string& taskId,
                                                             const std::vector<std::string>& entries) {
    if (taskId.size() != kTaskIdBytes || entries.size() > kMaxEntries) return {};
    JprByteWriter w;
    w.bytes(taskId);
    w.u8(static_cast<std::uint8_t>(entries.size()));
    for (const std::string& e : entries) {
        // The writer's size never passes kMaxValueBytes, because each earlier entry went through
        // this test, so the subtraction cannot wrap. One entry too many makes the whole response
        // fail; nothing is dropped silently.
        if (e.size() > kMaxValueBytes - w.size()) return {};
        w.bytes(e);
    }
    return std::make_shared<JtvVal_DHT_GET_RESPONSE>(w.str());
}

bool JtvVal_DHT_GET_RESPONSE::readHead(std::string& taskId, std::uint8_t& count) const {
    JprByteReader r = valueReader(*this);
    const std::string_view tag = r.bytes(kTaskIdBytes);
    // count is overwritten even when the method then returns false, whereas taskId changes only on
    // success. It is the number the sender stated; walk tells how many entries can really be read.
    count = r.u8();
    if (r.failed()) return false;
    taskId.assign(tag);
    return true;
}

// Returns -1 when the head cannot be read, otherwise the number of entries handed to onEntry. A
// result below the stated count means the walk ended early: with three entries stated and an
// unknown type in the second, onEntry runs once and 1 is returned.
int JtvVal_DHT_GET_RESPONSE::walk(const std::function<void(const Entry&)>& onEntry) const {
    JprByteReader r = valueReader(*this);
    r.skip(kTaskIdBytes);
    const unsigned count = r.u8();
    if (r.failed()) return -1;
    int walked = 0;
    for (unsigned i = 0; i < count; ++i) {
        Entry e;
        e.type = r.u8();
        if (r.failed()) break;
        if (e.type == kEntryDatum) {
            e.algorithm = r.u8();
            // The lengths are kept aside until the fixed fields are read, because the variable
            // parts follow those in this same order.
            const std::size_t v = r.u16();
            const std::size_t a = r.u16();
            const std::size_t s = r.u16();
            e.ctimeUs = r.i64();
            e.ttl = r.i32();
            e.putterHit.assign(r.bytes(JipHIT::kBytes));
            e.nonce = r.i32();
            e.value.assign(r.bytes(v));
            e.annex.assign(r.bytes(a));
            e.signature.assign(r.bytes(s));
        } else if (e.type == kEntryFingerprint) {
            e.fingerprint.assign(r.bytes(20));
        } else {
            // Entries carry no total length, so an unknown type cannot be stepped over and the
            // walk has to end.
            break;
        }
        // One test covers all reads of the entry and comes before onEntry, so the callback gets
        // complete entries only.
        if (r.failed()) break;  // ran past the end of the parameter
        onEntry(e);
        ++walked;
    }
    return walked;
}

// ---- DHT_GET_MANIFEST ----

JtvVal_DHT_GET_MANIFEST::JtvVal_DHT_GET_MANIFEST(const std::string& value)
    : JtvValueBase(JtvTypes::DHT_GET_MANIFEST, sizeFor(static_cast<std::uint32_t>(value.size()))) {
    fillOutbound(value);
}

JtvVal_DHT_GET_MANIFEST::Ptr JtvVal_DHT_GET_MANIFEST::create(const std::string& taskId,
                                                             const std::vector<std::string>& replicaHits,
                                                             const std::vector<std::string>& fingerprints) {
    if (taskId.size() != kTaskIdBytes || replicaHits.size() > 255 || fingerprints.size() > 0xFFFF) return {};
    // Each count fits its own field, yet together they may still exceed the value. Two HITs of 16
    // bytes and three fingerprints of 20 need 8 + 32 + 60 = 100 bytes.
    if (8 + kHitBytes * replicaHits.size() + kFingerprintBytes * fingerprints.size() > kMaxValueBytes) return {};
    JprByteWriter w;
    w.bytes(taskId);
    w.u8(static_cast<std::uint8_t>(replicaHits.size()));
    w.u8(0);
    w.u16(static_cast<std::uint16_t>(fingerprints.size()));
    for (const std::string& h : replicaHits) {
        if (h.size() != kHitBytes) return {};
        w.bytes(h);
    }
    for (const std::string& fp : fingerprints) {
        if (fp.size() != kFingerprintBytes) return {};
        w.bytes(fp);
    }
    return std::make_shared<JtvVal_DHT_GET_MANIFEST>(w.str());
}

bool JtvVal_DHT_GET_MANIFEST::read(std::string& taskId, std::vector<std::string>& replicaHits,
                                   std::vector<std::string>& fingerprints) const {
    JprByteReader r = valueReader(*this);
    const std::string_view tag = r.bytes(kTaskIdBytes);
    const unsigned h = r.u8();
    r.skip(1);
    const unsigned f = r.u16();
    // The rest must match the counts exactly, so trailing bytes are refused as well as missing
    // ones. This is tested before the loops, so a false count cannot make them run on or fill the
    // vectors. Found items are appended to what the caller's vectors already hold.
    if (r.failed() || r.remaining() != kHitBytes * h + kFingerprintBytes * f) return false;
    taskId.assign(tag);
    for (unsigned i = 0; i < h; ++i) replicaHits.emplace_back(r.bytes(kHitBytes));
    for (unsigned i = 0; i < f; ++i) fingerprints.emplace_back(r.bytes(kFingerprintBytes));
    return r.ok();
}

}  // namespace jelvan
