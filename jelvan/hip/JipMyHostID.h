#pragma once
// An own host identity: a host identity whose private key this daemon holds.
// It signs with that key, exports it encrypted under a passphrase and is
// restored from such a text. Own identities are kept in an index of their
// own beside the index of all identities, and every one is in both.
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "JipHostID.h"
#include "JipR1GenCounter.h"

namespace jelvan {

class JtvVal_DHT_DATUM;

class JipMyHostID : public JipHostID {
public:
    using ConstPtr = std::shared_ptr<const JipMyHostID>;
    using QList = std::list<ConstPtr>;
    using QListPtr = std::shared_ptr<QList>;
    using MyIndex =
        ObjWIndex<const JipMyHostID, JipHIT::ConstPtr, std::string, JipHITPtrLess, std::less<std::string>>;
    using KSet = std::set<std::uint8_t>;
    using DhGroupSet = std::set<std::uint8_t>;
    using DatumConstPtr = std::shared_ptr<const JtvVal_DHT_DATUM>;

    static constexpr std::size_t kDsaSigBytes = 41;  // T, r, s (RFC 2536)
    static constexpr std::uint8_t kDsaSigT = 8;

    JipMyHostID(std::uint32_t keyLength, const KeyPtr& dsa, const KeyPtr& rsa, const std::string& domainId,
                const KSet& kSet, const DhGroupSet& dhGroups, const JipR1GenCounter& counter);
    ~JipMyHostID() override;

    // Generates key pairs (algorithm 3 DSA or 5 RSA) until the HIT carries
    // role 0..3; empty when generation fails. The passphrase only seeds the
    // random generator here.
    static ConstPtr createRandom(std::uint32_t keyLength, int algorithm, int role, const std::string& passphrase,
                                 const std::string& domainId);
    // From an exported key text (raw clear) or the PEM itself (raw set);
    // empty when it cannot be read or opened with the passphrase.
    static ConstPtr createFromPrivKeyStr(const std::string& domainId, const std::string& keyText, bool raw,
                                         const std::string& passphrase);

    static ConstPtr find(const JipHIT::ConstPtr& hit) { return MyIndex::lookup1_impl(hit); }
    static void clearIndex() { MyIndex::clear(); }
    static std::size_t indexSize() { return MyIndex::size(); }

    // The passphrase that protects own private keys in the configuration: a
    // setting with a built-in default. Never logged.
    static std::string getBuiltinPassphrase();
    static void setBuiltinPassphrase(const std::string& passphrase);

    // PKCS #8 PEM under DES-EDE3-CBC, Base64 on one line; empty on failure.
    std::shared_ptr<std::string> getPrivKeyStrPtr(const std::string& passphrase) const;
    // Traditional PEM, AES-128-CBC unless the passphrase is empty.
    std::shared_ptr<std::string> getPrivKeyPEMStrPtr(const std::string& passphrase) const;
    // The signature length written into buf; 0 when nothing could be signed.
    // A buffer shorter than the signature is a broken invariant.
    int create_SIG(const std::vector<std::uint8_t>& digest, std::uint8_t* buf, std::size_t bufLen) const;
    // The bytes of an RSA-sealed value; empty (with a warning) for a DSA
    // identity or a sealed value of the wrong length.
    std::shared_ptr<std::vector<std::uint8_t>> decrypt_SEAL(const std::string& sealed) const;

    // Certificate data, under the identity's certificate lock.
    int setMyJCert(const JipHostID::ConstPtr& networkHI, const DatumConstPtr& datum,
                   std::uint64_t expTimeUsSinceEpoch) const;
    // The network identity; none held is a broken invariant.
    JipHostID::ConstPtr getNetHIPtr() const;
    // The same, or empty when none is held (for callers that answer "no
    // signer" instead of failing).
    JipHostID::ConstPtr peekNetHIPtr() const;
    std::string getJCertFname() const;
    // Where the certificate tracker keeps this identity's certificate; empty: nowhere.
    void setJCertFname(const std::string& fileName) const;
    std::uint64_t getJCertExpTimeInUS2Epoch() const;
    // A copy taken under the lock: the certificate service replaces the datum
    // on its own thread while the packet thread reads it.
    DatumConstPtr getMyJCertDtmTLVPtr() const;

    const KSet& refKSet() const { return mKSet; }
    const DhGroupSet& refDhGroupSet() const { return mDhGroups; }
    const JipR1GenCounter& refR1GenCounter() const { return mR1GenCounter; }

    static const ConstPtr& srefNullPtr2Const();

private:
    // The R1 cache parameters (puzzle difficulty K, DH groups) the R1 caches are built from.
    KSet mKSet;
    DhGroupSet mDhGroups;
    JipR1GenCounter mR1GenCounter;

    mutable std::mutex mCertLock;
    mutable std::string mJCertFname;
    mutable JipHostID::ConstPtr mqNetworkHI;
    mutable DatumConstPtr mqMyJCertDtm;
    mutable std::uint64_t mJCertExpTimeUs = 0;
};

}  // namespace jelvan
