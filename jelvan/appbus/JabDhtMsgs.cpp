#include "JabDhtMsgs.h"

#include <utility>

#include "JprClock.h"
#include "JprLog.h"

namespace jelvan {

JabDhtSaveReq::JabDhtSaveReq(std::int32_t joid, HitPtr subject, std::string key, std::string value,
                             std::string annex, std::int32_t nonce, std::string cTime, std::uint32_t ttlSec)
    : mJOID(joid),
      mSubject(std::move(subject)),
      mKey(std::move(key)),
      mValue(std::move(value)),
      mAnnex(std::move(annex)),
      mNonce(nonce),
      mCTime(std::move(cTime)),
      mTTLSec(ttlSec) {}

JabDhtSaveReq::Ptr JabDhtSaveReq::create(std::int32_t joid, HitPtr subject, std::string key, std::string value,
                                         std::int32_t nonce, std::string annex, std::uint32_t ttlSec,
                                         std::string cTime) {
    return Ptr(new JabDhtSaveReq(joid, std::move(subject), std::move(key), std::move(value), std::move(annex), nonce,
                                 std::move(cTime), ttlSec));
}

JabDhtLoadResp::JabDhtLoadResp(std::int32_t joid, GotumList gotums, const NonceSet& nonces, std::int64_t cTimeUs)
    : mJOID(joid), mCTimeUs(cTimeUs), mGotums(std::move(gotums)), mPutNonces(nonces.begin(), nonces.end()) {}

JabDhtLoadResp::Ptr JabDhtLoadResp::create(std::int32_t joid, GotumList gotums, const NonceSet& nonces) {
    // The reply is stamped when it is made, at the edge where the clock is read.
    return Ptr(new JabDhtLoadResp(joid, std::move(gotums), nonces, jprWallUs()));
}

JabDhtLoadResp::Ptr JabDhtLoadResp::create(std::int32_t joid, const std::shared_ptr<const JdbGotum>& gotum) {
    NonceSet nonces;
    if (gotum && gotum->getNonce() >= 0) nonces.insert(static_cast<std::uint32_t>(gotum->getNonce()));
    GotumList gotums;
    if (gotum) gotums.push_back(gotum);
    return create(joid, std::move(gotums), nonces);
}

std::shared_ptr<JabDhtLoadResp::NonceSet> JabDhtLoadResp::getPutNoncesPtr() const {
    return std::make_shared<NonceSet>(mPutNonces.begin(), mPutNonces.end());
}

const JabDhtReq::HitPtr& JabDhtDtmSaveReq::refSubjectHITPtr() const {
    JLOG_ERROR("N/A");
    return JipHIT::srefNullPtr2Const();
}

const std::string& JabDhtDtmSaveReq::refKeyStr() const {
    static const std::string lsEmpty;
    JLOG_ERROR("N/A");
    return lsEmpty;
}

}  // namespace jelvan
