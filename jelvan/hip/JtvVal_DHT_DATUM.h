#pragma once
// DHT_DATUM: one signed datum of the DHT. Layout (offsets from the TLV start,
// big-endian): 4 algorithm, 5 reserved, 6 key length, 8 value length, 10 annex
// length, 12 creation time (int64 us), 20 TTL (int32 s, 0 = never expires),
// 24 putter HIT, 40 nonce (int32, negative = removal), 44 value, key, annex,
// signature. The TLV length counts bytes 4 to the end of the signature.
//
// Every datum made from outside bytes (a packet, a stored string) is checked
// as a whole first (limits 512/1500/433, 1..512 signature bytes, the parts
// adding up to the length); a bad one is refused, so the accessors only ever
// see consistent lengths.
#include <cstdint>
#include <memory>
#include <string>

#include "JipHIT.h"
#include "JipHostID.h"
#include "JtvValueBase.h"

namespace jelvan {

class JipMyHostID;

class JtvVal_DHT_DATUM : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_DHT_DATUM>;
    using ConstPtr = std::shared_ptr<const JtvVal_DHT_DATUM>;
    using StrPtr = std::shared_ptr<std::string>;

    static constexpr std::size_t kFixedBytes = 44;  // header and fixed fields before the value
    static constexpr std::size_t kTimeOffset = 12;
    static constexpr std::size_t kTtlOffset = 20;
    static constexpr std::size_t kPutterOffset = 24;
    static constexpr std::size_t kNonceOffset = 40;

    JtvVal_DHT_DATUM(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    JtvVal_DHT_DATUM(const JtvTypeBase& type, const BytesPtr& bytes);
    // Outbound: a zeroed own buffer of size bytes, filled by the factories.
    explicit JtvVal_DHT_DATUM(std::size_t size);

    // Builds and signs a datum with the own identity; empty when a size is
    // over its limit or the digest or signature fails.
    static Ptr create(const JipMyHostID& me, const std::string& key, const std::string& value,
                      const std::string& annex, std::int32_t nonce, std::uint32_t ttl, std::int64_t ctimeUs);
    // Assembles a datum from its parts without signing; empty when a size is
    // not allowed (the signature must hold 1..512 bytes).
    static Ptr create(std::int64_t ctimeUs, std::uint32_t ttl, std::int32_t nonce, const JipHIT& putter,
                      const std::string& key, const std::string& value, const std::string& annex,
                      SigAlgorithmType alg, const std::string& sig);
    // A copy of a stored or received parameter's bytes; empty unless well formed.
    static Ptr create(const std::string& wholeTlv);
    // An outbound copy in an own buffer, outliving the packet it came in.
    static Ptr create4IN2OUT(const JtvVal_DHT_DATUM& datum);

    static const Ptr& srefNullPtr();
    static const ConstPtr& srefNullPtr2Const();

    // Whether size bytes hold one whole, consistent DHT_DATUM parameter.
    static bool isWellFormed(const std::uint8_t* bytes, std::size_t size);

    // Whether the bytes held are (still) one whole, consistent datum.
    bool isIntact() const;

    // The lengths; a field over its limit is logged and reads -1 (it cannot
    // pass the checks above, so only bytes changed under the value get
    // there). The parts, digests and checks below then read empty or false.
    int getKeyLen() const;
    int getValueLen() const;
    int getAnnexLen() const;
    // length - 40 - key - value - annex; above 512 logged, still returned;
    // -1 when a length is over its limit.
    int getSigLen() const;
    // Null when a length is over its limit.
    const std::uint8_t* getSigUChar() const;

    std::uint8_t getAlgorithmByte() const { return mBuf[4]; }
    std::int64_t getCreationTime() const;
    std::int32_t getTTL() const;
    std::int32_t getNonce() const;
    const std::uint8_t* getPutterHITBytes() const { return mBuf + kPutterOffset; }
    std::string getKey() const;
    std::string getValue() const;
    std::string getAnnex() const;
    std::string getSignature() const;

    // SHA-1 digests (20 raw bytes; empty when hashing fails): the birthmark
    // (offset 12 to the signature), the fingerprint (from offset 20 when the
    // TTL is 0) and the NVK digest (nonce, value, key).
    StrPtr getBirthmarkPtr() const;
    StrPtr getFingerprintPtr() const;
    StrPtr getNvkMdStrPtr() const;
    // The PNVK hash; 0xFFFFFFFF when it cannot be computed.
    std::uint32_t calcHash4PNVK() const;
    // X (the five digest words read big-endian, XORed) XOR H (the four HIT
    // words read little-endian, XORed): both byte orders are the format.
    static std::uint32_t hash4PNVK(const std::uint8_t* putterHit16, const std::string& nvkDigest);

    // Expired when creation + |TTL| s <= now; a TTL of 0 never expires.
    bool isExpired(std::int64_t nowUs) const;

    // False unless the putter HIT is the identity's and the signature over
    // the birthmark verifies with its key.
    bool isSIGValid(const JipHostID& hostId) const;

    const std::string& getName() const override;

private:
    std::uint16_t u16At(std::size_t off) const;
    // Where the signature starts; 0 when the lengths cannot be read or run
    // past the bytes held.
    std::size_t sigOffset() const;
};

}  // namespace jelvan
