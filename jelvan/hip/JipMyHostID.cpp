/*
 * Creates, restores and uses host identities whose private key is held here, for signing,
 * unsealing and key export. Both factories obtain a key pair, let the base class derive the HIT,
 * refuse an object without one and enter the rest in the index of all identities and the index of
 * own ones. The indexes keep weak references, so the caller's shared pointer keeps an identity
 * alive and findable. Identities are handed out as const, so the certificate data that still
 * changes is mutable and guarded by mCertLock.
 */
#include "JipMyHostID.h"

#include <cstring>

#include "JipConstants.h"
#include "JpcException.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "JtvVal_DHT_DATUM.h"
#include "crypto/JipCryptoAdapter.h"

namespace jelvan {

namespace {

// Every own identity's R1 cache: puzzle difficulty 5, DH group 3.
const JipMyHostID::KSet kDefaultKSet = {5};
const JipMyHostID::DhGroupSet kDefaultDhGroups = {3};

// Guards the string inside builtinPassphrase(): a caller must hold it for as long as it uses the
// returned reference.
std::mutex sPassLock;
std::string& builtinPassphrase() {
    static std::string pass(kDefaultBuiltinPassphrase);
    return pass;
}

}  // namespace

JipMyHostID::JipMyHostID(std::uint32_t keyLength, const KeyPtr& dsa, const KeyPtr& rsa, const std::string& domainId,
                         const KSet& kSet, const DhGroupSet& dhGroups, const JipR1GenCounter& counter)
    : JipHostID(keyLength, dsa, rsa, domainId), mKSet(kSet), mDhGroups(dhGroups), mR1GenCounter(counter) {}

// A lookup that still yields this very object means that a strong reference exists while the
// destructor runs. Finding a different object under the same HIT is normal: a duplicate dropped by
// createFromPrivKeyStr ends here while the first one stays indexed.
JipMyHostID::~JipMyHostID() {
    if (!refHITPtr()) return;
    const ConstPtr qFoundMyHI = MyIndex::lookup1_impl(refHITPtr());
    if (qFoundMyHI.get() == this) {
        JLOG_ERROR("internal error: dtor is run before zero reference: %d (%p), for MyHI %s (%s), %s (%s)",
                   qFoundMyHI.use_count(), static_cast<const void*>(this), domainIdStr(), to_string(*refHITPtr()),
                   domainIdStr(), to_string(*refHITPtr()));
    }
}

std::string JipMyHostID::getBuiltinPassphrase() {
    std::lock_guard<std::mutex> g(sPassLock);
    return builtinPassphrase();
}

void JipMyHostID::setBuiltinPassphrase(const std::string& passphrase) {
    std::lock_guard<std::mutex> g(sPassLock);
    builtinPassphrase() = passphrase;
}

const JipMyHostID::ConstPtr& JipMyHostID::srefNullPtr2Const() {
    static const ConstPtr none;
    return none;
}

// The role is read from two bits of the HIT, and the HIT follows from the key, so a role cannot be
// set directly: each round makes a fresh key pair and keeps it if the role fits. With evenly
// spread bits that takes four rounds on average. keyLength is in bytes: 128 asks for a 1024-bit
// key.
JipMyHostID::ConstPtr JipMyHostID::createRandom(std::uint32_t keyLength, int algorithm, int role,
                                                const std::string& passphrase, const std::string& domainId) {
    JPR_FA(JprCrypto::isInitialized(), "crypto library is not initialized");
    // A role outside 0..3 could never match the two bits of a HIT.
    JPR_FA((role >= 0 && role <= 3), "invalid HIT role : %d", role);
    jipcrypto::seedRandom(passphrase);
    // Widened before the multiplication so that the checks see the true size: 536870912 * 8 would
    // wrap to 0 in 32 bits. A length of 64 gives 512 and passes both checks, 60 gives 480 and is
    // too short, 65 gives 520 and is no multiple of 64.
    const std::uint64_t keyBitSize = static_cast<std::uint64_t>(keyLength) * 8;
    JPR_NA((keyBitSize>=512), "Key length too short : (%d<512)", keyBitSize);
    JPR_NA((keyBitSize%64)==0, "Key length must be multiiple of 64 : %d.\n", keyBitSize);
    for (;;) {
        KeyPtr dsa, rsa;
        if (algorithm == ALG_DSA) {
            dsa = jipcrypto::generateDsa(static_cast<unsigned>(keyBitSize));
            if (!dsa) {
                JLOG_WARNING("failed to generate DSA Keys for %s.\n", domainId);
                return {};
            }
        } else if (algorithm == ALG_RSA) {
            rsa = jipcrypto::generateRsa(static_cast<unsigned>(keyBitSize));
            if (!rsa) {
                JLOG_WARNING("failed to generate RSA keys for %s.\n", domainId);
                return {};
            }
        } else {
            JPR_FA(0, "invalide HostID algorithm : %d.\n", algorithm);
        }
        auto qNew = std::make_shared<const JipMyHostID>(keyLength, dsa, rsa, domainId, kDefaultKSet,
                                                        kDefaultDhGroups, JipR1GenCounter(kR1GenReserved, kR1GenCounter));
        if (!qNew->refHITPtr()) {
            JLOG_WARNING(algorithm == ALG_DSA ? "failed to generate DSA Keys for %s.\n"
                                              : "failed to generate RSA keys for %s.\n",
                         domainId);
            return {};
        }
        {
            // insert2 reports whether the entry is new and, if not, which identity holds the
            // place. A fresh random key that meets an existing HIT is a broken invariant, unlike a
            // key restored twice.
            const auto res = JipHostID::Index::insert2(qNew, qNew->refHITPtr(), domainId);
            const bool insertedOk = res.second;
            JPR_FA(insertedOk, "Random-generated HostID conflict %s (DomainID: '%s' vs '%s').",
                   to_string(*qNew->refHITPtr()), res.first ? res.first->domainIdStr() : std::string(), domainId);
        }
        {
            const auto res = MyIndex::insert2(qNew, qNew->refHITPtr(), domainId);
            const bool insertedOk = res.second;
            JPR_FA(insertedOk, "Random-generated MyHostID conflict %s (DomainID: '%s' vs '%s').",
                   to_string(*qNew->refHITPtr()), res.first ? res.first->domainIdStr() : std::string(), domainId);
        }
        if (getRoleType4HIT(*qNew->refHITPtr()) == role) return qNew;
        // Dropping it takes it out of both indexes; try another key pair.
    }
}

// Turns the text into PEM, opens it, sorts the key by kind and builds the identity. Bad text, a
// wrong passphrase or another kind of key gives an empty result. Restoring a key that is already
// held gives the existing object, so both callers share one set of certificate data.
JipMyHostID::ConstPtr JipMyHostID::createFromPrivKeyStr(const std::string& domainId, const std::string& keyText,
                                                        bool raw, const std::string& passphrase) {
    JPR_FA(JprCrypto::isInitialized(), "crypto library is not initialized");
    std::shared_ptr<std::string> pem;
    if (raw) {
        pem = std::make_shared<std::string>(keyText);
    } else {
        try {
            pem = JprCrypto::B642BinStrPtr(keyText);
        } catch (const JpcException&) {
            pem.reset();  // a stored or received text that is not Base64
        }
        if (!pem || pem->empty()) {
            JLOG_WARNING("unable to decode MyHostID.\n");
            return {};
        }
    }
    const KeyPtr key = jipcrypto::readPrivatePem(*pem, passphrase, domainId);
    if (!key) return {};
    KeyPtr dsa, rsa;
    if (!splitByKind(key, dsa, rsa)) return {};
    auto qNewMyHI = std::make_shared<const JipMyHostID>(keyLengthOf(key), dsa, rsa, domainId, kDefaultKSet,
                                                        kDefaultDhGroups, JipR1GenCounter(kR1GenReserved, kR1GenCounter));
    if (!qNewMyHI->refHITPtr()) {
        JLOG_WARNING(dsa ? "failed to restore DSA key.\n" : "failed to restore RSA key.\n");
        return {};
    }
    // The own index decides first. A new entry goes on to the base index; a duplicate is dropped
    // on return, and the identity found here had its base entry made when it was created.
    const auto res = MyIndex::insert2(qNewMyHI, qNewMyHI->refHITPtr(), domainId);
    if (res.second) {
        JipHostID::Index::insert(qNewMyHI, qNewMyHI->refHITPtr(), domainId);
        return qNewMyHI;
    }
    const ConstPtr& qFoundMyHI = res.first;
    // The same HIT has to mean the same identity in full. The domain identifier counts too: a key
    // held under one domain identifier and restored under another trips this check, although the
    // key is the same.
    JPR_FA(qFoundMyHI->getAlgorithm() == qNewMyHI->getAlgorithm() && qFoundMyHI->getKeyLength() == qNewMyHI->getKeyLength() && qFoundMyHI->domainIdType() == qNewMyHI->domainIdType() && qFoundMyHI->domainIdStr() == qNewMyHI->domainIdStr(),
           "duplicated MyHI with same HIT %s but diff content.\n %d/%d/%d/%s v.s. %d/%d/%d/%s",
           to_string(*qFoundMyHI->refHITPtr()), static_cast<int>(qFoundMyHI->getAlgorithm()),
           qFoundMyHI->getKeyLength(), static_cast<int>(qFoundMyHI->domainIdType()), qFoundMyHI->domainIdStr(),
           static_cast<int>(qNewMyHI->getAlgorithm()), qNewMyHI->getKeyLength(),
           static_cast<int>(qNewMyHI->domainIdType()), qNewMyHI->domainIdStr());
    return qFoundMyHI;
}

// The PEM, already Base64 inside, is encoded once more as a whole to get a text without line
// breaks. createFromPrivKeyStr with raw clear undoes that outer step.
std::shared_ptr<std::string> JipMyHostID::getPrivKeyStrPtr(const std::string& passphrase) const {
    const KeyPtr& key = getAlgorithm() == ALG_DSA ? refDSA() : getAlgorithm() == ALG_RSA ? refRSA() : KeyPtr();
    if (!key) {
        JLOG_WARNING("invalide HostID algorithm : %d.\n", static_cast<int>(getAlgorithm()));
        return {};
    }
    const auto pem = jipcrypto::pkcs8Pem(*key, passphrase);
    if (!pem) return {};
    return JprCrypto::Bin2B64StrPtr(*pem);
}

std::shared_ptr<std::string> JipMyHostID::getPrivKeyPEMStrPtr(const std::string& passphrase) const {
    const KeyPtr& key = getAlgorithm() == ALG_DSA ? refDSA() : getAlgorithm() == ALG_RSA ? refRSA() : KeyPtr();
    if (!key) {
        JLOG_WARNING("invalide HostID algorithm : %d.\n", static_cast<int>(getAlgorithm()));
        JLOG_WARNING("error writing private key.");
        return {};
    }
    return jipcrypto::traditionalPem(*key, passphrase);
}

// Signs a 20-byte SHA-1 digest. The DSA result has T in byte 0, r in bytes 1 to 20 and s in bytes
// 21 to 40; the RSA buffer needs the whole modulus length, 128 bytes for a 1024-bit key. A digest
// of another length or a missing key yields 0, while a short buffer is a programming error.
int JipMyHostID::create_SIG(const std::vector<std::uint8_t>& digest, std::uint8_t* buf, std::size_t bufLen) const {
    if (getAlgorithm() == ALG_DSA) {
        if (bufLen < kDsaSigBytes) {
            JPR_FA(0, "work buffer too small to build Signature (%d/%d).\n", bufLen, kDsaSigBytes);
        }
        if (!refDSA() || digest.size() != JprCrypto::kSha1DigestBytes) return 0;
        std::memset(buf, 0, kDsaSigBytes);
        buf[0] = kDsaSigT;
        if (!jipcrypto::dsaSign(*refDSA(), digest.data(), buf + 1, buf + 21)) {
            std::memset(buf, 0, kDsaSigBytes);
            return 0;
        }
        return static_cast<int>(kDsaSigBytes);
    }
    if (getAlgorithm() == ALG_RSA) {
        const std::size_t n = getKeyLength();
        if (bufLen < n) JPR_FA(0, "work buffer too small to build Signature (%d/%d).\n", bufLen, n);
        std::memset(buf, 0, n);
        // len stays 0 when the key is missing, the digest has the wrong length or signing fails,
        // so the one test below covers all three.
        std::size_t len = 0;
        if (refRSA() && digest.size() == JprCrypto::kSha1DigestBytes) {
            len = jipcrypto::rsaSignSha1(*refRSA(), digest.data(), buf, n);
        }
        if (len == 0) {
            // No signature: never N zero bytes presented as one.
            JLOG_NOTICE("RSA_sign() failed (%d).\n", 0);
            return 0;
        }
        return static_cast<int>(len);
    }
    return 0;
}

// Unsealing works for RSA identities alone. An empty plaintext is treated as a failure as well, so
// a non-null result holds at least one byte.
std::shared_ptr<std::vector<std::uint8_t>> JipMyHostID::decrypt_SEAL(const std::string& sealed) const {
    if (getAlgorithm() == ALG_RSA) {
        if (!refRSA()) {
            JLOG_WARNING("MyHostID has RSA algo. type w/o RSA signature.\n");
            return {};
        }
        // PKCS #1 v1.5 ciphertext is exactly as long as the modulus.
        if (sealed.size() != getKeyLength()) {
            JLOG_WARNING("SEAL Length mismatch (%d/%d)\n", sealed.size(), getKeyLength());
            return {};
        }
        auto out = jipcrypto::rsaPrivateDecrypt(*refRSA(), reinterpret_cast<const std::uint8_t*>(sealed.data()),
                                                sealed.size());
        if (!out || out->empty()) {
            JLOG_WARNING("error recovering RSA SEAL.\n");
            return {};
        }
        return out;
    }
    if (getAlgorithm() == ALG_DSA) {
        if (!refDSA()) {
            JLOG_WARNING("JipMyHostID has DSA algo. type w/o DSA signature.\n");
            return {};
        }
        // DSA cannot decrypt: a value of signature size is refused like any other.
        JLOG_WARNING("SEAL Length mismatch (%d/%d)\n", sealed.size(), kDsaSigBytes);
        return {};
    }
    JLOG_NOTICE("unknown algorithm type: %d.\n", static_cast<int>(getAlgorithm()));
    return {};
}

// The first call fixes the network identity; later calls have to bring one with the same HIT and
// renew the datum and the expiry time. HITs are compared, not pointers, since an equal identity
// may be a different object. A null networkHI returns -1 and changes nothing.
int JipMyHostID::setMyJCert(const JipHostID::ConstPtr& networkHI, const DatumConstPtr& datum,
                            std::uint64_t expTimeUsSinceEpoch) const {
    std::lock_guard<std::mutex> g(mCertLock);
    if (!networkHI) {
        JLOG_WARNING("NO New Network ID found: %s", to_string(*refHITPtr()));
        return -1;
    }
    const JipHostID::ConstPtr& rqNetworkHI = networkHI;
    if (mqNetworkHI) {
        JPR_NA(*(rqNetworkHI->refHITPtr()) == *(mqNetworkHI->refHITPtr()), "Inconsist Network ID: %s vs %s",
               to_string(*rqNetworkHI->refHITPtr()), to_string(*mqNetworkHI->refHITPtr()));
    } else {
        mqNetworkHI = rqNetworkHI;
    }
    mqMyJCertDtm = datum;
    mJCertExpTimeUs = expTimeUsSinceEpoch;
    return 0;
}

// The check runs under the same lock as the read, so the pointer tested is the pointer returned.
JipHostID::ConstPtr JipMyHostID::getNetHIPtr() const {
    std::lock_guard<std::mutex> g(mCertLock);
    JPR_FA(mqNetworkHI!=0, "No Network-ID available");
    return mqNetworkHI;
}

JipHostID::ConstPtr JipMyHostID::peekNetHIPtr() const {
    std::lock_guard<std::mutex> g(mCertLock);
    return mqNetworkHI;
}

std::string JipMyHostID::getJCertFname() const {
    std::lock_guard<std::mutex> g(mCertLock);
    return mJCertFname;
}

void JipMyHostID::setJCertFname(const std::string& fileName) const {
    std::lock_guard<std::mutex> g(mCertLock);
    mJCertFname = fileName;
}

std::uint64_t JipMyHostID::getJCertExpTimeInUS2Epoch() const {
    std::lock_guard<std::mutex> g(mCertLock);
    return mJCertExpTimeUs;
}

// The returned pointer shares ownership, so a datum replaced by setMyJCert meanwhile lives on
// until its reader lets go.
JipMyHostID::DatumConstPtr JipMyHostID::getMyJCertDtmTLVPtr() const {
    std::lock_guard<std::mutex> g(mCertLock);
    return mqMyJCertDtm;
}

}  // namespace jelvan
