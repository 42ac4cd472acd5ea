/*
 * Defines the type objects that bind each parameter number to its value class, and the registry
 * that turns a number from a received packet into a value. The constructor fills a map from number
 * to type object; find looks a number up there, and createValue hands the bytes to the object
 * found or falls back to JtvVal_Unknown. The type objects and the registry are built during static
 * initialisation, in the order they stand here, so the objects must come before the registry
 * reference near the end. After that the code here only reads the map.
 */
#include "JtvTypes.h"

#include "JtvVal_ACK.h"
#include "JtvVal_DHT_DATUM.h"
#include "JtvVal_DHT_DATUM_ACK.h"
#include "JtvVal_DHT_GET_MANIFEST.h"
#include "JtvVal_DHT_GET_REQUEST.h"
#include "JtvVal_DHT_GET_RESPONSE.h"
#include "JtvVal_DHT_GET_REXMIT.h"
#include "JtvVal_DHT_JOIN.h"
#include "JtvVal_DIFFIE_HELLMAN.h"
#include "JtvVal_ECHO_REQUEST.h"
#include "JtvVal_ECHO_RESPONSE.h"
#include "JtvVal_ENCRYPTED.h"
#include "JtvVal_EPOCH_TIME.h"
#include "JtvVal_ESP_INFO.h"
#include "JtvVal_ESP_TRANSFORM.h"
#include "JtvVal_FIRSTHOP_SRCADDR.h"
#include "JtvVal_FRAGGED_PKT.h"
#include "JtvVal_HIP_SIGNATURE.h"
#include "JtvVal_HIP_SIGNATURE_2.h"
#include "JtvVal_HIP_TRANSFORM.h"
#include "JtvVal_HMAC.h"
#include "JtvVal_HMAC_2.h"
#include "JtvVal_HOST_ID.h"
#include "JtvVal_LASTHOP_DSTADDR.h"
#include "JtvVal_MKLEAF_TALLY.h"
#include "JtvVal_MKLEAF_TALLY_ACK.h"
#include "JtvVal_MKTREE_OPS.h"
#include "JtvVal_MY_DCPROXY.h"
#include "JtvVal_MY_SRCADDRS.h"
#include "JtvVal_NotSupported.h"
#include "JtvVal_ORIG_HDR.h"
#include "JtvVal_ORIG_RELAYED.h"
#include "JtvVal_PEERS.h"
#include "JtvVal_PING_REQUEST.h"
#include "JtvVal_PING_RESPONSE.h"
#include "JtvVal_PUZZLE.h"
#include "JtvVal_R1_COUNTER.h"
#include "JtvVal_RECORD_ROUTE.h"
#include "JtvVal_RELAYED.h"
#include "JtvVal_REPLY_ROUTE.h"
#include "JtvVal_SEQ.h"
#include "JtvVal_SOLUTION.h"
#include "JtvVal_Unknown.h"
#include "JprLog.h"

