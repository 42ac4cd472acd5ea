/*
 * Turns one parameter into an ENCRYPTED value and back. Both directions find the suite through the
 * vault's suite id, take the key for their direction and pass whole cipher blocks through the same
 * helper, which adds and removes no padding. Sending pads before that step; receiving relies on
 * the inner parameter's own length to leave the padding out. The receiving side stores its outcome
 * in the ENCRYPTED value, so decryption runs once, while a missing suite or key stores nothing and
 * can be retried.
 */
#include "JhcEncrypted.h"

#include <cstring>
#include <vector>

#include "JhcRandom.h"
#include "JhcSuites.h"
#include "JprBytes.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JtvTypes.h"
#include "crypto/JhcCryptoAdapter.h"

namespace jelvan {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The inner value and the plaintext it points into, kept alive together.
struct InnerHolder {
    // Declared before value, so destroyed after it: the parsed value never outlives the bytes it
    // reads.
    JtvValueBase::BytesPtr plain;
    JtvValueBase::Ptr value;
};

// The default also takes in None, so crypt() must deal with None before it asks for a kind.
jhccrypto::CipherKind kindOf(JhcCipher c) {
    switch (c) {
        case JhcCipher::Aes128:
            return jhccrypto::CipherKind::Aes128Cbc;
        case JhcCipher::Des3:
            return jhccrypto::CipherKind::DesEde3Cbc;
        default:
            return jhccrypto::CipherKind::BlowfishCbc;
    }
}

// Transforms exactly len bytes from in to out; with a cipher, len must already be a multiple of
// its block size. Suites without a cipher copy the bytes and ignore key and iv.
bool crypt(const JhcSuiteInfo& s, bool encrypt, const std::uint8_t* key, const std::uint8_t* iv,
           const std::uint8_t* in, std::size_t len, std::uint8_t* out) {
    if (s.cipher == JhcCipher::None) {
        if (len) std::memmove(out, in, len);
        return true;
    }
    if (s.cipher == JhcCipher::Des3) {
        std::uint8_t k[24];
        // Key bytes straight from the vault carry no DES parity, so the cipher runs on a prepared
        // copy and not at all when a weak key is found. The copy is wiped on success and failure
        // alike.
        const bool ok = JhcSuites::prepareDes3Key(key, k) && jhccrypto::cbc(kindOf(s.cipher), encrypt, k, iv, in, len, out);
        jhccrypto::cleanse(k, sizeof k);
        if (!ok) JLOG_DEBUG(encrypt ? "Unable to derive 3DES Key from shared DH secret..\n"
                                    : "Unable to derive 3DES Key from shared DH secret.\n");
        return ok;
    }
    if (jhccrypto::cbc(kindOf(s.cipher), encrypt, key, iv, in, len, out)) return true;
    if (s.cipher == JhcCipher::Aes128) {
        JPR_LOG_SSL(JLL_NOTICE, encrypt ? "Unable to use encryption key from DH exchage forcreating AES key.\n"
                                        : "Unable to derive AES Key from shared DH secret.\n");
    } else {
        JPR_LOG_SSL(JLL_NOTICE, "Unable to use Blowfish key from shared DH secret.\n");
    }
    return false;
}

}  // namespace

JtvVal_ENCRYPTED::Ptr JhcEncrypted::create(const JtvValueBase& inner, const JipKeyVault& vault) {
    const JhcSuiteInfo* s = JhcSuites::find(vault.hipSuite());
    if (s == nullptr) {
        JLOG_NOTICE("unable to find HIP TRANSFORM setting.\n");
        return {};
    }
    const auto key = vault.keyView(JipKeyVault::XKT_MY_HIP_ENC);
    if (key.first == nullptr) {
        JLOG_NOTICE("unable to get outbound HIP encryption key.\n");
        return {};
    }
    // Sixteen bytes fit the largest IV in the suite table. Suites without a cipher draw nothing
    // and pass an IV length of 0 on.
    std::uint8_t iv[16] = {};
    if (s->ivBytes && !JhcRandom::fill(iv, s->ivBytes)) {
        JPR_LOG_SSL(JLL_NOTICE, "unable to seed IV randomly.\n");
        return {};
    }
    Bytes plain(inner.buf(), inner.buf() + inner.bufLen());
    // A 40-byte parameter has 8 bytes over, so 8 bytes of value 8 bring it to 48; a 48-byte one
    // gets none. The last byte therefore cannot tell a receiver whether padding is present.
    if (s->cipher == JhcCipher::Aes128 && plain.size() % 16 != 0) {
        const std::size_t pad = 16 - plain.size() % 16;
        plain.insert(plain.end(), pad, static_cast<std::uint8_t>(pad));
    }
    if (s->ivBytes && plain.size() % s->ivBytes != 0) {
        JLOG_NOTICE("inner TLV of %d bytes is no whole number of cipher blocks.\n", plain.size());
        return {};
    }
    Bytes ct(plain.size());
    if (!crypt(*s, true, key.first, iv, plain.data(), plain.size(), ct.data())) return {};
    return JtvVal_ENCRYPTED::create(iv, s->ivBytes, ct.data(), ct.size());
}

