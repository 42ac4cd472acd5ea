/*
 * Issues host certificates and checks received ones. A certificate string is split into datum and
 * signer identity, the pair goes to JdbDatum for its checks, and the HIT named in the datum's key
 * is then compared with the expected one. The signer is read from the string itself, so whether
 * that signer is acceptable is left to the caller. Output arguments are written only on success.
 */
#include "JctUtils.h"

#include <cctype>
#include <cstring>

#include "JdcUtils.h"
#include "JprLog.h"

namespace jelvan {

namespace {
constexpr std::size_t kHitTextChars = 32;
}  // namespace

JipHIT::ConstPtr JctUtils::getSigneeHIT_8JCertDtm(const JdbDatum& datum) {
    const std::string& key = datum.getKey();
    const std::string& prefix = JipHostID::refJCertDtmKeyPrefixStr();
    // compare() clamps the range to the key's length, so a key shorter than the prefix just
    // compares unequal.
    if (key.compare(0, prefix.size(), prefix) != 0) {
        JLOG_ERROR("bad JCert Key string: %s", key);
        return {};
    }
    // With the four-character prefix "JCT-" the only accepted length is 36.
    if (key.size() != prefix.size() + kHitTextChars) {
        JLOG_ERROR("bad JCert Key size: %d (%s)", static_cast<int>(key.size()), key);
        return {};
    }
    // JipHIT's text parser throws on a bad character: check first.
    for (std::size_t i = prefix.size(); i < key.size(); ++i) {
        // The cast matters: isxdigit is undefined for a negative char. Lower-case digits pass as
        // well.
        if (!std::isxdigit(static_cast<unsigned char>(key[i]))) {
            JLOG_ERROR("bad JCert Key string: %s", key);
            return {};
        }
    }
    return JipHIT::create(key.substr(prefix.size()));
}

bool JctUtils::checkJCertDtm(const JtvVal_DHT_DATUM::ConstPtr& datum, const JipHIT::ConstPtr& expectedHIT,
                             const JipHostID::ConstPtr& signer, std::uint64_t& expiryUs) {
    if (!datum || !expectedHIT || !signer) {
        JLOG_WARNING("NULL JCert parameter");
        return false;
    }
    const JdbDatum::ConstPtr rec = JdbDatum::create4JCERT(*datum, signer);
    if (!rec) {
        JLOG_NOTICE("Cannot create MID Key Datum (failed signature check?)");
        return false;
    }
    // TTL 0 marks a datum without an end and a negative nonce a removal; neither can be a
    // certificate.
    if (rec->getTTL() == 0 || rec->getNonce() < 0) {
        JLOG_ERROR("bad persist/removal JCert-Datum from '%s': %s", to_string(*expectedHIT), to_string(*rec));
        return false;
    }
    const JipHIT::ConstPtr signee = getSigneeHIT_8JCertDtm(*rec);
    if (!signee) return false;
    if (*signee != *expectedHIT) {
        JLOG_WARNING("wrong Peer HIT in JCert-Datum : %s vs %s'", to_string(*signee), to_string(*expectedHIT));
        return false;
    }
    // The TTL is scaled to microseconds in 64 bits: one day, 86400 s, becomes 86400000000, too
    // large for 32 bits. The end is not compared with the clock here, so callers must do that
    // themselves.
    expiryUs = rec->getCreationTime() + static_cast<std::uint64_t>(rec->getTTL()) * 1000000ull;
    return true;
}

bool JctUtils::parseHitCERTStr(const std::string& bytes, const JipHIT::ConstPtr& ownHIT, JipHostID::ConstPtr& signer,
                               JtvVal_DHT_DATUM::Ptr& datum, std::uint64_t& expiryUs) {
    // Parsing goes into locals, so the caller's signer, datum and expiryUs stay untouched on any
    // failure.
    JtvVal_DHT_DATUM::Ptr qDatum;
    JtvVal_HOST_ID::Ptr qHostId;
    if (JdcUtils::readDatumFromStr(bytes, qDatum, qHostId) < 0 || !qDatum || !qHostId) {
        JLOG_RETURN_ERROR("error parsing HIT-CERt string\n");
        return false;
    }
    const JipHostID::ConstPtr qSigner = qHostId->refParse();
    if (!qSigner) {
        JLOG_RETURN_ERROR("bad HIT-CERT Signer: parsed error");
        return false;
    }
    std::uint64_t end = 0;
    if (!checkJCertDtm(qDatum, ownHIT, qSigner, end)) return false;
    signer = qSigner;
    datum = qDatum;
    expiryUs = end;
    return true;
}

JtvVal_DHT_DATUM::Ptr JctUtils::createJCertDtm(const JipMyHostID& signer, const JipHIT& signee,
                                               std::uint32_t ttlSeconds, std::int64_t ctimeUs, std::int32_t nonce) {
    // Refuses the same TTL and nonce values that checkJCertDtm rejects.
    if (ttlSeconds == 0 || nonce < 0) return {};
    return JtvVal_DHT_DATUM::create(signer, JipHostID::getJCertDtmKeyStr(signee), std::string(), std::string(), nonce,
                                    ttlSeconds, ctimeUs);
}

}  // namespace jelvan
