/*
 * Ties each parameter number to the C++ class that handles its value. The pairing is made at
 * compile time by the static type objects, whose template arguments are the number and the value
 * class, and at run time by a map from number to type object. Code that knows which parameter it
 * wants names a static member directly. Code holding a number just read from a packet goes through
 * createValue, or asks find() on the single instance for the type object. Nothing changes the map
 * through the public interface, so lookups need no lock once it is built.
 */
#pragma once
// The registry of parameter numbers: one static type object per number and a
// process-wide map from the number read off the wire to its type object.
// Built before any thread starts and only read afterwards.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "JtvType.h"

namespace jelvan {

// Forward declarations are enough, because naming a class as a template argument or declaring a
// static member does not need the complete type. This keeps the value headers, some of which pull
// in identity classes, out of everything that includes the registry.
class JtvVal_ESP_INFO;
class JtvVal_R1_COUNTER;
class JtvVal_PUZZLE;
class JtvVal_SOLUTION;
class JtvVal_SEQ;
class JtvVal_ACK;
class JtvVal_DIFFIE_HELLMAN;
class JtvVal_HIP_TRANSFORM;
class JtvVal_ENCRYPTED;
class JtvVal_HOST_ID;
class JtvVal_NotSupported;
class JtvVal_ECHO_REQUEST;
class JtvVal_ECHO_RESPONSE;
class JtvVal_ESP_TRANSFORM;
class JtvVal_EPOCH_TIME;
class JtvVal_MY_SRCADDRS;
class JtvVal_DHT_JOIN;
class JtvVal_PEERS;
class JtvVal_MY_DCPROXY;
class JtvVal_HMAC;
class JtvVal_HMAC_2;
class JtvVal_HIP_SIGNATURE_2;
class JtvVal_HIP_SIGNATURE;
class JtvVal_FIRSTHOP_SRCADDR;
class JtvVal_LASTHOP_DSTADDR;
class JtvVal_RELAYED;
class JtvVal_PING_REQUEST;
class JtvVal_PING_RESPONSE;
class JtvVal_ORIG_HDR;
class JtvVal_ORIG_RELAYED;
class JtvVal_FRAGGED_PKT;
class JtvVal_DHT_DATUM;
class JtvVal_DHT_DATUM_ACK;
class JtvVal_DHT_GET_REQUEST;
class JtvVal_DHT_GET_RESPONSE;
class JtvVal_DHT_GET_MANIFEST;
class JtvVal_DHT_GET_REXMIT;
class JtvVal_MKTREE_OPS;
class JtvVal_MKLEAF_TALLY;
class JtvVal_MKLEAF_TALLY_ACK;
class JtvVal_REPLY_ROUTE;
class JtvVal_RECORD_ROUTE;
class JtvVal_Unknown;

class JtvTypes {
public:
    // Not copyable, so a second map cannot come about by accident, for example by writing auto
    // instead of const auto& for the result of instance().
    JtvTypes(const JtvTypes&) = delete;
    JtvTypes& operator=(const JtvTypes&) = delete;
    virtual ~JtvTypes();

