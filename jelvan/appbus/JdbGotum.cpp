#include "JdbGotum.h"

#include <utility>

namespace jelvan {

JdbGotum::JdbGotum(std::string fingerprint, std::uint32_t pnvkHash, std::int64_t cTimeUs, std::uint32_t ttlSec,
                   std::int32_t nonce, HitPtr putter, std::string key, std::string value, std::string annex,
                   std::uint8_t sigAlgorithm, std::string signature)
    : mFingerprint(std::move(fingerprint)),
      mPNVKHash(pnvkHash),
      mCTimeUs(cTimeUs),
      mTTLSec(ttlSec),
      mNonce(nonce),
      mPutter(std::move(putter)),
      mKey(std::move(key)),
      mValue(std::move(value)),
      mAnnex(std::move(annex)),
      mSigAlgorithm(sigAlgorithm),
      mSignature(std::move(signature)) {}

JdbGotum::~JdbGotum() = default;

JdbGotum::Ptr JdbGotum::create(std::string fingerprint, std::uint32_t pnvkHash, std::int64_t cTimeUs,
                               std::uint32_t ttlSec, std::int32_t nonce, HitPtr putter, std::string key,
                               std::string value, std::string annex, std::uint8_t sigAlgorithm,
                               std::string signature) {
    return Ptr(new JdbGotum(std::move(fingerprint), pnvkHash, cTimeUs, ttlSec, nonce, std::move(putter),
                            std::move(key), std::move(value), std::move(annex), sigAlgorithm,
                            std::move(signature)));
}

std::int64_t JdbGotum::getExpTime() const {
    if (mTTLSec == 0) return std::numeric_limits<std::int64_t>::max();
    return mCTimeUs + static_cast<std::int64_t>(mTTLSec) * 1000000;
}

}  // namespace jelvan
