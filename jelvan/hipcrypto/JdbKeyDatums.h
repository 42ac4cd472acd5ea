#pragma once
// The two key datums that publish an own identity in the DHT, both put by
// the identity itself with nonce 0 and TTL 0 (they never expire):
//   private-key datum: key "privkey." + domain identifier, value the private
//     key exported under a passphrase (the account's password for a user),
//     empty annex; a log-in restores the identity from it by name;
//   public-key datum: key "pubkey_" + the HIT's 32 hex digits, value the
//     public key text, annex the domain identifier; peers rebuild the
//     identity from it by HIT.
#include <cstdint>
#include <string>

#include "JipMyHostID.h"
#include "JtvVal_DHT_DATUM.h"

namespace jelvan {

class JdbKeyDatums {
public:
    // Empty when the key cannot be exported or the datum cannot be signed.
    // emptyValue puts a private-key datum without the key in it.
    static JtvVal_DHT_DATUM::Ptr createPrivKeyDatum(const JipMyHostID& me, const std::string& passphrase,
                                                    std::int64_t ctimeUs, bool emptyValue = false);
    static JtvVal_DHT_DATUM::Ptr createPubKeyDatum(const JipMyHostID& me, std::int64_t ctimeUs);
};

}  // namespace jelvan
