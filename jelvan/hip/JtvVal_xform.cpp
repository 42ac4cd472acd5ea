// DIFFIE_HELLMAN, HIP_TRANSFORM, ESP_TRANSFORM, ESP_INFO and ENCRYPTED: their
// received-size rules, builders from bytes and accessors.
#include <cstring>

#include "JprBytes.h"
#include "JprLog.h"
#include "JtvTypes.h"
#include "JtvVal_DIFFIE_HELLMAN.h"
#include "JtvVal_ENCRYPTED.h"
#include "JtvVal_ESP_INFO.h"
#include "JtvVal_ESP_TRANSFORM.h"
#include "JtvVal_HIP_TRANSFORM.h"

namespace jelvan {

namespace {

// The largest value length whose parameter still fits the 16-bit length field.
constexpr std::size_t kMaxValueLen = 0xFFFF;

// Mask of count suite ids read from off; 0 when the count is 0 or above 6.
std::uint32_t suiteMask(const std::uint8_t* buf, std::size_t bufLen, std::size_t off, std::size_t count) {
    // Returning 0 for a bad count also bounds the loop, whatever length the received bytes claim.
    if (count == 0 || count > 6) return 0;
    JprByteReader r(buf, bufLen);
    r.skip(off);
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t id = r.u16();
        // One id past the end voids the whole mask, so a truncated list is not reported as a
        // shorter one.
        if (r.failed()) return 0;
        // Ids 1 and 2 give 2 | 4 = 6, and a repeated id changes nothing. The modulus keeps the
        // shift below 32, beyond which it would be undefined.
        mask |= 1u << ((id & 0xff) % 32);
    }
    return mask;
}

}  // namespace

// ---- DIFFIE_HELLMAN -------------------------------------------------------------

JtvVal_DIFFIE_HELLMAN::JtvVal_DIFFIE_HELLMAN(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    // Nothing is checked on receipt, which is why the accessors below test the length field
    // against the bytes held.
    mBufStatus = INB_RECEIVED;
}

// The value is the group id followed by the public value. With pubLen 192 the length field is 193
// and the buffer 200 bytes, the last 3 staying zero as padding.
JtvVal_DIFFIE_HELLMAN::JtvVal_DIFFIE_HELLMAN(std::uint8_t groupId, const std::uint8_t* pub, std::size_t pubLen)
    : JtvValueBase(JtvTypes::DIFFIE_HELLMAN, sizeFor(static_cast<std::uint32_t>(1 + pubLen))) {
    // The base has already allocated the buffer at this point; this test decides whether it may be
    // filled. The length has to fit 16 bits or the cast below would cut it.
    if (pub == nullptr || pubLen == 0 || 1 + pubLen > kMaxValueLen) {
        mBufStatus = OUTB_FAILED;
        return;
    }
    writeHeader(static_cast<std::uint16_t>(1 + pubLen));
    mBuf[4] = groupId;
    std::memcpy(mBuf + 5, pub, pubLen);
    // Set last, because create() hands out only values that reached this state.
    mBufStatus = OUTB_INTBUF_READY;
}

JtvVal_DIFFIE_HELLMAN::Ptr JtvVal_DIFFIE_HELLMAN::create(std::uint8_t groupId, const std::uint8_t* pub,
                                                         std::size_t pubLen) {
    // Repeats the constructor's test up front so that a refused length does not cost an allocation
    // first.
    if (pub == nullptr || pubLen == 0 || 1 + pubLen > kMaxValueLen) return {};
    auto v = std::make_shared<JtvVal_DIFFIE_HELLMAN>(groupId, pub, pubLen);
    return v->bufStatus() == OUTB_INTBUF_READY ? v : Ptr();
}

std::uint8_t JtvVal_DIFFIE_HELLMAN::getGroupId() const {
    JprByteReader r(mBuf, mBufLen);
    r.skip(kHeaderBytes);
    // With a length of 0, the byte after the header is padding and not a group id, so 0 is
    // returned instead.
    return tlvLength() >= 1 ? r.u8() : 0;
}

// Returns a pointer into this value's own bytes, not a copy, so it must not be used after the
// buffer is gone. A length field of 193 yields 192 bytes starting at offset 5.
std::pair<const std::uint8_t*, std::size_t> JtvVal_DIFFIE_HELLMAN::getPublicValue() const {
    const std::size_t len = tlvLength();
    JprByteReader r(mBuf, mBufLen);
    r.skip(kHeaderBytes + 1);
    // The first test keeps len - 1 from wrapping at 0 and rejects an empty public value; the
    // second stops a length field that claims more than was received.
    if (len < 2 || !r.has(len - 1)) return {nullptr, 0};
    return {r.current(), len - 1};
}

