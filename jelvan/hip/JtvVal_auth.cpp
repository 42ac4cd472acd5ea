// HMAC, HMAC_2, HIP_SIGNATURE(_2), PUZZLE, SOLUTION and R1_COUNTER: their
// received-size rules, builders from bytes and accessors; the signatures
// are made and checked here with the host identities.
#include <cstring>

#include "JipConstants.h"
#include "JipHostID.h"
#include "JipMyHostID.h"
#include "JipPacket.h"
#include "JprBytes.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JtvTypes.h"
#include "JtvVal_HIP_SIGNATURE.h"
#include "JtvVal_HIP_SIGNATURE_2.h"
#include "JtvVal_HMAC.h"
#include "JtvVal_HMAC_2.h"
#include "JtvVal_PUZZLE.h"
#include "JtvVal_R1_COUNTER.h"
#include "JtvVal_SOLUTION.h"

namespace jelvan {

// ---- HMAC, HMAC_2 ------------------------------------------------------------

JtvHmacValue::JtvHmacValue(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    // A received MAC parameter has one fixed size, so a value one byte longer or shorter fails
    // this test; the MAC itself is not compared here.
    settle(mBufLen == kParamBytes, INB_RECEIVED);
}

JtvHmacValue::JtvHmacValue(const JtvTypeBase& type, std::size_t macLen, const std::uint8_t* mac)
    : JtvValueBase(type, kParamBytes) {
    // A refused MAC leaves the object in OUTB_FAILED with no header written. The bound also keeps
    // the offset computed below from wrapping, since macLen is subtracted from the field size.
    if (mac == nullptr || macLen == 0 || macLen > kMacFieldBytes) {
        mBufStatus = OUTB_FAILED;
        return;
    }
    writeHeader(static_cast<std::uint16_t>(kMacFieldBytes));
    // The MAC is right-aligned in its field and the bytes before it stay zero. A 20-byte MAC
    // starts kMacFieldBytes - 20 bytes into the field, and one that fills the field starts at its
    // first byte.
    std::memcpy(mBuf + kHeaderBytes + kMacFieldBytes - macLen, mac, macLen);
    mCheck = 1;
    mBufStatus = OUTB_INTBUF_READY;
}

JtvVal_HMAC::JtvVal_HMAC(const std::uint8_t* mac, std::size_t macLen) : JtvHmacValue(JtvTypes::HMAC, macLen, mac) {}

JtvVal_HMAC::Ptr JtvVal_HMAC::create(const std::uint8_t* mac, std::size_t macLen) {
    auto v = std::make_shared<JtvVal_HMAC>(mac, macLen);
    // A constructor cannot return a failure, so the status it left is turned into an empty pointer
    // here; callers test the pointer only.
    return v->bufStatus() == OUTB_INTBUF_READY ? v : Ptr();
}

const std::string& JtvVal_HMAC::getName() const {
    static const std::string name("JtvVal_HMAC");
    return name;
}

JtvVal_HMAC_2::JtvVal_HMAC_2(const std::uint8_t* mac, std::size_t macLen)
    : JtvHmacValue(JtvTypes::HMAC_2, macLen, mac) {}

JtvVal_HMAC_2::Ptr JtvVal_HMAC_2::create(const std::uint8_t* mac, std::size_t macLen) {
    auto v = std::make_shared<JtvVal_HMAC_2>(mac, macLen);
    return v->bufStatus() == OUTB_INTBUF_READY ? v : Ptr();
}

const std::string& JtvVal_HMAC_2::getName() const {
    static const std::string name("JtvVal_HMAC_2");
    return name;
}

// ---- HIP_SIGNATURE, HIP_SIGNATURE_2 ------------------------------------------

JtvSignatureValue::JtvSignatureValue(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    // Signatures vary in length with the key, so no size is tested on receipt. The accessors below
    // do their own bounds checks for that reason.
    mBufStatus = INB_RECEIVED;
}

JtvSignatureValue::JtvSignatureValue(const JtvTypeBase& type, const JipPacket& packet, const JipMyHostID& me)
    : JtvValueBase(type, kSignatureWorkBytes) {
    mBuf[4] = static_cast<std::uint8_t>(me.getAlgorithm());
    // The type is passed on because the two signature parameters are made over different digests
    // of the same packet. The packet must therefore already hold what the signature is to cover.
    const JipPacket::BytesPtr digest = packet.createMsgDigest(type);
    if (!digest) {
        mBufStatus = OUTB_FAILED;
        return;
    }
    const int n = me.create_SIG(*digest, mBuf + 5, kSignatureWorkBytes - 5);
    if (n <= 0 || static_cast<std::size_t>(n) > kMaxSignatureBytes) {
        mBufStatus = OUTB_FAILED;
        JPR_FA(0, "illegal length for %s: %d.\n", type.getTypeId() == JtvTypeBase::n_HIP_SIGNATURE_2
                                                      ? "HIP_SIGNATURE_2" : "HIP_SIGNATURE", n);
    }
    // The length counts the algorithm byte in front of the signature: a 128-byte signature gives
    // 129. The header is written before resizeIntBuf, which is given no size of its own.
    writeHeader(static_cast<std::uint16_t>(n + 1));
    resizeIntBuf();
    mCheck = 1;
    mBufStatus = OUTB_INTBUF_READY;
}

std::uint8_t JtvSignatureValue::getAlgorithm() const {
    JprByteReader r(mBuf, mBufLen);
    r.skip(kHeaderBytes);
    // 0 stands for a parameter whose length field leaves no room for the algorithm byte, so verify
    // then compares 0 with the peer's algorithm.
    return tlvLength() >= 1 ? r.u8() : 0;
}

std::pair<const std::uint8_t*, std::size_t> JtvSignatureValue::signature() const {
    const std::size_t len = tlvLength();
    JprByteReader r(mBuf, mBufLen);
    r.skip(kHeaderBytes + 1);
    // Length 129 means one algorithm byte and 128 signature bytes from offset 5. A length below 2
    // has no signature byte, and a length reaching past the held bytes is refused. The returned
    // pointer leads into this object's buffer and must not outlive it.
    if (len < 2 || !r.has(len - 1)) return {nullptr, 0};
    return {r.current(), len - 1};
}

JtvVal_HIP_SIGNATURE::JtvVal_HIP_SIGNATURE(const JipPacket& packet, const JipMyHostID& me)
    : JtvSignatureValue(JtvTypes::HIP_SIGNATURE, packet, me) {}

JtvVal_HIP_SIGNATURE::Ptr JtvVal_HIP_SIGNATURE::create(const JipPacket& packet, const JipMyHostID& me) {
    auto v = std::make_shared<JtvVal_HIP_SIGNATURE>(packet, me);
    return v->bufStatus() == OUTB_INTBUF_READY ? v : Ptr();
}

// Serves both signature parameters: the type given selects the digest, so it has to match the kind
// of sig. The algorithm and the bounds are tested first, before the digest and the public key
// operation are paid for.
bool JtvVal_HIP_SIGNATURE::verify(const JtvTypeBase& type, const JtvSignatureValue& sig, const JipPacket& packet,
                                  const JipHostID& peer) {
    const std::uint8_t alg = sig.getAlgorithm();
    if (alg != static_cast<std::uint8_t>(peer.getAlgorithm())) {
        JLOG_DROP(JLL_DEBUG, JprDropSource::current(), "Signature's Algorithm type mismatch with Peer HI's (%d/%d)\n",
                  static_cast<int>(alg), static_cast<int>(peer.getAlgorithm()));
        return false;
    }
    const auto s = sig.signature();
    if (s.first == nullptr) return false;
    const JipPacket::BytesPtr digest = packet.createMsgDigest(type);
    // verify_SIG gets the digest as a bare pointer without a length, so the size has to be proved
    // to be that of SHA-1 here.
    if (!digest || digest->size() != JprCrypto::kSha1DigestBytes) return false;
    return peer.verify_SIG(digest->data(), s.first, s.second);
}

const std::string& JtvVal_HIP_SIGNATURE::getName() const {
    static const std::string name("JtvVal_HIP_SIGNATURE");
    return name;
}

JtvVal_HIP_SIGNATURE_2::JtvVal_HIP_SIGNATURE_2(const JipPacket& packet, const JipMyHostID& owner)
    : JtvSignatureValue(JtvTypes::HIP_SIGNATURE_2, packet, owner) {}

JtvVal_HIP_SIGNATURE_2::Ptr JtvVal_HIP_SIGNATURE_2::create(const JipPacket& packet, const JipMyHostID& owner) {
    auto v = std::make_shared<JtvVal_HIP_SIGNATURE_2>(packet, owner);
    return v->bufStatus() == OUTB_INTBUF_READY ? v : Ptr();
}

const std::string& JtvVal_HIP_SIGNATURE_2::getName() const {
    static const std::string name("JtvVal_HIP_SIGNATURE_2");
    return name;
}

// ---- PUZZLE, SOLUTION ----------------------------------------------------------

JtvVal_PUZZLE::JtvVal_PUZZLE(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    settle(mBufLen == kParamBytes, INB_RECEIVED);
}

JtvVal_PUZZLE::JtvVal_PUZZLE(std::uint8_t k, std::uint8_t lifetime) : JtvValueBase(JtvTypes::PUZZLE, kParamBytes) {
    writeHeader(12);
    mBuf[4] = k;
    mBuf[5] = lifetime;
}

JtvVal_PUZZLE::Ptr JtvVal_PUZZLE::create(std::uint8_t k, std::uint8_t lifetime) {
    auto v = std::make_shared<JtvVal_PUZZLE>(k, lifetime);
    // Tests for OUTB_INTBUF_ALLOCED, unlike the other builders, because a new puzzle has a buffer
    // but is not yet complete.
    return v->bufStatus() == OUTB_INTBUF_ALLOCED ? v : Ptr();
}

const std::string& JtvVal_PUZZLE::getName() const {
    static const std::string name("JtvVal_PUZZLE");
    return name;
}

JtvVal_SOLUTION::JtvVal_SOLUTION(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    settle(mBufLen == kParamBytes, INB_RECEIVED);
}

JtvVal_SOLUTION::JtvVal_SOLUTION(const JtvVal_PUZZLE& puzzle, const std::uint8_t* j8)
    : JtvValueBase(JtvTypes::SOLUTION, kParamBytes) {
    writeHeader(20);
    mBuf[4] = puzzle.getK();
    // This byte holds the lifetime in a PUZZLE but is reserved in a SOLUTION, so it is cleared and
    // not copied.
    mBuf[5] = 0;
    std::memcpy(mBuf + 6, puzzle.buf() + JtvVal_PUZZLE::kOpaqueOffset, 2 + JtvVal_PUZZLE::kIBytes);
    std::memcpy(mBuf + kJOffset, j8, 8);
    mBufStatus = OUTB_INTBUF_READY;
}

JtvVal_SOLUTION::Ptr JtvVal_SOLUTION::create(const JtvVal_PUZZLE& puzzle, const std::uint8_t* j8) {
    // The constructor copies eight bytes from j8 without a test, so null is stopped here.
    if (j8 == nullptr) return {};
    return std::make_shared<JtvVal_SOLUTION>(puzzle, j8);
}

// Works from the last byte backwards, whole bytes first and then the remaining bits. With a
// 20-byte digest and k = 10, byte 19 must be zero, then k is 2 and the mask 3 tests the two low
// bits of byte 18.
bool JtvVal_SOLUTION::isZeroEnded(const std::uint8_t* digest, std::size_t digestLen, unsigned k) {
    if (k > 8 * digestLen) return false;
    std::size_t i = digestLen;
    while (k >= 8) {
        if (digest[--i] != 0) return false;
        k -= 8;
    }
    // Needed before the last line: when k equals all the bits of the digest, i has reached 0 and
    // digest[i - 1] would lie before the array. It also makes k = 0 accept every digest.
    if (k == 0) return true;
    return (digest[i - 1] & ((1u << k) - 1)) == 0;
}

const std::string& JtvVal_SOLUTION::getName() const {
    static const std::string name("JtvVal_SOLUTION");
    return name;
}

// ---- R1_COUNTER ----------------------------------------------------------------

JtvVal_R1_COUNTER::JtvVal_R1_COUNTER(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {
    // With padding to 8, the lengths 5 to 12 are those that fill 16 bytes: 4 + 5 = 9 rounds up to
    // 16, while 4 + 4 = 8 would not reach the counter.
    settle(mBufLen == 16 && isConsistent() && tlvLength() >= 5, INB_PARSED);
}

JtvVal_R1_COUNTER::JtvVal_R1_COUNTER(const JipR1GenCounter& counter) : JtvValueBase(JtvTypes::R1_COUNTER, 16) {
    writeHeader(12);
    // The counter object writes both parts, the reserved word at 4 and then the value at 8, so
    // that both come from the same counter.
    counter.toNetworkBuffer4Reserved(mBuf + 4);
    counter.toNetworkBuffer(mBuf + 8);
    mBufStatus = OUTB_INTBUF_READY;
}

JtvVal_R1_COUNTER::Ptr JtvVal_R1_COUNTER::create(const JipR1GenCounter& counter) {
    return std::make_shared<JtvVal_R1_COUNTER>(counter);
}

const std::string& JtvVal_R1_COUNTER::getName() const {
    static const std::string name("JtvVal_R1_COUNTER");
    return name;
}

}  // namespace jelvan
