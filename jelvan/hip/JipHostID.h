#pragma once
// A host identity: a public key (DSA or RSA), the domain identifier naming
// its owner, and the HIT derived from the key. Every identity is entered in
// a process-wide index by HIT and by domain identifier that holds weak
// references only; an identity leaves it when its last holder lets go.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "JipHIT.h"
#include "ObjWIndex.h"

namespace jelvan {

struct JipPKey;

// The algorithm byte of HOST_ID parameters and DHT records.
enum SigAlgorithmType : std::uint8_t {
    ALG_RESERVED = 0,  // no algorithm
    ALG_DSA = 3,
    ALG_RSA = 5,
    ALG_UNSUPPORTED = 15,  // any other wire value
};

struct JipHITPtrLess {
    bool operator()(const JipHIT::ConstPtr& a, const JipHIT::ConstPtr& b) const;
};

class JipHostID {
public:
    using ConstPtr = std::shared_ptr<const JipHostID>;
    using QList = std::list<ConstPtr>;
    using QListPtr = std::shared_ptr<QList>;
    using KeyPtr = std::shared_ptr<JipPKey>;
    using Index = ObjWIndex<const JipHostID, JipHIT::ConstPtr, std::string, JipHITPtrLess, std::less<std::string>>;

    enum DomainIDType : std::uint8_t { DIT_NONE = 0, DIT_FQDN = 1, DIT_NAI = 2 };
    enum HiQueryStatus : int { HIQ_OK = 0, HIQ_NOT_FOUND = 1, HIQ_TIMEOUT = 2, HIQ_DUPLICATED = 3 };

    // Exactly one key; otherwise the HIT derivation is a broken invariant.
    JipHostID(std::uint32_t keyLength, const KeyPtr& dsa, const KeyPtr& rsa, const std::string& domainId);
    JipHostID(const JipHostID&) = delete;
    JipHostID& operator=(const JipHostID&) = delete;
    virtual ~JipHostID();

    // The indexed identity of that key (an already indexed one with the same
    // HIT wins), or empty unless exactly one key is given.
    static ConstPtr create(std::uint32_t keyLength, const KeyPtr& dsa, const KeyPtr& rsa, const std::string& domainId);
    // From the one-line Base64 of a "PUBLIC KEY" PEM; empty on failure.
    static ConstPtr create(const std::string& domainId, const std::string& pubKeyText);

    const JipHIT::ConstPtr& refHITPtr() const { return mqHIT; }
    SigAlgorithmType getAlgorithm() const { return mAlgorithm; }
    std::uint32_t getKeyLength() const { return mKeyLength; }
    DomainIDType domainIdType() const { return mDomainIdType; }
    const std::string& domainIdStr() const { return mDomainId; }
    const KeyPtr& refDSA() const { return mqDSA; }
    const KeyPtr& refRSA() const { return mqRSA; }

    // The key encoding of the HOST_ID parameter (without its 4-byte header);
    // empty when the key cannot be encoded.
    std::vector<std::uint8_t> encodeKey() const;
    std::shared_ptr<std::string> getPubKeyStrPtr() const;
    // DSA: exactly 41 bytes (T, r, s); RSA: at most the modulus length.
    bool verify_SIG(const std::uint8_t* digest20, const std::uint8_t* sig, std::size_t sigLen) const;

    static JipHIT::ConstPtr create_HIT(SigAlgorithmType alg, std::uint32_t keyLength, const KeyPtr& dsa,
                                       const KeyPtr& rsa);
    static std::uint8_t get_NSB_from_LS2b(std::uint8_t role);
    static std::uint8_t getRoleType4HIT(const JipHIT& hit);
    static JipHIT::ConstPtr createHIT4DatumKey(const std::uint8_t* key, std::size_t keyLen);

    static std::shared_ptr<std::string> getKeyStrQ_4PubKeyDtm(const JipHIT& hit);
    static std::shared_ptr<std::string> getKeyStrQ_4PrivKeyDtm(const std::string& name);
    static const std::string& refJCertDtmKeyPrefixStr();
    static std::string getJCertDtmKeyStr(const JipHIT& hit);
    static const char* getHiQueryErrStr(int status);
    static const JipHIT::ConstPtr& refDummyServerHITPtr();
    static const ConstPtr& srefNullPtr2Const();

    static ConstPtr lookup(const JipHIT::ConstPtr& hit) { return Index::lookup1_impl(hit); }
    static QListPtr lookup(const std::string& domainId) { return Index::lookup2_impl(domainId); }
    static std::size_t indexSize() { return Index::size(); }

protected:
    // Key length of a key object: the RSA modulus, or the DSA prime P, in bytes.
    static std::uint32_t keyLengthOf(const KeyPtr& key);
    // Puts the key in dsa or rsa by its kind. False, with a warning, for any
    // other kind: key texts come from peers and the DHT.
    static bool splitByKind(const KeyPtr& key, KeyPtr& dsa, KeyPtr& rsa);

private:
    SigAlgorithmType mAlgorithm;
    std::uint32_t mKeyLength;
    KeyPtr mqDSA;
    KeyPtr mqRSA;
    DomainIDType mDomainIdType;
    std::string mDomainId;
    JipHIT::ConstPtr mqHIT;
};

}  // namespace jelvan
