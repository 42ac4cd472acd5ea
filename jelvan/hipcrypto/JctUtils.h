#pragma once
// Host certificates: a DHT datum put and signed by the network identity under
// the key "JCT-" + the certified HIT (32 upper-case hex digits), with a TTL.
#include <cstdint>
#include <string>

#include "JdbDatum.h"
#include "JipHIT.h"
#include "JipHostID.h"
#include "JipMyHostID.h"
#include "JtvVal_DHT_DATUM.h"

namespace jelvan {

class JctUtils {
public:
    // True when the datum is a valid certificate (checks passed, TTL non-zero,
    // nonce non-negative) of expectedHIT signed by signer; expiryUs is then
    // creation time + TTL seconds, in microseconds since the network epoch.
    static bool checkJCertDtm(const JtvVal_DHT_DATUM::ConstPtr& datum, const JipHIT::ConstPtr& expectedHIT,
                              const JipHostID::ConstPtr& signer, std::uint64_t& expiryUs);
    // A certificate string ("HIT-CERT": the DHT_DATUM parameter directly
    // followed by the signer's HOST_ID parameter) checked for ownHIT: the
    // signer's identity, the datum and its end; false (logged) when the
    // bytes do not split, the HOST_ID holds no identity or the datum is no
    // valid certificate of ownHIT by that signer.
    static bool parseHitCERTStr(const std::string& bytes, const JipHIT::ConstPtr& ownHIT,
                                JipHostID::ConstPtr& signer, JtvVal_DHT_DATUM::Ptr& datum, std::uint64_t& expiryUs);
    // The HIT the certificate's key names, or empty (logged): a key without
    // the prefix, of another length, or whose 32 characters are not all hex
    // digits is refused without throwing.
    static JipHIT::ConstPtr getSigneeHIT_8JCertDtm(const JdbDatum& datum);
    // The certificate datum of signee, put and signed by the network
    // identity signer: key "JCT-" + signee's HIT, empty value and annex, the
    // given nonce (later certificates carry larger ones), TTL ttlSeconds (not
    // 0: a certificate always ends). Empty when it cannot be signed.
    static JtvVal_DHT_DATUM::Ptr createJCertDtm(const JipMyHostID& signer, const JipHIT& signee,
                                                std::uint32_t ttlSeconds, std::int64_t ctimeUs, std::int32_t nonce);
};

}  // namespace jelvan
