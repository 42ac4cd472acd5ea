#pragma once
// A datum got from the DHT, as the store tasks hand it to the DHT command
// client inside a JabDhtLoadResp (type id 201 on the application bus). The
// DHT database owns its meaning; this is its record and archive form.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "JipHIT.h"
#include "JzaTypeInfo.h"

namespace jelvan {

class JdbGotum {
public:
    using Ptr = std::shared_ptr<JdbGotum>;
    using ConstPtr = std::shared_ptr<const JdbGotum>;
    using HitPtr = std::shared_ptr<const JipHIT>;

    static constexpr std::uint32_t kNoPNVKHash = 0xFFFFFFFFu;
    static constexpr std::uint8_t kSigAlgUnknown = 15;

    JdbGotum() = default;
    JdbGotum(std::string fingerprint, std::uint32_t pnvkHash, std::int64_t cTimeUs, std::uint32_t ttlSec,
             std::int32_t nonce, HitPtr putter, std::string key, std::string value, std::string annex,
             std::uint8_t sigAlgorithm, std::string signature);
    JdbGotum(const JdbGotum&) = delete;
    JdbGotum& operator=(const JdbGotum&) = delete;
    virtual ~JdbGotum();

    static Ptr create(std::string fingerprint, std::uint32_t pnvkHash, std::int64_t cTimeUs, std::uint32_t ttlSec,
                      std::int32_t nonce, HitPtr putter, std::string key, std::string value, std::string annex,
                      std::uint8_t sigAlgorithm, std::string signature);

    const std::string& ref2FprtStr() const { return mFingerprint; }
    std::uint32_t hash4PNVK() const { return mPNVKHash; }
    std::int64_t get2CTime() const { return mCTimeUs; }
    std::uint32_t getTTL() const { return mTTLSec; }
    // Creation time plus the time to live, in microseconds; never for a time
    // to live of 0.
    std::int64_t getExpTime() const;
    std::int32_t getNonce() const { return mNonce; }
    const HitPtr& refPutterHITPtr() const { return mPutter; }
    const std::string& refKeyStr() const { return mKey; }
    const std::string& refValueStr() const { return mValue; }
    const std::string& refAnnexStr() const { return mAnnex; }
    std::uint8_t getSigAlgorithm() const { return mSigAlgorithm; }
    const std::string& refSignatureStr() const { return mSignature; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mFingerprint & mPNVKHash & mCTimeUs & mTTLSec & mNonce & mPutter & mKey & mValue & mAnnex &
            mSigAlgorithm & mSignature;
    }

private:
    std::string mFingerprint;
    std::uint32_t mPNVKHash = kNoPNVKHash;
    std::int64_t mCTimeUs = 0;
    std::uint32_t mTTLSec = 0;
    std::int32_t mNonce = 0;
    HitPtr mPutter;
    std::string mKey;
    std::string mValue;
    std::string mAnnex;
    std::uint8_t mSigAlgorithm = kSigAlgUnknown;
    std::string mSignature;
};

template <class IdT>
struct JzaTTraits<JdbGotum, IdT> : JzaPlainTraits<JdbGotum, IdT, 201> {};

}  // namespace jelvan
