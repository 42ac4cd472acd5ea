/*
 * Builds host identities from a DSA or RSA public key and derives their tags by hashing the
 * encoded key with SHA-1. Both create methods construct a candidate, offer it to Index and return
 * the object Index answers with, so an identity already held there is reused. The remaining code
 * checks signatures with the stored key, hashes datum keys into tags of a similar shape, and forms
 * the key strings for published credentials.
 */
#include "JipHostID.h"

#include <cstring>

#include "JpcException.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "crypto/JipCryptoAdapter.h"

namespace jelvan {

// Orders by the tag's bytes, not by address, so two objects with equal bytes are one key. Testing
// a first makes two empty pointers equal; with the tests swapped, an empty pointer would sort
// before itself and break the strict ordering.
bool JipHITPtrLess::operator()(const JipHIT::ConstPtr& a, const JipHIT::ConstPtr& b) const {
    // An empty pointer sorts after every HIT.
    if (!a) return false;
    if (!b) return true;
    return *a < *b;
}

namespace {

// Exactly one key must be set. Both or neither gives ALG_RESERVED, which create refuses before
// constructing.
SigAlgorithmType algorithmOf(const JipHostID::KeyPtr& dsa, const JipHostID::KeyPtr& rsa) {
    if (dsa && !rsa) return ALG_DSA;
    if (rsa && !dsa) return ALG_RSA;
    return ALG_RESERVED;
}

// Needs a digest of at least 20 bytes. Digest bytes 4 and 5 are overwritten by the two marker
// bytes, and digest byte 19 becomes byte 15 of the tag.
JipHIT::ConstPtr hitFromDigest(const std::vector<unsigned char>& digest, std::uint8_t byte1) {
    std::uint8_t b[JipHIT::kBytes];
    std::memcpy(b, digest.data() + 4, JipHIT::kBytes);
    b[0] = 0x80;
    b[1] = byte1;
    return JipHIT::create(b);
}

}  // namespace

JipHostID::JipHostID(std::uint32_t keyLength, const KeyPtr& dsa, const KeyPtr& rsa, const std::string& domainId)
    : mAlgorithm(algorithmOf(dsa, rsa)),
      mKeyLength(keyLength),
      mqDSA(dsa),
      mqRSA(rsa),
      mDomainIdType(DIT_FQDN),
      mDomainId(domainId) {
    // The tag is empty if encoding or hashing fails, so create tests it before the object goes
    // into Index.
    mqHIT = create_HIT(mAlgorithm, mKeyLength, mqDSA, mqRSA);
}

JipHostID::~JipHostID() {
    if (!mqHIT) return;
    // The entry of this now unreachable identity is found dead and erased.
    const ConstPtr qFoundHI = Index::lookup1_impl(mqHIT);
    // A candidate that Index turned away has the same tag as the object kept there, so addresses
    // are compared: finding the other object is normal, finding this one means it is destroyed
    // while still referenced.
    if (qFoundHI.get() == this) {
        JLOG_ERROR("internal error: dtor is run before zero reference: %d (%p), for MyHI %s (%s), %s (%s)",
                   qFoundHI.use_count(), static_cast<const void*>(this), mDomainId, to_string(*mqHIT), mDomainId,
                   to_string(*mqHIT));
    }
}

std::uint32_t JipHostID::keyLengthOf(const KeyPtr& key) {
    if (!key) return 0;
    return jipcrypto::kindOf(*key) == jipcrypto::KeyKind::Rsa ? jipcrypto::rsaModulusBytes(*key)
                                                              : jipcrypto::dsaPBytes(*key);
}

// Returns empty for an unusable key set or a failed tag. When the tag is already known, the stored
// object wins even if its details differ, so the caller may get a domain id other than the one
// passed in.
JipHostID::ConstPtr JipHostID::create(std::uint32_t keyLength, const KeyPtr& dsa, const KeyPtr& rsa,
                                      const std::string& domainId) {
    if (algorithmOf(dsa, rsa) == ALG_RESERVED) return {};
    auto qNewHI = std::make_shared<const JipHostID>(keyLength, dsa, rsa, domainId);
    if (!qNewHI->refHITPtr()) return {};
    const auto res = Index::insert2(qNewHI, qNewHI->refHITPtr(), qNewHI->domainIdStr());
    if (res.second) return qNewHI;
    const ConstPtr& found = res.first;
    // The tag covers the encoded key but not the domain id, so one key offered under two names
    // arrives here.
    if (found->getAlgorithm() != qNewHI->getAlgorithm() || found->getKeyLength() != qNewHI->getKeyLength() ||
        found->domainIdType() != qNewHI->domainIdType() || found->domainIdStr() != qNewHI->domainIdStr()) {
        // A peer's HOST_ID that claims a known HIT: its bytes, not our state.
        JLOG_DROP(JLL_ERROR, JprDropSource::current(),
                  "duplicated HI with same HIT %s but diff content.\n %d/%d/%d/%s v.s. %d/%d/%d/%s",
                  to_string(*found->refHITPtr()), static_cast<int>(found->getAlgorithm()), found->getKeyLength(),
                  static_cast<int>(found->domainIdType()), found->domainIdStr(),
                  static_cast<int>(qNewHI->getAlgorithm()), qNewHI->getKeyLength(),
                  static_cast<int>(qNewHI->domainIdType()), qNewHI->domainIdStr());
    }
    return found;
}

// Sets one output and leaves the other alone. Callers pass both empty, which gives the single key
// that algorithmOf requires; key itself must not be null.
bool JipHostID::splitByKind(const KeyPtr& key, KeyPtr& dsa, KeyPtr& rsa) {
    switch (jipcrypto::kindOf(*key)) {
        case jipcrypto::KeyKind::Rsa:
            rsa = key;
            return true;
        case jipcrypto::KeyKind::Dsa:
            dsa = key;
            return true;
        default:
            // Key texts come from peers and the DHT: refused, not a broken invariant.
            JLOG_WARNING("invalide EVP_PKEY type : %d.\n", jipcrypto::pkeyId(*key));
            return false;
    }
}

// Reverses getPubKeyStrPtr: the text is Base64 around a PEM public key. Text that can't be
// decoded, an unreadable key or an unsupported kind returns empty. Unlike the other create, this
// one doesn't log when the stored object has a different domain id.
JipHostID::ConstPtr JipHostID::create(const std::string& domainId, const std::string& pubKeyText) {
    std::shared_ptr<std::string> pem;
    try {
        pem = JprCrypto::B642BinStrPtr(pubKeyText);
    } catch (const JpcException&) {
        pem.reset();  // a key text from a peer that is not Base64
    }
    if (!pem || pem->empty()) {
        JLOG_WARNING("unable to decode HostID.\n");
        return {};
    }
    const KeyPtr key = jipcrypto::readPublicPem(*pem, domainId);
    if (!key) return {};
    KeyPtr dsa, rsa;
    if (!splitByKind(key, dsa, rsa)) return {};
    auto qNewHI = std::make_shared<const JipHostID>(keyLengthOf(key), dsa, rsa, domainId);
    if (!qNewHI->refHITPtr()) return {};
    return Index::insert2(qNewHI, qNewHI->refHITPtr(), qNewHI->domainIdStr()).first;
}

// Uses the same encoders as create_HIT, so these are the bytes the tag was hashed from. Partial
// output is cleared, which makes an empty vector the sign of failure.
std::vector<std::uint8_t> JipHostID::encodeKey() const {
    std::vector<std::uint8_t> enc;
    bool ok = false;
    if (mAlgorithm == ALG_DSA && mqDSA) ok = jipcrypto::encodeDsa(*mqDSA, mKeyLength, enc);
    if (mAlgorithm == ALG_RSA && mqRSA) ok = jipcrypto::encodeRsa(*mqRSA, enc);
    if (!ok) enc.clear();
    return enc;
}

// The algorithm must agree with the one key supplied, otherwise the result is empty; an algorithm
// that is neither DSA nor RSA is treated as a broken invariant.
JipHIT::ConstPtr JipHostID::create_HIT(SigAlgorithmType alg, std::uint32_t keyLength, const KeyPtr& dsa,
                                       const KeyPtr& rsa) {
    std::vector<std::uint8_t> enc;
    if (alg == ALG_DSA) {
        if (!dsa || rsa || !jipcrypto::encodeDsa(*dsa, keyLength, enc)) return {};
    } else if (alg == ALG_RSA) {
        if (!rsa || dsa || !jipcrypto::encodeRsa(*rsa, enc)) return {};
    } else {
        JPR_FA(0, "invalide HostID algorithm.\n");
    }
    const auto digest = JprCrypto::createSHA1MDBuf(enc.data(), enc.size());
    if (!digest) return {};
    // The overlay's own derivation (no ORCHID prefix or context id): digest
    // bytes 4..19, byte 0 fixed, byte 1 repeating the role of byte 15.
    return hitFromDigest(*digest, get_NSB_from_LS2b((*digest)[19] & 3));
}

// If the last digest byte is 0x6E, its low two bits are 2 and byte 1 becomes 0xA1: the tag starts
// 80A1, ends 6E, and getRoleType4HIT reads 2 back from it.
std::uint8_t JipHostID::get_NSB_from_LS2b(std::uint8_t role) {
    static const std::uint8_t kByte1[4] = {0x02, 0xC0, 0xA1, 0x81};
    return kByte1[role & 3];
}

std::uint8_t JipHostID::getRoleType4HIT(const JipHIT& hit) { return hit.data()[15] & 3; }

// A listed prefix is left out of the hash, so "%TP$abc" and "abc" share a tag. One prefix at most
// is skipped; a second stays in the hashed text.
JipHIT::ConstPtr JipHostID::createHIT4DatumKey(const std::uint8_t* key, std::size_t keyLen) {
    static const char* const kPrefixes[] = {"%TP$", "%SB$", "%AC$", "%FW$", "%BZ$"};
    constexpr std::size_t kPrefixLen = 4;
    std::size_t skip = 0;
    if (key != nullptr && keyLen >= kPrefixLen) {
        for (const char* p : kPrefixes) {
            if (std::memcmp(key, p, kPrefixLen) == 0) skip = kPrefixLen;
        }
    }
    // A key that is just a prefix leaves nothing to hash, so a null pointer goes with length 0.
    const auto digest = JprCrypto::createSHA1MDBuf(keyLen > skip ? key + skip : nullptr, keyLen - skip);
    if (!digest) JPR_FA(0, "unable to create SHA-1 hash for Datum Key.\n");
    // A final '%' is still hashed, and also sets byte 1: "%TP$job%" hashes "job%" and gets 0x20.
    // Neither 0x20 nor 0x00 occurs among the role bytes of host tags, so byte 1 tells the two
    // sorts apart.
    const bool marked = keyLen > skip && key[keyLen - 1] == '%';
    return hitFromDigest(*digest, marked ? 0x20 : 0x00);
}

std::shared_ptr<std::string> JipHostID::getPubKeyStrPtr() const {
    const KeyPtr& key = mAlgorithm == ALG_DSA ? mqDSA : mqRSA;
    if (!key) {
        JLOG_WARNING("invalide HostID algorithm : %d.\n", static_cast<int>(mAlgorithm));
        return {};
    }
    const auto pem = jipcrypto::publicPem(*key);
    if (!pem) return {};
    return JprCrypto::Bin2B64StrPtr(*pem);
}

// Expects 20 readable bytes at digest20. A missing key, a wrong length or an unknown algorithm
// counts as a failed check, not an exception.
bool JipHostID::verify_SIG(const std::uint8_t* digest20, const std::uint8_t* sig, std::size_t sigLen) const {
    if (digest20 == nullptr || sig == nullptr) return false;
    switch (mAlgorithm) {
        case ALG_DSA:
            // T (unused), r, s.
            if (!mqDSA || sigLen != 41) return false;
            // The 41 bytes are 1 for T, 20 for r from offset 1 and 20 for s from offset 21.
            return jipcrypto::dsaVerify(*mqDSA, digest20, sig + 1, sig + 21);
        case ALG_RSA:
            // mKeyLength caps the signature, 256 bytes for a 2048-bit modulus; a shorter one is
            // passed on with its own length.
            if (!mqRSA || sigLen > mKeyLength) return false;
            return jipcrypto::rsaVerifySha1(*mqRSA, digest20, sig, sigLen);
        default:
            JLOG_NOTICE("unknown algorithm type: %d.\n", static_cast<int>(mAlgorithm));
            return false;
    }
}

// The digits are upper case and of fixed length, so equal tags give the same 39-character key.
std::shared_ptr<std::string> JipHostID::getKeyStrQ_4PubKeyDtm(const JipHIT& hit) {
    return std::make_shared<std::string>("pubkey_" + to_string(hit));
}

std::shared_ptr<std::string> JipHostID::getKeyStrQ_4PrivKeyDtm(const std::string& name) {
    return std::make_shared<std::string>("privkey." + name);
}

const std::string& JipHostID::refJCertDtmKeyPrefixStr() {
    static const std::string prefix("JCT-");
    return prefix;
}

std::string JipHostID::getJCertDtmKeyStr(const JipHIT& hit) { return refJCertDtmKeyPrefixStr() + to_string(hit); }

const char* JipHostID::getHiQueryErrStr(int status) {
    switch (status) {
        case HIQ_OK:
            return "query ok";
        case HIQ_NOT_FOUND:
            return "No credential is found";
        case HIQ_TIMEOUT:
            return "Timeout querying for credential";
        case HIQ_DUPLICATED:
            return "Duplicated credentials found";
        default:
            return "unknown error for credential query";
    }
}

// Built by hand, not hashed, but in the shape of a host tag: byte 15 holds role 3, and 0x81 is the
// byte 1 that get_NSB_from_LS2b gives for it.
const JipHIT::ConstPtr& JipHostID::refDummyServerHITPtr() {
    static const JipHIT::ConstPtr hit = [] {
        std::uint8_t b[JipHIT::kBytes] = {0x80, 0x81};
        b[15] = 0x03;
        return JipHIT::ConstPtr(JipHIT::create(b));
    }();
    return hit;
}

// Lets code that returns a reference to a pointer answer "none" without referring to a temporary.
const JipHostID::ConstPtr& JipHostID::srefNullPtr2Const() {
    static const ConstPtr none;
    return none;
}

}  // namespace jelvan
