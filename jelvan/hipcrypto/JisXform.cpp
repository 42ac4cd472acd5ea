#include "JisXform.h"

#include <atomic>
#include <cstring>

#include "JhcRandom.h"
#include "JhcSuites.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "crypto/JhcCryptoAdapter.h"

namespace jelvan {

namespace {

std::atomic<std::uint32_t> lsTmpEspSeqNo{kEspSeqFirstMinusOne};

constexpr std::size_t kEspHeaderBytes = 8;  // SPI and sequence number

void putU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

jhccrypto::MacKind macKind(const JhcSuiteInfo& s) {
    return s.mac == JhcMac::Md5 ? jhccrypto::MacKind::Md5 : jhccrypto::MacKind::Sha1;
}

// CBC by suite; a copy without a cipher. Logs with the sack texts.
bool cryptBySuite(const JhcSuiteInfo& s, bool encrypt, const std::uint8_t* key, const std::uint8_t* iv,
                  const std::uint8_t* in, std::size_t len, std::uint8_t* out) {
    switch (s.cipher) {
        case JhcCipher::Aes128:
            if (jhccrypto::cbc(jhccrypto::CipherKind::Aes128Cbc, encrypt, key, iv, in, len, out)) return true;
            JPR_LOG_SSL(JLL_NOTICE, encrypt ? "Unable to use encryption key for creating AES key.\n"
                                            : "Unable to use decryption key for creating AES key.\n");
            return false;
        case JhcCipher::Des3: {
            std::uint8_t k[24];
            const bool ok = JhcSuites::prepareDes3Key(key, k) &&
                            jhccrypto::cbc(jhccrypto::CipherKind::DesEde3Cbc, encrypt, k, iv, in, len, out);
            jhccrypto::cleanse(k, sizeof k);
            if (!ok) JLOG_DEBUG("Unable to derive 3DES Key from ESP encription key.\n");
            return ok;
        }
        case JhcCipher::Blowfish:
            if (jhccrypto::cbc(jhccrypto::CipherKind::BlowfishCbc, encrypt, key, iv, in, len, out)) return true;
            JPR_LOG_SSL(JLL_WARNING, "Unable to use Blowfish key for ESP (%s).\n",
                        encrypt ? "encryption" : "decryption");
            return false;
        case JhcCipher::None:
            if (len) std::memmove(out, in, len);
            return true;
    }
    return false;
}

}  // namespace

std::uint32_t JisXform::get_next_EspSeqNo() { return ++lsTmpEspSeqNo; }

JisXform::BytesPtr JisXform::encryptOutbBuff(Bytes& buf, std::size_t dataLen, const JipKeyVault& vault) {
    if (dataLen > buf.size() || buf.size() - dataLen <= MAX_ESP_TRAILER_SIZE - 1) {
        JLOG_WARNING("No room for Trailer: max: %d, used: %d.", buf.size(), dataLen);
        return {};
    }
    const JhcSuiteInfo* s = JhcSuites::find(vault.espSuite());
    if (s == nullptr) {
        JLOG_WARNING("Unknown ESP encapsulation type: %d.\n", vault.espSuite());
        return {};
    }
    const auto encKey = vault.keyView(JipKeyVault::XKT_MY_ESP_ENC);
    if (encKey.first == nullptr) {
        JLOG_WARNING("unable to get outbound ESP encryption key.\n");
        return {};
    }
    const auto authKey = vault.keyView(JipKeyVault::XKT_MY_ESP_AUTH);
    if (authKey.first == nullptr || authKey.second == 0) {
        JLOG_WARNING("unable to get outbound ESP authentication key.\n");
        return {};
    }
    const std::size_t pad = s->blockBytes - ((dataLen + 2) % s->blockBytes);
    const std::size_t protLen = dataLen + pad + 2;
    const std::size_t total = kEspHeaderBytes + s->ivBytes + protLen + s->icvBytes;
    if (total > kSackWorkBytes) {
        JLOG_WARNING("outbound sack body too large: %d > %d", total, kSackWorkBytes);
        return {};
    }
    auto out = std::make_shared<Bytes>(kSackWorkBytes);
    std::uint8_t* o = out->data();
    putU32(o, vault.peerSpi());
    putU32(o + 4, get_next_EspSeqNo());
    std::uint8_t* iv = o + kEspHeaderBytes;
    if (s->ivBytes && !JhcRandom::fill(iv, s->ivBytes)) {
        JPR_LOG_SSL(JLL_WARNING, "unable to seed IV randomly.\n");
        return {};
    }
    std::uint8_t* trailer = buf.data() + dataLen;
    for (std::size_t i = 0; i < pad; ++i) trailer[i] = static_cast<std::uint8_t>(i + 1);
    trailer[pad] = static_cast<std::uint8_t>(pad);
    trailer[pad + 1] = kNextHeader;
    std::uint8_t* ct = iv + s->ivBytes;
    if (!cryptBySuite(*s, true, encKey.first, iv, buf.data(), protLen, ct)) return {};
    const std::size_t icvLen = jhccrypto::hmac(macKind(*s), authKey.first, authKey.second, o,
                                               kEspHeaderBytes + s->ivBytes + protLen, ct + protLen, kMaxHmacBytes);
    if (icvLen != s->icvBytes) {
        JLOG_WARNING("calculated HMAC MD size mismatch (%d vs %d).\n", icvLen, s->icvBytes);
        return {};
    }
    out->resize(total);
    return out;
}

JisXform::BytesPtr JisXform::encryptOutbAsBuffs(const BufList& bufs, const JipKeyVault& vault) {
    Bytes work(kSackWorkBytes);
    std::size_t used = 0;
    for (const auto& b : bufs) {
        if (b.size() >= kSackWorkBytes - used) {
            JLOG_WARNING("outbound AsBuffs too large: %d+%d >= %d", used, b.size(), kSackWorkBytes);
            return {};
        }
        if (b.size()) std::memcpy(work.data() + used, b.data(), b.size());
        used += b.size();
    }
    return encryptOutbBuff(work, used, vault);
}

JisXform::BytesPtr JisXform::decryptInbBuff(const JipKeyVault& vault, const std::uint8_t* body, std::size_t len) {
    const JhcSuiteInfo* s = JhcSuites::find(vault.espSuite());
    if (s == nullptr) {
        JLOG_WARNING("Unknown ESP authentication type: %d.\n", vault.espSuite());
        return {};
    }
    const auto encKey = vault.keyView(JipKeyVault::XKT_PEER_ESP_ENC);
    if (encKey.first == nullptr) {
        JLOG_WARNING("unable to get inbound ESP encryption key.\n");
        return {};
    }
    const auto authKey = vault.keyView(JipKeyVault::XKT_PEER_ESP_AUTH);
    if (authKey.first == nullptr || authKey.second == 0) {
        JLOG_WARNING("unable to get inbound ESP authentication key.\n");
        return {};
    }
    const std::size_t overhead = kEspHeaderBytes + s->ivBytes + s->icvBytes;
    if (body == nullptr || len < overhead + s->blockBytes) {
        JLOG_WARNING("inbound sack body too short: %d bytes (suite %d).", len, s->id);
        return {};
    }
    const std::size_t ctLen = len - overhead;
    if (ctLen % s->blockBytes != 0) {
        JLOG_WARNING("inbound sack ciphertext not whole blocks: %d bytes (suite %d).", ctLen, s->id);
        return {};
    }
    std::uint8_t icv[kMaxHmacBytes];
    const std::size_t icvLen =
        jhccrypto::hmac(macKind(*s), authKey.first, authKey.second, body, len - s->icvBytes, icv, sizeof icv);
    if (icvLen != s->icvBytes) {
        JLOG_WARNING("calculated HMAC MD size mismatch (%d vs %d).\n", icvLen, s->icvBytes);
        return {};
    }
    if (!jhccrypto::equalConstTime(icv, body + len - s->icvBytes, s->icvBytes)) {
        JLOG_NOTICE("inbound buffer authentication error.\n");
        return {};
    }
    auto out = std::make_shared<Bytes>(std::max(kSackWorkBytes, ctLen));
    const std::uint8_t* iv = body + kEspHeaderBytes;
    if (!cryptBySuite(*s, false, encKey.first, iv, iv + s->ivBytes, ctLen, out->data())) return {};
    const std::size_t pad = (*out)[ctLen - 2];
    if (pad + 2 > ctLen) {
        JLOG_WARNING("inbound sack pad length past its plaintext: %d of %d bytes.", pad, ctLen);
        return {};
    }
    out->resize(ctLen - pad - 2);
    return out;
}

}  // namespace jelvan
