/*
 * Builds, copies and parses the HOST_ID parameter, which holds a public key and an optional domain
 * identifier. Outbound, an identity's encoded key and domain text are laid out in an oversized
 * buffer that is then trimmed, and mBufStatus tells create() whether that worked. Inbound, the
 * constructors keep the bytes unread until refParse() checks the lengths, rebuilds the key and
 * keeps the resulting identity in mqHostID. A string takes both paths: it is parsed first and only
 * then copied into an outbound value.
 */
#include "JtvVal_HOST_ID.h"

#include <algorithm>
#include <cstring>

#include "JipConstants.h"
#include "JprBytes.h"
#include "JprLog.h"
#include "JtvTypes.h"
#include "crypto/JipCryptoAdapter.h"

namespace jelvan {

namespace {

constexpr std::size_t kHiOffset = 8;        // flags, protocol, algorithm, key
constexpr std::size_t kKeyOffset = 12;
constexpr std::size_t kHiHeadBytes = 4;     // flags, protocol, algorithm
constexpr std::uint16_t kHiFlags = 0x0202;
constexpr std::uint8_t kHiProtocol = 0xFF;
constexpr std::size_t kMaxDiBytes = 0x0FFF;  // the 12-bit DI length field
constexpr std::size_t kMaxDiText = 255;
constexpr std::size_t kDsaQBytes = 20;
constexpr std::size_t kMaxRsaExponentBytes = 512;

// Gives an upper bound, since the encoded key's length is not known before the constructor body
// runs. The domain text is rounded up to a multiple of 8, so 13 bytes reserve 16. An identifier
// too long for its field is counted as 4096 bytes at most, because the constructor refuses it
// before copying anything.
std::size_t buildSize(const JipHostID& hi) {
    const std::size_t di = std::min(hi.domainIdStr().size(), kMaxDiBytes + 1);
    return kHiOffset + sMAX_HI_LEN + ((di + 7) & ~std::size_t(7));
}

// Used only for the log line of an unknown algorithm. The DSA and RSA cases are handled before
// that line, so there it yields ALG_RESERVED for 0 and ALG_UNSUPPORTED for the rest.
SigAlgorithmType wireAlgorithm(std::uint8_t alg) {
    if (alg == 0) return ALG_RESERVED;
    if (alg == ALG_DSA) return ALG_DSA;
    if (alg == ALG_RSA) return ALG_RSA;
    return ALG_UNSUPPORTED;
}

}  // namespace

// Unlike the hop address values, nothing is checked here. A malformed parameter is noticed only
// when refParse() is called.
JtvVal_HOST_ID::JtvVal_HOST_ID(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size)
    : JtvValueBase(type, bytes, size) {}

JtvVal_HOST_ID::JtvVal_HOST_ID(const JtvTypeBase& type, const BytesPtr& bytes) : JtvValueBase(type, bytes) {}

JtvVal_HOST_ID::JtvVal_HOST_ID(const JipHostID& hostId) : JtvValueBase(JtvTypes::HOST_ID, buildSize(hostId)) {
    const std::vector<std::uint8_t> enc = hostId.encodeKey();
    const std::string& di = hostId.domainIdStr();
    // These tests come before any write, because the buffer was sized for at most sMAX_HI_LEN key
    // bytes and a capped identifier.
    if (enc.empty() || di.size() > kMaxDiBytes) {
        mBufStatus = OUTB_FAILED;
        return;
    }
    const std::size_t lenHI = kHiHeadBytes + enc.size();
    if (lenHI > sMAX_HI_LEN) {
        // A peer's identity parsed from a HOST_ID or a public-key datum can
        // carry a larger key than ours (a 4096-bit RSA key already does):
        // this parameter cannot be made, and the caller says so.
        JLOG_NOTICE("HI too long (%d > %d): no HOST_ID for %s\n", static_cast<int>(lenHI),
                    static_cast<int>(sMAX_HI_LEN), hostId.refHITPtr() ? to_string(*hostId.refHITPtr()) : "NULL");
        mBufStatus = OUTB_FAILED;
        return;
    }
    putU16(mBuf + kHiOffset, kHiFlags);
    mBuf[10] = kHiProtocol;
    mBuf[11] = static_cast<std::uint8_t>(hostId.getAlgorithm());
    std::memcpy(mBuf + kKeyOffset, enc.data(), enc.size());
    // The identifier follows the key directly, with no padding between them, so refParse() finds
    // it at kHiOffset plus the HI length.
    std::memcpy(mBuf + kHiOffset + lenHI, di.data(), di.size());
    // The 4 counts the HI length and DI fields, which belong to the value. An encoded key of 260
    // bytes and an 11-byte identifier give an HI length of 264 and a TLV length of 279.
    writeHeader(static_cast<std::uint16_t>(4 + lenHI + di.size()));
    putU16(mBuf + 4, static_cast<std::uint16_t>(lenHI));
    // The type takes the top 4 bits and the length the lower 12, so type 1 with 11 bytes gives
    // 0x100B. A length above 0x0FFF would spill into the type, which is why it was refused above.
    putU16(mBuf + 6, static_cast<std::uint16_t>((hostId.domainIdType() << 12) | di.size()));
    // Trims the oversized buffer to what was written. It follows writeHeader(), which sets the
    // length.
    resizeIntBuf();
    mBufStatus = OUTB_INTBUF_READY;
}

// Copies the bytes as they are, without parsing them. mqHostID stays empty, so the copy parses its
// own bytes if refParse() is called on it.
JtvVal_HOST_ID::JtvVal_HOST_ID(const JtvVal_HOST_ID& other) : JtvValueBase(other.typeObj(), other.bufLen()) {
    std::memcpy(mBuf, other.buf(), other.bufLen());
    mBufStatus = OUTB_INTBUF_READY;
}

JtvVal_HOST_ID::Ptr JtvVal_HOST_ID::create(const JipHostID& hostId) {
    auto v = std::make_shared<JtvVal_HOST_ID>(hostId);
    return v->bufStatus() == OUTB_INTBUF_READY ? v : Ptr();
}

JtvVal_HOST_ID::Ptr JtvVal_HOST_ID::create4IN2OUT(const JtvVal_HOST_ID& received) {
    return std::make_shared<JtvVal_HOST_ID>(received);
}

JtvVal_HOST_ID::Ptr JtvVal_HOST_ID::create(const std::string& wholeTlv) {
    auto bytes = std::make_shared<Bytes>(wholeTlv.begin(), wholeTlv.end());
    auto v = std::make_shared<JtvVal_HOST_ID>(JtvTypes::HOST_ID, bytes);
    if (!v) {
        JLOG_WARNING("unable to allocate HOST_ID object.");
        return {};
    }
    // Parsing comes first because the copy constructor marks its result ready to send whatever the
    // bytes hold.
    if (!v->refParse()) {
        JLOG_WARNING("illegal HOST_ID TLV");
        return {};
    }
    return create4IN2OUT(*v);
}

const std::string& JtvVal_HOST_ID::getName() const {
    static const std::string name("JtvVal_HOST_ID");
    return name;
}

// Returns a reference to mqHostID on success and to a shared null pointer on failure. The first
// stays valid only as long as this value, so a caller that needs the identity longer must copy the
// pointer. Failures are not remembered: the next call parses and logs again.
const JipHostID::ConstPtr& JtvVal_HOST_ID::refParse() const {
    if (mqHostID) return mqHostID;
    // The status moves on before the checks, so INB_PARSED here means that parsing was tried, not
    // that an identity was found.
    if (mBufStatus == INB_RECEIVED) const_cast<JtvVal_HOST_ID*>(this)->mBufStatus = INB_PARSED;

    JprByteReader r(mBuf, mBufLen);
    r.skip(2);
    const std::size_t tlvLen = r.u16();
    const std::size_t hiLen = r.u16();
    const std::uint16_t di = r.u16();
    const std::uint32_t hiHead = r.u32();
    // The word covers bytes 8 to 11, and its lowest byte is the algorithm. Flags and protocol are
    // read but not compared with the values the builder writes.
    const std::uint8_t alg = static_cast<std::uint8_t>(hiHead & 0xff);
    const std::uint8_t diType = static_cast<std::uint8_t>(di >> 12);
    const std::size_t diLen = di & 0x0FFF;
    // Every field read below lies inside the TLV, and the TLV inside the bytes held.
    if (r.failed() || tlvLen > mBufLen - kHeaderBytes) {
        JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "HOST_ID TLV of %d bytes does not hold its length (%d).\n",
                  mBufLen, tlvLen);
        return JipHostID::srefNullPtr2Const();
    }
    if (hiLen < kHiHeadBytes + 1 || hiLen > tlvLen - 4) {
        JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "HI length (%d) does not fit HOST_ID TLV length (%d).\n",
                  hiLen, tlvLen);
        return JipHostID::srefNullPtr2Const();
    }
    const std::size_t diStart = kHiOffset + hiLen;
    const std::size_t valueEnd = kHeaderBytes + tlvLen;
    std::string domainId;
    if (diType == JipHostID::DIT_FQDN || diType == JipHostID::DIT_NAI) {
        if (diLen > valueEnd - diStart) {
            JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "DI length (%d) runs past HOST_ID TLV length (%d).\n",
                      diLen, tlvLen);
            return JipHostID::srefNullPtr2Const();
        }
        // A longer identifier is cut to 255 bytes rather than refused. With DIT_NONE the text
        // stays empty and the DI length is ignored.
        domainId.assign(reinterpret_cast<const char*>(mBuf + diStart), std::min(diLen, kMaxDiText));
    } else if (diType != JipHostID::DIT_NONE) {
        JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "unknown DI type '%d' in HOST_ID.\n", static_cast<int>(diType));
        return JipHostID::srefNullPtr2Const();
    }

    JipHostID::KeyPtr dsa, rsa;
    std::uint32_t keyLen = 0;
    const std::uint8_t* key = mBuf + kKeyOffset;
    if (alg == ALG_DSA) {
        // T sets the size of the three large fields. T = 8 gives L = 128, so the HI needs 4 + 1 +
        // 20 + 384 = 409 bytes and the TLV length must be at least 413.
        const unsigned T = key[0];
        const std::size_t L = 64 + 8 * static_cast<std::size_t>(T);
        if (L > sMAX_HI_LEN) {
            JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "Maximum size of DSA HI exceeded: %d.\n", L);
            return JipHostID::srefNullPtr2Const();
        }
        // 4 header bytes of the HI, T, Q and three fields of L bytes.
        const std::size_t needHI = kHiHeadBytes + 1 + kDsaQBytes + 3 * L;
        if (tlvLen < 4 + needHI) {
            JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "TLV length (%d) too short for DSA T of %u (%d).\n",
                      tlvLen, T, L);
            return JipHostID::srefNullPtr2Const();
        }
        if (hiLen < needHI) {
            JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "HI length (%d) too short for DSA T of %u (%d).\n",
                      hiLen, T, L);
            return JipHostID::srefNullPtr2Const();
        }
        const std::uint8_t* q = key + 1;
        const std::uint8_t* p = q + kDsaQBytes;
        dsa = jipcrypto::dsaFromComponents(q, kDsaQBytes, p, p + L, p + 2 * L, L);
        keyLen = static_cast<std::uint32_t>(L);
    } else if (alg == ALG_RSA) {
        const std::size_t keyBytes = hiLen - kHiHeadBytes;
        JprByteReader kr(key, keyBytes);
        std::size_t eLen = kr.u8();
        // The exponent length is one byte, or a zero byte followed by a 16-bit length for longer
        // exponents.
        if (eLen == 0) eLen = kr.u16();
        if (kr.failed()) {
            JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "HI length (%d) too short for an RSA key.\n", hiLen);
            return JipHostID::srefNullPtr2Const();
        }
        if (eLen > kMaxRsaExponentBytes) {
            JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "Invalid exponent value of %u for RSA HI.\n", eLen);
            return JipHostID::srefNullPtr2Const();
        }
        // The exponent and at least one modulus byte inside the HI.
        if (eLen >= kr.remaining()) {
            JLOG_DROP(JLL_NOTICE, JprDropSource::current(),
                      "RSA exponent of %u bytes leaves no modulus in HI length (%d).\n", eLen, hiLen);
            return JipHostID::srefNullPtr2Const();
        }
        const std::uint8_t* e = kr.current();
        kr.skip(eLen);
        // The modulus has no length of its own and takes the rest of the HI. With an HI length of
        // 264 and a 3-byte exponent, 264 - 4 - 1 - 3 leaves 256 bytes.
        const std::size_t nLen = kr.remaining();
        rsa = jipcrypto::rsaFromComponents(e, eLen, kr.current(), nLen);
        keyLen = static_cast<std::uint32_t>(nLen);
    } else {
        JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "invalide HI type '%u' in RDATA (0x%08x).\n",
                  static_cast<unsigned>(wireAlgorithm(alg)), hiHead);
        return JipHostID::srefNullPtr2Const();
    }
    // At most one of the two is set, according to the algorithm. Both are null when the crypto
    // adapter returned no key from the components.
    if (!dsa && !rsa) {
        JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "HOST_ID key of algorithm %d is not a usable key.\n",
                  static_cast<int>(alg));
        return JipHostID::srefNullPtr2Const();
    }
    // keyLen is in bytes: L for DSA, the modulus length for RSA.
    mqHostID = JipHostID::create(keyLen, dsa, rsa, domainId);
    if (!mqHostID) return JipHostID::srefNullPtr2Const();
    return mqHostID;
}

}  // namespace jelvan
