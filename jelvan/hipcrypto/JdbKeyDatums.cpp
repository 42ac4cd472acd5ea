/*
 * Builds the two datums through which an identity publishes its keys. Each method exports the key
 * as text, derives the datum key from the domain identifier or the HIT, and lets the same identity
 * put and sign the result.
 */
#include "JdbKeyDatums.h"

#include "JprLog.h"

namespace jelvan {

JtvVal_DHT_DATUM::Ptr JdbKeyDatums::createPrivKeyDatum(const JipMyHostID& me, const std::string& passphrase,
                                                       std::int64_t ctimeUs, bool emptyValue) {
    const auto key = JipHostID::getKeyStrQ_4PrivKeyDtm(me.domainIdStr());
    std::string value;
    // With emptyValue the export is skipped, so the passphrase goes unused and a failing export
    // cannot stop the datum.
    if (!emptyValue) {
        const auto text = me.getPrivKeyStrPtr(passphrase);
        if (!text) {
            JLOG_WARNING("unable to create one-line Base64 encoded string for private key : domainID=%s, HIT=%s.\n",
                         me.domainIdStr(), to_string(*me.refHITPtr()));
            return {};
        }
        value = *text;
    }
    return JtvVal_DHT_DATUM::create(me, *key, value, std::string(), 0, 0, ctimeUs);
}

JtvVal_DHT_DATUM::Ptr JdbKeyDatums::createPubKeyDatum(const JipMyHostID& me, std::int64_t ctimeUs) {
    const auto text = me.getPubKeyStrPtr();
    if (!text) {
        JLOG_WARNING("unable to create one-line Base64 string for public key :  domainID=%s, HIT=%s.\n",
                     me.domainIdStr(), to_string(*me.refHITPtr()));
        return {};
    }
    const auto key = JipHostID::getKeyStrQ_4PubKeyDtm(*me.refHITPtr());
    // The two zeros are nonce and TTL.
    return JtvVal_DHT_DATUM::create(me, *key, *text, me.domainIdStr(), 0, 0, ctimeUs);
}

}  // namespace jelvan
