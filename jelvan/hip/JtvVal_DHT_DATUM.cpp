/*
 * Reads, checks, builds and signs DHT datums directly on their wire bytes. Inbound bytes go
 * through isWellFormed in the constructors, which hand the verdict to settle(); outbound datums
 * come from the create functions, which allocate a buffer, fill it and only then mark it ready. No
 * field is cached: each accessor decodes mBuf again, and the variable parts are located from the
 * three length fields, with sigOffset() as the common guard. The digests are taken over ranges of
 * the same buffer, and the signature covers the birthmark, so field order and offsets have to
 * agree between fillFixed, the accessors and the digests.
 */
#include "JtvVal_DHT_DATUM.h"

#include <cstring>

#include "JipConstants.h"
#include "JipMyHostID.h"
#include "JprBytes.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JtvTypes.h"

namespace jelvan {

namespace {

// This is kFixedBytes less the 4 bytes of type and length. A datum with a 3-byte key, 5-byte
// value, no annex and 64 signature bytes has length 40 + 8 + 64 = 112, and its signature starts at
// offset 44 + 8 = 52.
constexpr std::size_t kLengthFieldBase = 40;  // bytes 4..43 that every datum's length counts

std::shared_ptr<std::string> sha1(const std::uint8_t* data, std::size_t len) {
    return JprCrypto::createSHA1MDStr(data, len);
}

}  // namespace

// The whole check runs once, here. Later accessor calls do not repeat it; isIntact() does so on
// demand.
JtvVal_DHT_DATUM::JtvVal_DHT_DATUM(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    settle(isWellFormed(mBuf, mBufLen), INB_PARSED);
}

JtvVal_DHT_DATUM::JtvVal_DHT_DATUM(const JtvTypeBase& type, const BytesPtr& bytes) : JtvValueBase(type, bytes) {
    settle(isWellFormed(mBuf, mBufLen), INB_PARSED);
}

// Leaves header and status to the caller: a factory must fill the buffer, put a header in place
// and set the status before handing the value out.
JtvVal_DHT_DATUM::JtvVal_DHT_DATUM(std::size_t size) : JtvValueBase(JtvTypes::DHT_DATUM, size) {}

// Returns a reference to one shared empty pointer, so functions that return a const Ptr& have
// something that outlives the call to refer to.
const JtvVal_DHT_DATUM::Ptr& JtvVal_DHT_DATUM::srefNullPtr() {
    static const Ptr none;
    return none;
}

const JtvVal_DHT_DATUM::ConstPtr& JtvVal_DHT_DATUM::srefNullPtr2Const() {
    static const ConstPtr none;
    return none;
}

bool JtvVal_DHT_DATUM::isWellFormed(const std::uint8_t* bytes, std::size_t size) {
    JprByteReader r(bytes, size);
    const std::uint16_t type = r.u16();
    const std::uint16_t len = r.u16();
    r.skip(2);  // algorithm, reserved
    const std::size_t key = r.u16();
    const std::size_t value = r.u16();
    const std::size_t annex = r.u16();
    // The reads above are judged together here, before any of the values is relied on.
    if (r.failed() || type != JtvTypeBase::n_DHT_DATUM) return false;
    // The size must match exactly, so both truncated input and extra trailing bytes are refused.
    // The lower bound on len has to come before the subtractions below, which are unsigned and
    // would wrap to a huge number.
    if (size != sizeFor(len) || len < kLengthFieldBase) return false;
    if (key > gsMAX_DATUM_KEY_SIZE || value > gsMAX_DATUM_VALUE_SIZE || annex > gsMAX_DATUM_ANNEX_SIZE) return false;
    const std::size_t parts = key + value + annex;
    // At least one signature byte, at most 512, inside the length field.
    if (parts + 1 > len - kLengthFieldBase) return false;
    const std::size_t sig = len - kLengthFieldBase - parts;
    return sig <= kMaxSignatureBytes;
}

std::uint16_t JtvVal_DHT_DATUM::u16At(std::size_t off) const {
    JprByteReader r(mBuf, mBufLen);
    r.skip(off);
    return r.u16();
}

namespace {

// A length field over its limit: logged as the broken rule it is, and -1 for
// the caller, which refuses the datum. Every datum made from outside bytes
// was checked whole, so this only meets bytes that changed under a value
// (a buffer reused while someone still read it): never a reason to stop.
int checkedLen(std::size_t len, std::size_t limit, const char* what) {
    // A length equal to the limit is accepted, as in isWellFormed. The cast loses nothing because
    // the lengths come from 16-bit fields.
    if (len <= limit) return static_cast<int>(len);
    JLOG_ERROR("%s_length in DHT_DATUM too long: %d (>%s)\n", what, static_cast<int>(len), std::to_string(limit));
    return -1;
}

}  // namespace

// The length fields are ordered key, value, annex, but the data follows as value, key, annex.
// Mixing up the two orders shifts every part.
int JtvVal_DHT_DATUM::getKeyLen() const { return checkedLen(u16At(6), gsMAX_DATUM_KEY_SIZE, "key"); }

int JtvVal_DHT_DATUM::getValueLen() const { return checkedLen(u16At(8), gsMAX_DATUM_VALUE_SIZE, "value"); }

int JtvVal_DHT_DATUM::getAnnexLen() const { return checkedLen(u16At(10), gsMAX_DATUM_ANNEX_SIZE, "annex"); }

bool JtvVal_DHT_DATUM::isIntact() const { return isWellFormed(mBuf, mBufLen); }

int JtvVal_DHT_DATUM::getSigLen() const {
    const int key = getKeyLen(), value = getValueLen(), annex = getAnnexLen();
    if (key < 0 || value < 0 || annex < 0) return -1;
    // Signed arithmetic, so a length field too small for its parts gives a negative result instead
    // of a huge one. Callers must therefore test for n <= 0 and also compare n with the bytes left
    // in the buffer.
    const int n = static_cast<int>(tlvLength()) - static_cast<int>(kLengthFieldBase) - key - value - annex;
    if (n > static_cast<int>(kMaxSignatureBytes)) {
        JLOG_ERROR("overflowed signature length in DHT_DATUM: %d (> %d)", n, static_cast<int>(kMaxSignatureBytes));
    }
    return n;
}

// Zero can serve as the failure value because a real offset is at least 44. The bound covers only
// the start of the signature, not its length, which the users of getSigLen() check themselves.
std::size_t JtvVal_DHT_DATUM::sigOffset() const {
    const int key = getKeyLen(), value = getValueLen(), annex = getAnnexLen();
    if (key < 0 || value < 0 || annex < 0) return 0;
    const std::size_t off = kFixedBytes + static_cast<std::size_t>(value + key + annex);
    return off <= mBufLen ? off : 0;
}

// The pointer goes into this value's buffer and must not be used after the buffer is gone.
const std::uint8_t* JtvVal_DHT_DATUM::getSigUChar() const {
    const std::size_t off = sigOffset();
    return off ? mBuf + off : nullptr;
}

std::int64_t JtvVal_DHT_DATUM::getCreationTime() const {
    JprByteReader r(mBuf, mBufLen);
    r.skip(kTimeOffset);
    return r.i64();
}

// Signed, although the factories take the TTL as unsigned: 0xFFFFFFFB written there reads back as
// -5. isExpired() works with the magnitude.
std::int32_t JtvVal_DHT_DATUM::getTTL() const {
    JprByteReader r(mBuf, mBufLen);
    r.skip(kTtlOffset);
    return r.i32();
}

std::int32_t JtvVal_DHT_DATUM::getNonce() const {
    JprByteReader r(mBuf, mBufLen);
    r.skip(kNonceOffset);
    return r.i32();
}

// The variable parts read empty when a length field is over its limit.
std::string JtvVal_DHT_DATUM::getValue() const {
    if (!sigOffset()) return {};
    return std::string(reinterpret_cast<const char*>(mBuf + kFixedBytes), static_cast<std::size_t>(getValueLen()));
}

std::string JtvVal_DHT_DATUM::getKey() const {
    if (!sigOffset()) return {};
    // The key follows the value: with a 5-byte value it starts at 44 + 5 = 49.
    return std::string(reinterpret_cast<const char*>(mBuf + kFixedBytes + getValueLen()),
                       static_cast<std::size_t>(getKeyLen()));
}

std::string JtvVal_DHT_DATUM::getAnnex() const {
    if (!sigOffset()) return {};
    return std::string(reinterpret_cast<const char*>(mBuf + kFixedBytes + getValueLen() + getKeyLen()),
                       static_cast<std::size_t>(getAnnexLen()));
}

std::string JtvVal_DHT_DATUM::getSignature() const {
    const int n = getSigLen();
    const std::uint8_t* sig = getSigUChar();
    // The null test comes first, so sigOffset() is nonzero and at most mBufLen when it is
    // subtracted.
    if (n <= 0 || !sig || static_cast<std::size_t>(n) > mBufLen - sigOffset()) return {};
    return std::string(reinterpret_cast<const char*>(sig), static_cast<std::size_t>(n));
}

// Each digest is empty when the lengths cannot be read.
JtvVal_DHT_DATUM::StrPtr JtvVal_DHT_DATUM::getBirthmarkPtr() const {
    const std::size_t end = sigOffset();
    if (!end) return {};
    // Covers creation time, TTL, putter HIT, nonce, value, key and annex. It must stay the same
    // range that the signing create() hashes, or isSIGValid() would reject the datums built there.
    return sha1(mBuf + kTimeOffset, end - kTimeOffset);
}

JtvVal_DHT_DATUM::StrPtr JtvVal_DHT_DATUM::getFingerprintPtr() const {
    const std::size_t end = sigOffset();
    if (!end) return {};
    // With a TTL of 0 the creation time is left out, so otherwise equal datums that never expire
    // share a fingerprint even when created at different times.
    const std::size_t from = getTTL() == 0 ? kTtlOffset : kTimeOffset;
    return sha1(mBuf + from, end - from);
}

JtvVal_DHT_DATUM::StrPtr JtvVal_DHT_DATUM::getNvkMdStrPtr() const {
    if (!sigOffset()) return {};
    // One contiguous range works because nonce, value and key are adjacent; putter HIT and annex
    // stay outside. A 5-byte value and 3-byte key give 4 + 5 + 3 = 12 hashed bytes.
    return sha1(mBuf + kNonceOffset, kFixedBytes - kNonceOffset + getValueLen() + getKeyLen());
}

std::uint32_t JtvVal_DHT_DATUM::hash4PNVK(const std::uint8_t* putterHit16, const std::string& nvkDigest) {
    if (putterHit16 == nullptr || nvkDigest.size() != JprCrypto::kSha1DigestBytes) return 0xFFFFFFFFu;
    std::uint32_t x = 0;
    JprByteReader r(nvkDigest);
    for (int i = 0; i < 5; ++i) x ^= r.u32();
    std::uint32_t h = 0;
    for (int w = 0; w < 4; ++w) {
        const std::uint8_t* p = putterHit16 + 4 * w;
        // Assembled byte by byte to be independent of the host's byte order. The bytes 01 02 03 04
        // count as 0x04030201 here, but as 0x01020304 in the digest loop above.
        h ^= static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
             static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
    return x ^ h;
}

std::uint32_t JtvVal_DHT_DATUM::calcHash4PNVK() const {
    if (getNonce() < 0) {
        // A removal datum names the removed datum by the token's first word.
        if (!sigOffset() || getValueLen() < 4) return 0xFFFFFFFFu;
        // The word is read big-endian and returned as it is, with no hashing: a value starting 00
        // 00 12 34 gives 0x00001234, which can then match the hash calculated for the datum to be
        // removed.
        JprByteReader r(mBuf + kFixedBytes, 4);
        return r.u32();
    }
    const StrPtr d = getNvkMdStrPtr();
    if (!d) return 0xFFFFFFFFu;
    return hash4PNVK(getPutterHITBytes(), *d);
}

bool JtvVal_DHT_DATUM::isExpired(std::int64_t nowUs) const {
    const std::int64_t ttl = getTTL();
    if (ttl == 0) return false;
    // The TTL was widened to 64 bits first, so negating the smallest 32-bit value and multiplying
    // by a million both fit. For a datum created at 1000000 us, a TTL of 5 or -5 means expired
    // from 6000000 us on, that instant included.
    const std::int64_t lifeUs = (ttl < 0 ? -ttl : ttl) * 1000000;
    return getCreationTime() + lifeUs <= nowUs;
}

bool JtvVal_DHT_DATUM::isSIGValid(const JipHostID& hostId) const {
    // The HIT comparison ties the datum to this identity before the costlier hashing and signature
    // check are done.
    if (!hostId.refHITPtr() || std::memcmp(hostId.refHITPtr()->data(), getPutterHITBytes(), JipHIT::kBytes) != 0) {
        return false;
    }
    const StrPtr bm = getBirthmarkPtr();
    const int n = getSigLen();
    if (!bm || n <= 0 || !getSigUChar() || static_cast<std::size_t>(n) > mBufLen - sigOffset()) return false;
    return hostId.verify_SIG(reinterpret_cast<const std::uint8_t*>(bm->data()), getSigUChar(),
                             static_cast<std::size_t>(n));
}

namespace {

// Uses the same limits as isWellFormed, and must run before fillFixed narrows the sizes to 16
// bits. At the limits the length is 40 + 2445 + 512 = 2997, which fits its field.
bool sizesAllowed(const std::string& key, const std::string& value, const std::string& annex) {
    return key.size() <= gsMAX_DATUM_KEY_SIZE && value.size() <= gsMAX_DATUM_VALUE_SIZE &&
           annex.size() <= gsMAX_DATUM_ANNEX_SIZE;
}

// Writes every field but the signature and the type/length header.
void fillFixed(std::uint8_t* b, std::int64_t ctimeUs, std::uint32_t ttl, std::int32_t nonce, const std::uint8_t* putter,
               const std::string& key, const std::string& value, const std::string& annex, std::uint8_t alg) {
    // The write order is the layout: starting at offset 4, the fields put the time at 12, TTL at
    // 20, HIT at 24, nonce at 40 and value at 44. The caller must provide a buffer with room for
    // all of it, as no size is checked here.
    JprByteWriter w;
    w.u8(alg);
    w.u8(0);
    w.u16(static_cast<std::uint16_t>(key.size()));
    w.u16(static_cast<std::uint16_t>(value.size()));
    w.u16(static_cast<std::uint16_t>(annex.size()));
    w.i64(ctimeUs);
    w.u32(ttl);
    w.bytes(putter, JipHIT::kBytes);
    w.i32(nonce);
    w.bytes(value);
    w.bytes(key);
    w.bytes(annex);
    std::memcpy(b + JtvValueBase::kHeaderBytes, w.str().data(), w.size());
}

}  // namespace

JtvVal_DHT_DATUM::Ptr JtvVal_DHT_DATUM::create(const JipMyHostID& me, const std::string& key,
                                               const std::string& value, const std::string& annex, std::int32_t nonce,
                                               std::uint32_t ttl, std::int64_t ctimeUs) {
    if (!sizesAllowed(key, value, annex) || !me.refHITPtr()) return {};
    const std::size_t parts = key.size() + value.size() + annex.size();
    // The signature's size is known only after signing, so room for the largest is reserved. With
    // 8 bytes of parts the buffer is sized for length 560.
    auto v = std::make_shared<JtvVal_DHT_DATUM>(sizeFor(static_cast<std::uint32_t>(kLengthFieldBase + parts +
                                                                                    kMaxSignatureBytes)));
    std::uint8_t* b = v->buf();
    fillFixed(b, ctimeUs, ttl, nonce, me.refHITPtr()->data(), key, value, annex,
              static_cast<std::uint8_t>(me.getAlgorithm()));
    const std::size_t sigOff = kFixedBytes + parts;
    // The digest needs every field from the creation time on in place, so fillFixed has to run
    // first. The signature is then written right behind the hashed bytes.
    const auto digest = JprCrypto::createSHA1MDBuf(b + kTimeOffset, sigOff - kTimeOffset);
    if (!digest) {
        v->setBufStatus(OUTB_FAILED);
        return {};
    }
    const int n = me.create_SIG(*digest, b + sigOff, kMaxSignatureBytes);
    if (n <= 0) {
        v->setBufStatus(OUTB_FAILED);
        return {};
    }
    // Only now is the real length known, for example 112 instead of the reserved 560 for a 64-byte
    // signature. The header gets it before the buffer is resized.
    v->writeHeader(static_cast<std::uint16_t>(kLengthFieldBase + parts + static_cast<std::size_t>(n)));
    v->resizeIntBuf();
    v->setBufStatus(OUTB_INTBUF_READY);
    return v;
}

JtvVal_DHT_DATUM::Ptr JtvVal_DHT_DATUM::create(std::int64_t ctimeUs, std::uint32_t ttl, std::int32_t nonce,
                                               const JipHIT& putter, const std::string& key, const std::string& value,
                                               const std::string& annex, SigAlgorithmType alg,
                                               const std::string& sig) {
    // Only sizes are checked. The signature is taken as given, so a caller that needs proof of it
    // must call isSIGValid().
    if (!sizesAllowed(key, value, annex) || sig.empty() || sig.size() > kMaxSignatureBytes) return {};
    const std::size_t len = kLengthFieldBase + key.size() + value.size() + annex.size() + sig.size();
    auto v = std::make_shared<JtvVal_DHT_DATUM>(sizeFor(static_cast<std::uint32_t>(len)));
    std::uint8_t* b = v->buf();
    fillFixed(b, ctimeUs, ttl, nonce, putter.data(), key, value, annex, static_cast<std::uint8_t>(alg));
    // Places the signature by counting back from the end of the counted bytes: 112 + 4 - 64 = 52,
    // right after the annex. Any padding from sizeFor comes after it.
    std::memcpy(b + len + kHeaderBytes - sig.size(), sig.data(), sig.size());
    v->writeHeader(static_cast<std::uint16_t>(len));
    v->setBufStatus(OUTB_INTBUF_READY);
    return v;
}

JtvVal_DHT_DATUM::Ptr JtvVal_DHT_DATUM::create(const std::string& wholeTlv) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(wholeTlv.data());
    // The string must be the complete parameter, header and padding included, since isWellFormed
    // compares its size with sizeFor(len). The header is copied along, so no writeHeader is
    // needed.
    if (!isWellFormed(bytes, wholeTlv.size())) return {};
    auto v = std::make_shared<JtvVal_DHT_DATUM>(wholeTlv.size());
    std::memcpy(v->buf(), bytes, wholeTlv.size());
    v->setBufStatus(OUTB_INTBUF_READY);
    return v;
}

// Copies without checking again, so the result is only as consistent as its source; isIntact() can
// be asked on the copy.
JtvVal_DHT_DATUM::Ptr JtvVal_DHT_DATUM::create4IN2OUT(const JtvVal_DHT_DATUM& datum) {
    auto v = std::make_shared<JtvVal_DHT_DATUM>(datum.bufLen());
    std::memcpy(v->buf(), datum.buf(), datum.bufLen());
    v->setBufStatus(OUTB_INTBUF_READY);
    return v;
}

const std::string& JtvVal_DHT_DATUM::getName() const {
    static const std::string name("JtvVal_DHT_DATUM");
    return name;
}

}  // namespace jelvan
