#pragma once
// A checked copy of one DHT datum (the DHT_DATUM parameter), tied to the host
// identity that should have put and signed it. Valid exactly when it holds a
// fingerprint; the certificate checks (JctUtils) hand out only valid ones.
#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "JipHIT.h"
#include "JipHostID.h"
#include "JtvVal_DHT_DATUM.h"

namespace jelvan {

template <class T>
class JdbJob;

class JdbDatum {
public:
    using ConstPtr = std::shared_ptr<const JdbDatum>;
    using StrPtr = std::shared_ptr<std::string>;
    // Store jobs of the datum store; only counted here (the store fills them).
    using JobSet = std::set<std::shared_ptr<JdbJob<JdbDatum>>>;

    struct datum_ack_info {
        JipHIT::ConstPtr initiatorHIT;
        JipHIT::ConstPtr myHIT;
        JtvVal_DHT_DATUM::Ptr outbDatum;
        bool noCreator = false;
        std::uint16_t counter1 = 0;
        std::uint16_t counter2 = 0;
    };

    // Builds and checks the record (warnings name the first failed check).
    // creator may be empty: then no signature check.
    JdbDatum(const JipHIT::ConstPtr& sender, const JipHIT::ConstPtr& receiver, const JtvVal_DHT_DATUM& datum,
             const JipHostID::ConstPtr& creator);
    JdbDatum(const JdbDatum&) = delete;
    JdbDatum& operator=(const JdbDatum&) = delete;
    virtual ~JdbDatum();

    // With no sender or receiver; empty unless valid.
    static ConstPtr create4JCERT(const JtvVal_DHT_DATUM& datum, const JipHostID::ConstPtr& signer);

    bool isValid() const { return static_cast<bool>(mqFingerprint); }
    const StrPtr& refFingerprintPtr() const { return mqFingerprint; }
    const StrPtr& refBirthmarkPtr() const { return mqBirthmark; }
    std::uint64_t getCreationTime() const { return mCreationTime; }
    std::uint32_t getTTL() const { return mTTL; }
    std::int32_t getNonce() const { return mNonce; }
    const JipHIT::ConstPtr& refCreatorHITPtr() const { return mqCreatorHIT; }
    const JipHIT::ConstPtr& refKeyHITPtr() const { return mqKeyHIT; }
    const std::string& getKey() const { return mKey; }
    const std::string& getValue() const { return mValue; }
    const std::string& getAnnex() const { return mAnnex; }
    SigAlgorithmType getSigAlgorithm() const { return mSigAlg; }
    const StrPtr& refSignaturePtr() const { return mqSignature; }
    std::uint32_t getHash4PNVK() const { return mHash4PNVK; }
    std::uint32_t getGenre() const { return mGenre; }
    const std::shared_ptr<datum_ack_info>& refAckInfo() const { return mqAckInfo; }

    void toStream(std::ostream& os) const;

private:
    StrPtr mqFingerprint;
    StrPtr mqBirthmark;
    std::uint64_t mCreationTime = 0;
    std::uint32_t mTTL = 0;
    std::int32_t mNonce = 0;
    JipHIT::ConstPtr mqCreatorHIT;
    JipHIT::ConstPtr mqKeyHIT;
    std::string mKey;
    std::string mValue;
    std::string mAnnex;
    SigAlgorithmType mSigAlg = ALG_RESERVED;
    StrPtr mqSignature;
    std::uint32_t mHash4PNVK = 0xFFFFFFFFu;
    std::uint32_t mGenre = 0;
    JobSet mSyncJobs;
    JobSet mEventJobs;
    JobSet mWThruJobs;
    std::shared_ptr<datum_ack_info> mqAckInfo;
};

std::ostream& operator<<(std::ostream& os, const JdbDatum& d);
std::string to_string(const JdbDatum& d);

}  // namespace jelvan
