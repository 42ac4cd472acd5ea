#pragma once
// The base of the parameter type objects: one static object per parameter
// number binds the number to its value class (JtvType) and makes values from
// received bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace jelvan {

class JtvValueBase;

class JtvTypeBase {
public:
    enum TypeID : std::uint16_t {
        n_ESP_INFO = 65,
        n_R1_COUNTER = 128,
        n_PUZZLE = 257,
        n_SOLUTION = 321,
        n_SEQ = 385,
        n_ACK = 449,
        n_DIFFIE_HELLMAN = 513,
        n_HIP_TRANSFORM = 577,
        n_ENCRYPTED = 641,
        n_HOST_ID = 705,
        n_CERT = 768,
        n_NOTIFY = 832,
        n_ECHO_REQUEST = 897,
        n_ECHO_RESPONSE = 961,
        n_ESP_TRANSFORM = 4095,
        n_EPOCH_TIME = 34500,
        n_MY_SRCADDRS = 34501,
        n_DHT_JOIN = 34502,
        n_PEERS = 34503,
        n_MY_DCPROXY = 34504,
        n_HMAC = 61505,
        n_HMAC_2 = 61569,
        n_HIP_SIGNATURE_2 = 61633,
        n_HIP_SIGNATURE = 61697,
        n_ECHO_RESPONSE_2 = 63425,
        n_ECHO_REQUEST_2 = 63661,
        n_FIRSTHOP_SRCADDR = 64500,
        n_LASTHOP_DSTADDR = 64501,
        n_RELAYED = 64502,
        n_PING_REQUEST = 64504,
        n_PING_RESPONSE = 64505,
        n_ORIG_HDR = 64506,
        n_ORIG_RELAYED = 64507,
        n_FRAGGED_PKT = 64508,
        n_DHT_DATUM = 64510,
        n_DHT_DATUM_ACK = 64511,
        n_DHT_GET_REQUEST = 64512,
        n_DHT_GET_RESPONSE = 64513,
        n_DHT_GET_MANIFEST = 64514,
        n_DHT_GET_REXMIT = 64515,
        n_MKTREE_OPS = 64516,
        n_MKLEAF_TALLY = 64517,
        n_MKLEAF_TALLY_ACK = 64518,
        n_REPLY_ROUTE = 64590,
        n_RECORD_ROUTE = 64599,
        n_UNKNOWN = 65535,
    };

    explicit JtvTypeBase(const char* name) : mName(name) {}
    JtvTypeBase(const JtvTypeBase&) = delete;
    JtvTypeBase& operator=(const JtvTypeBase&) = delete;
    virtual ~JtvTypeBase();

    // A value over size received bytes (not owned), or empty when the value
    // class refuses them.
    virtual std::shared_ptr<JtvValueBase> newValueObj(std::uint8_t* bytes, std::size_t size) const = 0;
    virtual TypeID getTypeId() const = 0;

    // Equal when the numbers are; an error line when exactly one of "same
    // object" and "same number" holds.
    bool operator==(const JtvTypeBase& rhs) const;
    bool operator!=(const JtvTypeBase& rhs) const { return !(*this == rhs); }

    const std::string& name() const { return mName; }

private:
    std::string mName;
};

}  // namespace jelvan