const std::string& JtvVal_DIFFIE_HELLMAN::getName() const {
    static const std::string name("JtvVal_DIFFIE_HELLMAN");
    return name;
}

// ---- HIP_TRANSFORM, ESP_TRANSFORM ----------------------------------------------

JtvVal_HIP_TRANSFORM::JtvVal_HIP_TRANSFORM(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    // Six ids of 2 bytes plus the header make 16. Only this upper limit is tested; a length field
    // that runs past the bytes shows up later as a 0 from value().
    settle(mBufLen <= 16, INB_RECEIVED);
}

// Three suites give a length field of 6 and a 16-byte buffer, with the ids stored in the iteration
// order of the set.
JtvVal_HIP_TRANSFORM::JtvVal_HIP_TRANSFORM(const SuiteSet& suites)
    : JtvValueBase(JtvTypes::HIP_TRANSFORM, sizeFor(static_cast<std::uint32_t>(2 * suites.size()))) {
    if (suites.empty() || suites.size() > kMaxSuites) {
        mBufStatus = OUTB_FAILED;
        return;
    }
    writeHeader(static_cast<std::uint16_t>(2 * suites.size()));
    std::size_t off = kHeaderBytes;
    for (std::uint16_t id : suites) {
        putU16(mBuf + off, id);
        off += 2;
    }
    mBufStatus = OUTB_INTBUF_READY;
}

JtvVal_HIP_TRANSFORM::Ptr JtvVal_HIP_TRANSFORM::create(const SuiteSet& suites) {
    auto v = std::make_shared<JtvVal_HIP_TRANSFORM>(suites);
    // A failed build becomes an empty pointer, so callers test the pointer and not the status.
    return v->bufStatus() == OUTB_INTBUF_READY ? v : Ptr();
}

std::uint32_t JtvVal_HIP_TRANSFORM::value() const {
    // The mask is computed on the first call and kept, a result of 0 included. Bytes changed after
    // that call are not reflected.
    if (!mMaskDone) {
        mMask = suiteMask(mBuf, mBufLen, kHeaderBytes, tlvLength() / 2);
        mMaskDone = true;
    }
    return mMask;
}

const std::string& JtvVal_HIP_TRANSFORM::getName() const {
    static const std::string name("JtvVal_HIP_TRANSFORM");
    return name;
}

JtvVal_ESP_TRANSFORM::JtvVal_ESP_TRANSFORM(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    JprByteReader r(mBuf, mBufLen);
    r.skip(kHeaderBytes);
    const std::uint16_t reserved = r.u16();
    // Header, reserved field and six ids take 18 bytes, which round up to 24. The reader fails
    // when fewer than 6 bytes are held.
    if (r.failed() || mBufLen > 24) {
        settle(false, INB_RECEIVED);
        return;
    }
    if (reserved != 0) {
        JLOG_DROP(JLL_DEBUG, JprDropSource::current(), "64-bit ESP sequence num. requested but unsupported yet.\n");
    }
    // A nonzero reserved field refuses the whole parameter, even when its suite list is well
    // formed.
    settle(reserved == 0, INB_RECEIVED);
}

JtvVal_ESP_TRANSFORM::JtvVal_ESP_TRANSFORM(const SuiteSet& suites)
    : JtvValueBase(JtvTypes::ESP_TRANSFORM, sizeFor(static_cast<std::uint32_t>(2 + 2 * suites.size()))) {
    if (suites.empty() || suites.size() > kMaxSuites) {
        mBufStatus = OUTB_FAILED;
        return;
    }
    writeHeader(static_cast<std::uint16_t>(2 + 2 * suites.size()));
    // Skips the reserved field, which stays 0 from the zeroed buffer; the receiving constructor
    // accepts no other value there.
    std::size_t off = kHeaderBytes + 2;
    for (std::uint16_t id : suites) {
        putU16(mBuf + off, id);
        off += 2;
    }
    mBufStatus = OUTB_INTBUF_READY;
}

JtvVal_ESP_TRANSFORM::Ptr JtvVal_ESP_TRANSFORM::create(const SuiteSet& suites) {
    auto v = std::make_shared<JtvVal_ESP_TRANSFORM>(suites);
    return v->bufStatus() == OUTB_INTBUF_READY ? v : Ptr();
}

std::uint32_t JtvVal_ESP_TRANSFORM::value() const {
    if (!mMaskDone) {
        const std::size_t len = tlvLength();
        // The guard keeps the unsigned len - 2 from wrapping. A length of 6 gives (6 - 2) / 2 = 2
        // ids.
        mMask = len < 2 ? 0 : suiteMask(mBuf, mBufLen, kHeaderBytes + 2, (len - 2) / 2);
        mMaskDone = true;
    }
    return mMask;
}

