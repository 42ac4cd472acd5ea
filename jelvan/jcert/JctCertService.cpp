/*
 * Passes certificate checks straight to JfsCERT and runs look-ups asynchronously, with a callback
 * that rebuilds the received datums and posts the caller's completion through the poster.
 */
#include "JctCertService.h"

#include "JctJdbGetOp.h"
#include "JfsCERT.h"
#include "JfsDhtCmd.h"
#include "JprLog.h"

namespace jelvan {

std::int64_t JctCertService::examineJCertDatum(const JtvVal_DHT_DATUM::ConstPtr& datum,
                                               const JipHIT::ConstPtr& peerHIT, const JipHostID::ConstPtr& signer) {
    return JfsCERT::pipe2examineJCertDatum(datum, peerHIT, signer);
}

bool JctCertService::fetchJCertDatums(const JipHIT::ConstPtr& peerHIT, const JipHIT::ConstPtr& signerHIT,
                                      FetchDone done) {
    if (!peerHIT || !signerHIT || !done) return false;
    const JpsThread::Ptr thread = JfsDhtCmd::sgetWorkThrdPtr();
    if (!thread) return false;
    // Local copies let the callback do without this object, which may be gone when the answer
    // comes.
    const Poster poster = mPoster;
    const std::string peer = to_string(*peerHIT);
    const auto onGot = JdbGetCB::create(thread, [poster, done, peer](const GDatumQs_info::ConstPtr& result) {
        // An answer with an empty list still counts as network success, so the caller can tell
        // "none found" from "no answer"; datums is non-null either way.
        const bool networkOk = result && result->mqGDatumQs;
        auto datums = std::make_shared<Datums>();
        if (networkOk) {
            for (const auto& g : *result->mqGDatumQs) {
                if (!g) continue;
                if (const auto d = JctJdbGetOp::restoreDatum(*g)) {
                    datums->push_back(d);
                } else {
                    JLOG_WARNING("error restoring JCert-Datum : %s", peer);
                }
            }
        }
        if (!poster([done, networkOk, datums] { done(networkOk, datums); })) {
            JLOG_DEBUG("JCert-Datums of %s came after their association's thread ended", peer);
        }
    });
    if (!onGot) return false;
    // Only a 0 from the command client counts as a started look-up.
    return JfsDhtCmd::get(signerHIT, JipHostID::getJCertDtmKeyStr(*peerHIT), onGot) == 0;
}

}  // namespace jelvan
