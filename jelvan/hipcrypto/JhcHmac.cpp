/*
 * Computes and verifies the keyed digests of a packet. Creation and checking follow the same path:
 * suite from the vault, integrity key for the direction, then generateHMAC over the packet's
 * authentication dump. Whether a host identity is passed down decides between HMAC_2 and HMAC, so
 * the public HMAC_2 methods refuse a null identity before they enter that path. A verdict is
 * stored in the received value only once digests have been compared; earlier failures leave it
 * open for another try.
 */
#include "JhcHmac.h"

#include "JhcConstants.h"
#include "JhcSuites.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JtvTypes.h"
#include "crypto/JhcCryptoAdapter.h"

namespace jelvan {

namespace {

// V must match me: a null identity goes with JtvVal_HMAC, a real one with JtvVal_HMAC_2, since
// nothing here compares the two.
template <class V>
std::shared_ptr<V> build(const JipHostID::ConstPtr& me, const JipPacket& packet, const JipKeyVault& vault,
                         const char* noKeyText) {
    const JhcSuiteInfo* s = JhcSuites::find(vault.hipSuite());
    if (s == nullptr) {
        JLOG_NOTICE("unable to find HIP TRANSFORM setting.\n");
        return {};
    }
    const auto key = vault.keyView(JipKeyVault::XKT_MY_HIP_INT);
    if (key.first == nullptr || key.second == 0) {
        JLOG_NOTICE(noKeyText);
        return {};
    }
    // Starts at the 64 bytes generateHMAC demands and comes back cut to 20 or 16, so mac.size()
    // below is the digest's real length.
    std::vector<std::uint8_t> mac(kMaxHmacBytes);
    if (!JhcHmac::generateHMAC(me, packet, key.first, key.second, s->id, mac)) return {};
    return V::create(mac.data(), mac.size());
}

bool check(const JtvHmacValue& value, const JipHostID::ConstPtr& peer, const JipPacket& packet,
           const JipKeyVault& vault, const char* noKeyText) {
    // A negative value means not yet compared. The stored verdict is returned without looking at
    // the other arguments, so a value belongs with the one packet and peer it was received from.
    if (value.cachedCheck() >= 0) return value.cachedCheck() == 1;
    const JhcSuiteInfo* s = JhcSuites::find(vault.hipSuite());
    if (s == nullptr) {
        JLOG_NOTICE("unable to find HIP TRANSFORM setting.\n");
        return false;
    }
    const auto key = vault.keyView(JipKeyVault::XKT_PEER_HIP_INT);
    if (key.first == nullptr || key.second == 0) {
        JLOG_NOTICE(noKeyText);
        return false;
    }
    std::vector<std::uint8_t> mac(kMaxHmacBytes);
    if (!JhcHmac::generateHMAC(peer, packet, key.first, key.second, s->id, mac)) return false;
    // The digest sits at the end of its field, so a 16-byte MD5 result is compared with the last
    // 16 bytes. The size test comes first because a digest longer than the field would make the
    // offset wrap.
    const bool ok = mac.size() <= JtvHmacValue::kMacFieldBytes &&
                    jhccrypto::equalConstTime(mac.data(),
                                              value.macField() + JtvHmacValue::kMacFieldBytes - mac.size(),
                                              mac.size());
    if (!ok) JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "mismatched Msg Digest; HMAC verification failed.\n");
    value.setCachedCheck(ok);
    return ok;
}

}  // namespace

bool JhcHmac::generateHMAC(const JipHostID::ConstPtr& hostId, const JipPacket& packet, const std::uint8_t* key,
                           std::size_t keyLen, std::int32_t suite, std::vector<std::uint8_t>& out) {
    // A vector left over from an earlier call has been cut to 20 or 16 bytes and is refused here,
    // so it must be resized before reuse.
    if (out.size() < kMaxHmacBytes) {
        JLOG_NOTICE("HMAC MD size mismatch (%d v.s. %d).\n", out.size(), kMaxHmacBytes);
        return false;
    }
    const JipPacket::BytesPtr dump =
        hostId ? packet.dump4AUTH(JtvTypes::HMAC_2, hostId) : packet.dump4AUTH(JtvTypes::HMAC, hostId);
    if (!dump) {
        JLOG_NOTICE("cannot dump Packet (w/ Pseudo HI) for HMAC calculation.\n");
        return false;
    }
    // An unknown suite would fall to SHA-1; build() and check() have already turned such suites
    // away, and a direct caller must do the same.
    const jhccrypto::MacKind kind =
        (suite == 3 || suite == 6) ? jhccrypto::MacKind::Md5 : jhccrypto::MacKind::Sha1;
    const std::size_t n = jhccrypto::hmac(kind, key, keyLen, dump->data(), dump->size(), out.data(), out.size());
    if (n == 0) {
        JPR_LOG_SSL(JLL_NOTICE, "calculated HMAC MD size mismatch (%d vs %d).\n", 0, out.size());
        return false;
    }
    out.resize(n);
    return true;
}

JtvVal_HMAC::Ptr JhcHmac::createHMAC(const JipPacket& packet, const JipKeyVault& vault) {
    return build<JtvVal_HMAC>(JipHostID::ConstPtr(), packet, vault, "unable to get outbound HIP authentication key.\n");
}

JtvVal_HMAC_2::Ptr JhcHmac::createHMAC_2(const JipHostID::ConstPtr& me, const JipPacket& packet,
                                         const JipKeyVault& vault) {
    // A null identity would make build() compute the plain HMAC and wrap it as an HMAC_2.
    if (!me) return {};
    return build<JtvVal_HMAC_2>(me, packet, vault, "unable to get outb HIP authentication key.\n");
}

bool JhcHmac::isValid(const JtvVal_HMAC& value, const JipPacket& packet, const JipKeyVault& vault) {
    return check(value, JipHostID::ConstPtr(), packet, vault, "unable to get inbound HIP authentication key.\n");
}

bool JhcHmac::isValid(const JtvVal_HMAC_2& value, const JipHostID::ConstPtr& peer, const JipPacket& packet,
                      const JipKeyVault& vault) {
    // As in createHMAC_2, null would select the wrong dump. Returning before check() also leaves
    // the value without a stored verdict.
    if (!peer) return false;
    return check(value, peer, packet, vault, "unable to get inb HIP authentication key.\n");
}

}  // namespace jelvan