    // These are declarations only; each member needs exactly one definition in a source file. A
    // new parameter needs its number in JtvTypeBase, a value class, a member here and an entry in
    // the map, otherwise a lookup by number cannot find it.
    static const JtvType<JtvTypeBase::n_ESP_INFO, JtvVal_ESP_INFO> ESP_INFO;
    static const JtvType<JtvTypeBase::n_R1_COUNTER, JtvVal_R1_COUNTER> R1_COUNTER;
    static const JtvType<JtvTypeBase::n_PUZZLE, JtvVal_PUZZLE> PUZZLE;
    static const JtvType<JtvTypeBase::n_SOLUTION, JtvVal_SOLUTION> SOLUTION;
    static const JtvType<JtvTypeBase::n_SEQ, JtvVal_SEQ> SEQ;
    static const JtvType<JtvTypeBase::n_ACK, JtvVal_ACK> ACK;
    static const JtvType<JtvTypeBase::n_DIFFIE_HELLMAN, JtvVal_DIFFIE_HELLMAN> DIFFIE_HELLMAN;
    static const JtvType<JtvTypeBase::n_HIP_TRANSFORM, JtvVal_HIP_TRANSFORM> HIP_TRANSFORM;
    static const JtvType<JtvTypeBase::n_ENCRYPTED, JtvVal_ENCRYPTED> ENCRYPTED;
    static const JtvType<JtvTypeBase::n_HOST_ID, JtvVal_HOST_ID> HOST_ID;
    // CERT and NOTIFY share one value class, so the class of a value does not tell which of the
    // two numbers it came with.
    static const JtvType<JtvTypeBase::n_CERT, JtvVal_NotSupported> CERT;
    static const JtvType<JtvTypeBase::n_NOTIFY, JtvVal_NotSupported> NOTIFY;
    static const JtvType<JtvTypeBase::n_ECHO_REQUEST, JtvVal_ECHO_REQUEST> ECHO_REQUEST;
    static const JtvType<JtvTypeBase::n_ECHO_RESPONSE, JtvVal_ECHO_RESPONSE> ECHO_RESPONSE;
    static const JtvType<JtvTypeBase::n_ESP_TRANSFORM, JtvVal_ESP_TRANSFORM> ESP_TRANSFORM;
    static const JtvType<JtvTypeBase::n_EPOCH_TIME, JtvVal_EPOCH_TIME> EPOCH_TIME;
    static const JtvType<JtvTypeBase::n_MY_SRCADDRS, JtvVal_MY_SRCADDRS> MY_SRCADDRS;
    static const JtvType<JtvTypeBase::n_DHT_JOIN, JtvVal_DHT_JOIN> DHT_JOIN;
    static const JtvType<JtvTypeBase::n_PEERS, JtvVal_PEERS> PEERS;
    static const JtvType<JtvTypeBase::n_MY_DCPROXY, JtvVal_MY_DCPROXY> MY_DCPROXY;
    static const JtvType<JtvTypeBase::n_HMAC, JtvVal_HMAC> HMAC;
    static const JtvType<JtvTypeBase::n_HMAC_2, JtvVal_HMAC_2> HMAC_2;
    static const JtvType<JtvTypeBase::n_HIP_SIGNATURE_2, JtvVal_HIP_SIGNATURE_2> HIP_SIGNATURE_2;
    static const JtvType<JtvTypeBase::n_HIP_SIGNATURE, JtvVal_HIP_SIGNATURE> HIP_SIGNATURE;
    // The _2 echo types have numbers of their own but reuse the value classes of ECHO_RESPONSE and
    // ECHO_REQUEST. Code that must tell the variants apart has to compare the type number, not the
    // class.
    static const JtvType<JtvTypeBase::n_ECHO_RESPONSE_2, JtvVal_ECHO_RESPONSE> ECHO_RESPONSE_2;
    static const JtvType<JtvTypeBase::n_ECHO_REQUEST_2, JtvVal_ECHO_REQUEST> ECHO_REQUEST_2;
    static const JtvType<JtvTypeBase::n_FIRSTHOP_SRCADDR, JtvVal_FIRSTHOP_SRCADDR> FIRSTHOP_SRCADDR;
    static const JtvType<JtvTypeBase::n_LASTHOP_DSTADDR, JtvVal_LASTHOP_DSTADDR> LASTHOP_DSTADDR;
    static const JtvType<JtvTypeBase::n_RELAYED, JtvVal_RELAYED> RELAYED;
    static const JtvType<JtvTypeBase::n_PING_REQUEST, JtvVal_PING_REQUEST> PING_REQUEST;
    static const JtvType<JtvTypeBase::n_PING_RESPONSE, JtvVal_PING_RESPONSE> PING_RESPONSE;
    static const JtvType<JtvTypeBase::n_ORIG_HDR, JtvVal_ORIG_HDR> ORIG_HDR;
    static const JtvType<JtvTypeBase::n_ORIG_RELAYED, JtvVal_ORIG_RELAYED> ORIG_RELAYED;
    static const JtvType<JtvTypeBase::n_FRAGGED_PKT, JtvVal_FRAGGED_PKT> FRAGGED_PKT;
    static const JtvType<JtvTypeBase::n_DHT_DATUM, JtvVal_DHT_DATUM> DHT_DATUM;
    static const JtvType<JtvTypeBase::n_DHT_DATUM_ACK, JtvVal_DHT_DATUM_ACK> DHT_DATUM_ACK;
    static const JtvType<JtvTypeBase::n_DHT_GET_REQUEST, JtvVal_DHT_GET_REQUEST> DHT_GET_REQUEST;
    static const JtvType<JtvTypeBase::n_DHT_GET_RESPONSE, JtvVal_DHT_GET_RESPONSE> DHT_GET_RESPONSE;
    static const JtvType<JtvTypeBase::n_DHT_GET_MANIFEST, JtvVal_DHT_GET_MANIFEST> DHT_GET_MANIFEST;
    static const JtvType<JtvTypeBase::n_DHT_GET_REXMIT, JtvVal_DHT_GET_REXMIT> DHT_GET_REXMIT;
    static const JtvType<JtvTypeBase::n_MKTREE_OPS, JtvVal_MKTREE_OPS> MKTREE_OPS;
    static const JtvType<JtvTypeBase::n_MKLEAF_TALLY, JtvVal_MKLEAF_TALLY> MKLEAF_TALLY;
    static const JtvType<JtvTypeBase::n_MKLEAF_TALLY_ACK, JtvVal_MKLEAF_TALLY_ACK> MKLEAF_TALLY_ACK;
    static const JtvType<JtvTypeBase::n_REPLY_ROUTE, JtvVal_REPLY_ROUTE> REPLY_ROUTE;
    static const JtvType<JtvTypeBase::n_RECORD_ROUTE, JtvVal_RECORD_ROUTE> RECORD_ROUTE;
    // A lookup with find() does not fall back to this object: an unregistered number gives null
    // there, while createValue answers it with an unknown value.
    static const JtvType<JtvTypeBase::n_UNKNOWN, JtvVal_Unknown> UNKNOWN;

    // The reference is const, which leaves callers find() and size() but no way to alter the map.
    static const JtvTypes& instance();

    // The value over size received bytes at bytes (not owned): of the
    // registered class, an unknown value for an unregistered number, or empty
    // when the class refuses the bytes.
    static std::shared_ptr<JtvValueBase> createValue(JtvTypeBase::TypeID type, std::uint8_t* bytes,
                                                     std::size_t size);

    // The registered type object of a number, or null.
    const JtvTypeBase* find(std::uint16_t type) const;
    // Counts distinct numbers, not type objects: a map holds one entry per key, so two objects
    // registered under the same number would count once.
    std::size_t size() const { return mMap.size(); }

private:
    // Private, so that only the class's own members can create an instance.
    JtvTypes();
    // The pointers are not owned and must not be deleted. Type objects that are static members
    // live until the program ends, so entries pointing to them stay valid as long as any caller
    // can use them.
    std::map<JtvTypeBase::TypeID, const JtvTypeBase*> mMap;
};

}  // namespace jelvan
