#pragma once
// Host certificates: a DHT datum put and signed by the network identity under
// the key "JCT-" + the certified HIT (32 upper-case hex digits), with a TTL.
#include <cstdint>

#include "JdbDatum.h"
#include "JipHIT.h"
#include "JipHostID.h"
#include "JtvVal_DHT_DATUM.h"

namespace jelvan {

class JctUtils {
public:
    // True when the datum is a valid certificate (checks passed, TTL non-zero,
    // nonce non-negative) of expectedHIT signed by signer; expiryUs is then
    // creation time + TTL seconds, in microseconds since the network epoch.
    static bool checkJCertDtm(const JtvVal_DHT_DATUM::ConstPtr& datum, const JipHIT::ConstPtr& expectedHIT,
                              const JipHostID::ConstPtr& signer, std::uint64_t& expiryUs);
    // The HIT the certificate's key names, or empty (logged): a key without
    // the prefix, of another length, or whose 32 characters are not all hex
    // digits is refused without throwing.
    static JipHIT::ConstPtr getSigneeHIT_8JCertDtm(const JdbDatum& datum);
};

}  // namespace jelvan