namespace jelvan {

// The template arguments carry the binding: the number that getTypeId returns and the class that
// newValueObj builds. The string is only what name() returns; lookups here go by number. A new
// parameter needs its definition in this block and an entry in the constructor's list.
const JtvType<JtvTypeBase::n_ESP_INFO, JtvVal_ESP_INFO> JtvTypes::ESP_INFO("ESP_INFO");
const JtvType<JtvTypeBase::n_R1_COUNTER, JtvVal_R1_COUNTER> JtvTypes::R1_COUNTER("R1_COUNTER");
const JtvType<JtvTypeBase::n_PUZZLE, JtvVal_PUZZLE> JtvTypes::PUZZLE("PUZZLE");
const JtvType<JtvTypeBase::n_SOLUTION, JtvVal_SOLUTION> JtvTypes::SOLUTION("SOLUTION");
const JtvType<JtvTypeBase::n_SEQ, JtvVal_SEQ> JtvTypes::SEQ("SEQ");
const JtvType<JtvTypeBase::n_ACK, JtvVal_ACK> JtvTypes::ACK("ACK");
const JtvType<JtvTypeBase::n_DIFFIE_HELLMAN, JtvVal_DIFFIE_HELLMAN> JtvTypes::DIFFIE_HELLMAN("DIFFIE_HELLMAN");
const JtvType<JtvTypeBase::n_HIP_TRANSFORM, JtvVal_HIP_TRANSFORM> JtvTypes::HIP_TRANSFORM("HIP_TRANSFORM");
const JtvType<JtvTypeBase::n_ENCRYPTED, JtvVal_ENCRYPTED> JtvTypes::ENCRYPTED("ENCRYPTED");
const JtvType<JtvTypeBase::n_HOST_ID, JtvVal_HOST_ID> JtvTypes::HOST_ID("HOST_ID");
// CERT and NOTIFY share one value class but keep their own numbers. Being registered, they go
// through newValueObj and its status check, not through the JtvVal_Unknown fallback.
const JtvType<JtvTypeBase::n_CERT, JtvVal_NotSupported> JtvTypes::CERT("CERT");
const JtvType<JtvTypeBase::n_NOTIFY, JtvVal_NotSupported> JtvTypes::NOTIFY("NOTIFY");
const JtvType<JtvTypeBase::n_ECHO_REQUEST, JtvVal_ECHO_REQUEST> JtvTypes::ECHO_REQUEST("ECHO_REQUEST");
const JtvType<JtvTypeBase::n_ECHO_RESPONSE, JtvVal_ECHO_RESPONSE> JtvTypes::ECHO_RESPONSE("ECHO_RESPONSE");
// 4095 is the one number here within 2048..4095, the range that JipPacket.h exempts from the
// ascending-order rule.
const JtvType<JtvTypeBase::n_ESP_TRANSFORM, JtvVal_ESP_TRANSFORM> JtvTypes::ESP_TRANSFORM("ESP_TRANSFORM");
const JtvType<JtvTypeBase::n_EPOCH_TIME, JtvVal_EPOCH_TIME> JtvTypes::EPOCH_TIME("EPOCH_TIME");
const JtvType<JtvTypeBase::n_MY_SRCADDRS, JtvVal_MY_SRCADDRS> JtvTypes::MY_SRCADDRS("MY_SRCADDRS");
const JtvType<JtvTypeBase::n_DHT_JOIN, JtvVal_DHT_JOIN> JtvTypes::DHT_JOIN("DHT_JOIN");
const JtvType<JtvTypeBase::n_PEERS, JtvVal_PEERS> JtvTypes::PEERS("PEERS");
const JtvType<JtvTypeBase::n_MY_DCPROXY, JtvVal_MY_DCPROXY> JtvTypes::MY_DCPROXY("MY_DCPROXY");
const JtvType<JtvTypeBase::n_HMAC, JtvVal_HMAC> JtvTypes::HMAC("HMAC");
const JtvType<JtvTypeBase::n_HMAC_2, JtvVal_HMAC_2> JtvTypes::HMAC_2("HMAC_2");
const JtvType<JtvTypeBase::n_HIP_SIGNATURE_2, JtvVal_HIP_SIGNATURE_2> JtvTypes::HIP_SIGNATURE_2("HIP_SIGNATURE_2");
const JtvType<JtvTypeBase::n_HIP_SIGNATURE, JtvVal_HIP_SIGNATURE> JtvTypes::HIP_SIGNATURE("HIP_SIGNATURE");
// The _2 forms reuse the value classes of ECHO_RESPONSE and ECHO_REQUEST. A cast to the class
// therefore can't tell 961 from 63425; the type number has to, as in JipPacket::getParam, which
// finds by number before it casts.
const JtvType<JtvTypeBase::n_ECHO_RESPONSE_2, JtvVal_ECHO_RESPONSE> JtvTypes::ECHO_RESPONSE_2("ECHO_RESPONSE_2");
const JtvType<JtvTypeBase::n_ECHO_REQUEST_2, JtvVal_ECHO_REQUEST> JtvTypes::ECHO_REQUEST_2("ECHO_REQUEST_2");
const JtvType<JtvTypeBase::n_FIRSTHOP_SRCADDR, JtvVal_FIRSTHOP_SRCADDR> JtvTypes::FIRSTHOP_SRCADDR("FIRSTHOP_SRCADDR");
const JtvType<JtvTypeBase::n_LASTHOP_DSTADDR, JtvVal_LASTHOP_DSTADDR> JtvTypes::LASTHOP_DSTADDR("LASTHOP_DSTADDR");
const JtvType<JtvTypeBase::n_RELAYED, JtvVal_RELAYED> JtvTypes::RELAYED("RELAYED");
const JtvType<JtvTypeBase::n_PING_REQUEST, JtvVal_PING_REQUEST> JtvTypes::PING_REQUEST("PING_REQUEST");
const JtvType<JtvTypeBase::n_PING_RESPONSE, JtvVal_PING_RESPONSE> JtvTypes::PING_RESPONSE("PING_RESPONSE");
const JtvType<JtvTypeBase::n_ORIG_HDR, JtvVal_ORIG_HDR> JtvTypes::ORIG_HDR("ORIG_HDR");
const JtvType<JtvTypeBase::n_ORIG_RELAYED, JtvVal_ORIG_RELAYED> JtvTypes::ORIG_RELAYED("ORIG_RELAYED");
const JtvType<JtvTypeBase::n_FRAGGED_PKT, JtvVal_FRAGGED_PKT> JtvTypes::FRAGGED_PKT("FRAGGED_PKT");
const JtvType<JtvTypeBase::n_DHT_DATUM, JtvVal_DHT_DATUM> JtvTypes::DHT_DATUM("DHT_DATUM");
const JtvType<JtvTypeBase::n_DHT_DATUM_ACK, JtvVal_DHT_DATUM_ACK> JtvTypes::DHT_DATUM_ACK("DHT_DATUM_ACK");
const JtvType<JtvTypeBase::n_DHT_GET_REQUEST, JtvVal_DHT_GET_REQUEST> JtvTypes::DHT_GET_REQUEST("DHT_GET_REQUEST");
const JtvType<JtvTypeBase::n_DHT_GET_RESPONSE, JtvVal_DHT_GET_RESPONSE> JtvTypes::DHT_GET_RESPONSE("DHT_GET_RESPONSE");
const JtvType<JtvTypeBase::n_DHT_GET_MANIFEST, JtvVal_DHT_GET_MANIFEST> JtvTypes::DHT_GET_MANIFEST("DHT_GET_MANIFEST");
const JtvType<JtvTypeBase::n_DHT_GET_REXMIT, JtvVal_DHT_GET_REXMIT> JtvTypes::DHT_GET_REXMIT("DHT_GET_REXMIT");
const JtvType<JtvTypeBase::n_MKTREE_OPS, JtvVal_MKTREE_OPS> JtvTypes::MKTREE_OPS("MKTREE_OPS");
const JtvType<JtvTypeBase::n_MKLEAF_TALLY, JtvVal_MKLEAF_TALLY> JtvTypes::MKLEAF_TALLY("MKLEAF_TALLY");
const JtvType<JtvTypeBase::n_MKLEAF_TALLY_ACK, JtvVal_MKLEAF_TALLY_ACK> JtvTypes::MKLEAF_TALLY_ACK("MKLEAF_TALLY_ACK");
const JtvType<JtvTypeBase::n_REPLY_ROUTE, JtvVal_REPLY_ROUTE> JtvTypes::REPLY_ROUTE("REPLY_ROUTE");
const JtvType<JtvTypeBase::n_RECORD_ROUTE, JtvVal_RECORD_ROUTE> JtvTypes::RECORD_ROUTE("RECORD_ROUTE");
// The type object handed to values whose number has no entry in the map. It stays out of the map
// itself.
const JtvType<JtvTypeBase::n_UNKNOWN, JtvVal_Unknown> JtvTypes::UNKNOWN("UNKNOWN");

// Must not call instance(): it runs while that function's static is being initialised, and
// re-entering that is undefined behaviour. This is why UNKNOWN is used directly.
JtvTypes::JtvTypes() {
    // Kept by hand alongside the definitions above. A type left out here still compiles, but find
    // returns null for its number and createValue then makes a JtvVal_Unknown of its parameters.
    const JtvTypeBase* const all[] = {
        &ESP_INFO,
        &R1_COUNTER,
        &PUZZLE,
        &SOLUTION,
        &SEQ,
        &ACK,
        &DIFFIE_HELLMAN,
        &HIP_TRANSFORM,
        &ENCRYPTED,
        &HOST_ID,
        &CERT,
        &NOTIFY,
        &ECHO_REQUEST,
        &ECHO_RESPONSE,
        &ESP_TRANSFORM,
        &EPOCH_TIME,
        &MY_SRCADDRS,
        &DHT_JOIN,
        &PEERS,
        &MY_DCPROXY,
        &HMAC,
        &HMAC_2,
        &HIP_SIGNATURE_2,
        &HIP_SIGNATURE,
        &ECHO_RESPONSE_2,
        &ECHO_REQUEST_2,
        &FIRSTHOP_SRCADDR,
        &LASTHOP_DSTADDR,
        &RELAYED,
        &PING_REQUEST,
        &PING_RESPONSE,
        &ORIG_HDR,
        &ORIG_RELAYED,
        &FRAGGED_PKT,
        &DHT_DATUM,
        &DHT_DATUM_ACK,
        &DHT_GET_REQUEST,
        &DHT_GET_RESPONSE,
        &DHT_GET_MANIFEST,
        &DHT_GET_REXMIT,
        &MKTREE_OPS,
        &MKLEAF_TALLY,
        &MKLEAF_TALLY_ACK,
        &REPLY_ROUTE,
        &RECORD_ROUTE,
        &UNKNOWN,
    };
    for (const JtvTypeBase* t : all) {
        // Leaving UNKNOWN out makes a received 65535 take the same path as any unregistered
        // number. The comparison goes by number, so another type defined with 65535 would be
        // skipped too, with an error line.
        if (*t == UNKNOWN) continue;
        // The map holds plain pointers to the static type objects and owns none of them. A lookup
        // yields one object per number, so the numbers listed must be distinct.
        mMap.emplace(t->getTypeId(), t);
    }
}

// Not run for the registry that instance() makes, since that one is never deleted.
JtvTypes::~JtvTypes() = default;

// The reference stays valid until the process ends, static destruction included, because the
// registry is on the heap and is not freed. Initialisation of a function-local static happens once
// even if threads race to it.
const JtvTypes& JtvTypes::instance() {
    // Built on first use; the program's start-up touches it before threads run.
    static const JtvTypes* const registry = new JtvTypes();
    return *registry;
}

namespace {
// Builds the registry while the program starts, before main.
const JtvTypes& sRegistryAtStartUp = JtvTypes::instance();
}  // namespace

// Null means the number is not registered: 65 gives &ESP_INFO, while 66 and 65535 give null. The
// cast is well defined for any 16-bit number because TypeID has uint16_t as its fixed underlying
// type. The caller does not own the result.
const JtvTypeBase* JtvTypes::find(std::uint16_t type) const {
    const auto it = mMap.find(static_cast<JtvTypeBase::TypeID>(type));
    return it == mMap.end() ? nullptr : it->second;
}

// An empty result means that a registered type's class refused the bytes; an unregistered number
// gives a JtvVal_Unknown instead, so callers can tell the two apart. The value does not own the
// bytes, so the buffer must outlive it.
std::shared_ptr<JtvValueBase> JtvTypes::createValue(JtvTypeBase::TypeID type, std::uint8_t* bytes,
                                                    std::size_t size) {
    const JtvTypeBase* t = instance().find(type);
    // Built directly, without newValueObj, so the bufStatus check is not applied and the pointer
    // is never empty. Number 66, for example, ends here.
    if (t == nullptr) return std::make_shared<JtvVal_Unknown>(UNKNOWN, bytes, size);
    // Empty when the new value's bufStatus is 7 or lower.
    return t->newValueObj(bytes, size);
}

}  // namespace jelvan