JtvValueBase::Ptr JhcEncrypted::getInnerTLV(const JtvVal_ENCRYPTED& enc, std::uint16_t type,
                                            const JipKeyVault& vault) {
    // A stored failure is answered from here too, as an empty pointer.
    if (enc.innerDone()) {
        JPR_FA((enc.innerType() == type), "requested TLV type mismatch with pre-parsed TLV Type");
        return enc.innerValue();
    }
    const JhcSuiteInfo* s = JhcSuites::find(vault.hipSuite());
    if (s == nullptr) {
        JLOG_NOTICE("unable to find HIP TRANSFORM setting.\n");
        return {};
    }
    const auto key = vault.keyView(JipKeyVault::XKT_PEER_HIP_ENC);
    if (key.first == nullptr) {
        JLOG_NOTICE("unable to get inbound HIP encryption key.\n");
        return {};
    }
    const auto body = enc.getIvAndCiphertext();
    // The minimum length is tested first so that the subtraction after it cannot wrap below zero.
    // With suite 1, a 40-byte body leaves 24 bytes after the IV and is refused, while 48 leaves 32
    // and passes.
    if (body.first == nullptr || body.second < s->ivBytes + JtvValueBase::kHeaderBytes ||
        (s->ivBytes && (body.second - s->ivBytes) % s->ivBytes != 0)) {
        JLOG_NOTICE("ENCRYPTED of %d bytes holds no whole blocks after its IV.\n", body.second);
        enc.setInner(type, {}, {});
        return {};
    }
    const std::size_t ctLen = body.second - s->ivBytes;
    auto plain = std::make_shared<Bytes>(ctLen);
    if (!crypt(*s, false, key.first, body.first, body.first + s->ivBytes, ctLen, plain->data())) {
        enc.setInner(type, {}, {});
        return {};
    }
    JprByteReader r(plain->data(), plain->size());
    const std::uint16_t innerType = r.u16();
    const std::uint16_t innerLen = r.u16();
    if (r.ok() && innerType != type) {
        enc.setInner(type, {}, {});
        return {};
    }
    // The length comes from the peer, so it is held against the decrypted size before parsing.
    // Only size bytes are parsed: a 40-byte parameter decrypted to 48 leaves its 8 padding bytes
    // outside.
    const std::size_t size = JtvValueBase::sizeFor(innerLen);
    JtvValueBase::Ptr v;
    if (r.ok() && size <= plain->size()) {
        v = JtvTypes::createValue(static_cast<JtvTypeBase::TypeID>(type), plain->data(), size);
    }
    // A value object can exist and still be malformed, so its status must also lie strictly
    // between the two bounds.
    if (!v || v->bufStatus() <= JtvValueBase::INB_OK_MIN || v->bufStatus() >= JtvValueBase::INB_OK_MAX) {
        JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "Unable to parse inner TLV structure.\n");
        enc.setInner(type, {}, {});
        return {};
    }
    // The returned pointer addresses the value but owns the holder, so the plaintext stays alive
    // even when the caller keeps the result longer than enc.
    auto holder = std::make_shared<InnerHolder>(InnerHolder{plain, v});
    const JtvValueBase::Ptr aliased(holder, holder->value.get());
    enc.setInner(type, aliased, plain);
    return aliased;
}

}  // namespace jelvan
