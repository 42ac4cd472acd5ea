/*
 * Makes and checks removal tokens. createRemLicStr writes the hash and signature that
 * isRemLicValid later compares with the values recomputed from the target datum. Both sides must
 * hash nonce, value and key in the same order, or no token would match.
 */
#include "JdbUtils.h"

#include <algorithm>

#include "JipConstants.h"
#include "JprBytes.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JtvVal_DHT_DATUM.h"

namespace jelvan {

std::uint32_t JdbUtils::createHash4PNVK(const JipHIT& putter, const std::string& nvkDigest) {
    return JtvVal_DHT_DATUM::hash4PNVK(putter.data(), nvkDigest);
}

std::shared_ptr<std::string> JdbUtils::createRemLicStr(const JipMyHostID& me, std::uint32_t nonce,
                                                       const std::string& value, const std::string& key) {
    const std::string hit = me.refHITPtr() ? to_string(*me.refHITPtr()) : std::string();
    JprByteWriter w;
    w.u32(nonce);
    w.bytes(value);
    w.bytes(key);
    const auto d = JprCrypto::createSHA1MDBuf(reinterpret_cast<const unsigned char*>(w.str().data()), w.size());
    if (!d || !me.refHITPtr()) {
        JLOG_WARNING("Error creating NVK SHA1-MD: Putter-HIT=%s, key=%s,  value=%s, nonce=%d.", hit, key, value,
                     static_cast<int>(nonce));
        return {};
    }
    // The buffer starts at the largest possible size and is cut to the real one after signing: a
    // 41-byte signature leaves a 45-byte token.
    auto token = std::make_shared<std::string>(4 + kMaxSignatureBytes, '\0');
    const std::uint32_t h = createHash4PNVK(*me.refHITPtr(), std::string(d->begin(), d->end()));
    if (h == 0xFFFFFFFFu) {
        JLOG_WARNING("Error creating PNVK Hash of Removal License: Putter-HIT=%s, key=%s, value=%s, nonce=%d.", hit,
                     key, value, static_cast<int>(nonce));
        return {};
    }
    auto* b = reinterpret_cast<std::uint8_t*>(&(*token)[0]);
    // Highest byte first, as remLicHash4PNVK reads it: 0x12345678 is stored as 12 34 56 78.
    b[0] = static_cast<std::uint8_t>(h >> 24);
    b[1] = static_cast<std::uint8_t>(h >> 16);
    b[2] = static_cast<std::uint8_t>(h >> 8);
    b[3] = static_cast<std::uint8_t>(h);
    // The signature covers the digest alone; the four hash bytes before it are not signed.
    const int n = me.create_SIG(*d, b + 4, kMaxSignatureBytes);
    if (n <= 0) {
        JLOG_WARNING("Error creating Removal-License: Putter-HIT=%s, key=%s, value=%s, nonce=%d.\n", hit, key, value,
                     static_cast<int>(nonce));
        return {};
    }
    token->resize(4 + static_cast<std::size_t>(n));
    return token;
}

std::uint32_t JdbUtils::remLicHash4PNVK(const std::string& token) {
    JprByteReader r(token);
    const std::uint32_t h = r.u32();
    return r.ok() ? h : 0xFFFFFFFFu;
}

bool JdbUtils::isRemLicValid(const std::string& token, const JtvVal_DHT_DATUM& target,
                             const JipHostID& targetCreator) {
    // Five bytes are the hash plus at least one signature byte.
    if (token.size() < 5 || target.getNonce() < 0) return false;
    if (!targetCreator.refHITPtr() ||
        !std::equal(target.getPutterHITBytes(), target.getPutterHITBytes() + JipHIT::kBytes,
                    targetCreator.refHITPtr()->bytes().begin())) {
        return false;
    }
    const std::uint32_t h = target.calcHash4PNVK();
    // The failure value is ruled out first, because remLicHash4PNVK returns the same value on
    // failure and two failures would compare equal.
    if (h == 0xFFFFFFFFu || remLicHash4PNVK(token) != h) return false;
    const auto digest = target.getNvkMdStrPtr();
    // verify_SIG gets no digest length, so a shorter digest must be refused here to prevent a read
    // past its end.
    if (!digest || digest->size() != JprCrypto::kSha1DigestBytes) return false;
    return targetCreator.verify_SIG(reinterpret_cast<const std::uint8_t*>(digest->data()),
                                    reinterpret_cast<const std::uint8_t*>(token.data()) + 4, token.size() - 4);
}

}  // namespace jelvan