const std::string& JtvVal_ESP_TRANSFORM::getName() const {
    static const std::string name("JtvVal_ESP_TRANSFORM");
    return name;
}

// ---- ESP_INFO ------------------------------------------------------------------

JtvVal_ESP_INFO::JtvVal_ESP_INFO(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    // The fixed size of 16 keeps the reads at offsets 6, 8 and 12 in the getters inside the
    // buffer.
    settle(mBufLen == 16 && isConsistent(), INB_PARSED);
}

JtvVal_ESP_INFO::JtvVal_ESP_INFO(std::uint16_t keymatIndex, std::uint32_t oldSpi, std::uint32_t newSpi)
    : JtvValueBase(JtvTypes::ESP_INFO, 16) {
    // Twelve value bytes fill the 16-byte buffer without padding. Offsets 4 and 5 are not written
    // and stay zero.
    writeHeader(12);
    putU16(mBuf + 6, keymatIndex);
    putU32(mBuf + 8, oldSpi);
    putU32(mBuf + 12, newSpi);
    mBufStatus = OUTB_INTBUF_READY;
}

JtvVal_ESP_INFO::Ptr JtvVal_ESP_INFO::create(std::uint16_t keymatIndex, std::uint32_t oldSpi, std::uint32_t newSpi) {
    return std::make_shared<JtvVal_ESP_INFO>(keymatIndex, oldSpi, newSpi);
}

std::uint16_t JtvVal_ESP_INFO::getKeymatIndex() const {
    JprByteReader r(mBuf, mBufLen);
    r.skip(6);
    return r.u16();
}

std::uint32_t JtvVal_ESP_INFO::getOldSpi() const {
    JprByteReader r(mBuf, mBufLen);
    r.skip(8);
    return r.u32();
}

std::uint32_t JtvVal_ESP_INFO::getNewSpi() const {
    JprByteReader r(mBuf, mBufLen);
    r.skip(12);
    return r.u32();
}

const std::string& JtvVal_ESP_INFO::getName() const {
    static const std::string name("JtvVal_ESP_INFO");
    return name;
}

// ---- ENCRYPTED -------------------------------------------------------------------

JtvVal_ENCRYPTED::JtvVal_ENCRYPTED(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    mBufStatus = INB_RECEIVED;
}

JtvVal_ENCRYPTED::JtvVal_ENCRYPTED(const std::uint8_t* iv, std::size_t ivLen, const std::uint8_t* ct,
                                   std::size_t ctLen)
    : JtvValueBase(JtvTypes::ENCRYPTED, sizeFor(static_cast<std::uint32_t>(4 + ivLen + ctLen))) {
    // A null pointer is accepted only together with a length of 0.
    if (4 + ivLen + ctLen > kMaxValueLen || (ivLen && !iv) || (ctLen && !ct)) {
        mBufStatus = OUTB_FAILED;
        return;
    }
    // The 4 extra bytes are a zero field between header and IV. An IV of 16 and a ciphertext of 32
    // give a length of 52 in a 56-byte buffer.
    writeHeader(static_cast<std::uint16_t>(4 + ivLen + ctLen));
    if (ivLen) std::memcpy(mBuf + 8, iv, ivLen);
    if (ctLen) std::memcpy(mBuf + 8 + ivLen, ct, ctLen);
    mBufStatus = OUTB_INTBUF_READY;
}

JtvVal_ENCRYPTED::Ptr JtvVal_ENCRYPTED::create(const std::uint8_t* iv, std::size_t ivLen, const std::uint8_t* ct,
                                               std::size_t ctLen) {
    if (4 + ivLen + ctLen > kMaxValueLen) return {};
    auto v = std::make_shared<JtvVal_ENCRYPTED>(iv, ivLen, ct, ctLen);
    return v->bufStatus() == OUTB_INTBUF_READY ? v : Ptr();
}

// The IV length is not stored in the value, so IV and ciphertext come back as one run and the
// caller must know where to split it.
std::pair<const std::uint8_t*, std::size_t> JtvVal_ENCRYPTED::getIvAndCiphertext() const {
    const std::size_t len = tlvLength();
    JprByteReader r(mBuf, mBufLen);
    r.skip(kHeaderBytes + 4);
    // Guards against len - 4 wrapping and against a length field larger than the bytes received.
    if (len < 4 || !r.has(len - 4)) return {nullptr, 0};
    return {r.current(), len - 4};
}

const std::string& JtvVal_ENCRYPTED::getName() const {
    static const std::string name("JtvVal_ENCRYPTED");
    return name;
}

}  // namespace jelvan
