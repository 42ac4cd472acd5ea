/*
 * Runs one DHT look-up of the tracker's own certificate and reports the outcome to the tracker by
 * a single done_JCertCheck call. create starts the get with a callback that holds the op weakly;
 * the answer goes through got_JCertDatum to got, which filters the datums, sorts them by nonce and
 * checks them until one passes. The tracker owns the op, while the op refers back to it by plain
 * reference, so an op must not be used once its tracker is gone.
 */
#include "JctJdbGetOp.h"

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <limits>
#include <vector>

#include "JctConstants.h"
#include "JctManager.h"
#include "JctTracker.h"
#include "JctUtils.h"
#include "JfsDhtCmd.h"
#include "JprLog.h"

namespace jelvan {

namespace {

// The algorithm byte a got datum names: DSA, RSA and none stay, anything else is "unsupported".
SigAlgorithmType sigAlgorithmOf(std::uint8_t byte) {
    return byte == ALG_DSA || byte == ALG_RSA || byte == ALG_RESERVED ? static_cast<SigAlgorithmType>(byte)
                                                                      : ALG_UNSUPPORTED;
}

// A TTL of 0 means no end, so such a datum passes both end tests in got. Otherwise the TTL in
// seconds is widened before the multiplication: 5000 s is already 5,000,000,000 us, more than 32
// bits hold.
std::int64_t endOf(const JdbGotum& g) {
    if (g.getTTL() == 0) return std::numeric_limits<std::int64_t>::max();
    return g.get2CTime() + static_cast<std::int64_t>(g.getTTL()) * 1000000;
}

}  // namespace

JtvVal_DHT_DATUM::Ptr JctJdbGetOp::restoreDatum(const JdbGotum& g) {
    const JipHIT& putter = g.refPutterHITPtr() ? *g.refPutterHITPtr() : *JipHIT::srefKeyZeroPtr();
    return JtvVal_DHT_DATUM::create(g.get2CTime(), g.getTTL(), g.getNonce(), putter, g.refKeyStr(), g.refValueStr(),
                                    g.refAnnexStr(), sigAlgorithmOf(g.getSigAlgorithm()), g.refSignatureStr());
}

JctJdbGetOp::Ptr JctJdbGetOp::create(JctTracker& tracker) {
    const auto op = std::make_shared<JctJdbGetOp>(tracker);
    const JipHIT::ConstPtr signer = tracker.refSignerHITPtr();
    const std::string own = to_string(*tracker.refSigneeHITPtr());
    if (!signer) {
        JLOG_RETURN_ERROR("error checking JCert for %s (Signer:%s)", own, "none");
        return {};
    }
    // A strong capture would let a pending get keep the op, and its reference to the tracker,
    // beyond the tracker's own life.
    std::weak_ptr<JctJdbGetOp> weak = op;
    const auto onGot = JdbGetCB::create(tracker.refOwnerThreadPtr(),
                                        [weak](const GDatumQs_info::ConstPtr& result) { got_JCertDatum(weak, result); });
    // -101 marks a callback that could not be created and shares the failure path of a get that
    // did not start; onTimer then receives an empty pointer.
    const int rc = onGot ? JfsDhtCmd::get(signer, JipHostID::getJCertDtmKeyStr(*tracker.refSigneeHITPtr()), onGot)
                         : -101;
    if (rc != 0) {
        JLOG_RETURN_ERROR("error checking JCert for %s (Signer:%s)", own, to_string(*signer));
        return {};
    }
    return op;
}

void JctJdbGetOp::got_JCertDatum(const std::weak_ptr<JctJdbGetOp>& wOp, const GDatumQs_info::ConstPtr& result) {
    const Ptr op = wOp.lock();  // held across the call: the tracker lets go of it
    if (!op) {
        JLOG_DEBUG("JctJdbGetOp is freed");
        return;
    }
    op->got(result);
}

void JctJdbGetOp::got(const GDatumQs_info::ConstPtr& result) {
    JctTracker& tracker = mOwner;
    const JipHIT::ConstPtr& own = tracker.refSigneeHITPtr();
    const std::string key = JipHostID::getJCertDtmKeyStr(*own);
    if (!result) {
        JLOG_DEBUG("Error getting JCert-Datum for %s", to_string(*own));
        tracker.done_JCertCheck(nullptr, 0);
        return;
    }
    if (!result->mqGDatumQs) {
        JLOG_WARNING("Network error (timeout) querying for JCert-Datum '%s'", key);
        tracker.done_JCertCheck(nullptr, 0);
        return;
    }
    if (result->mqGDatumQs->empty()) {
        JLOG_DEBUG("JCert-Datum of %s not found.", key);
        tracker.done_JCertCheck(nullptr, 0);
        return;
    }
    // The strong pointer keeps the manager and its clock alive for the rest of the method. The
    // signer is taken once, so all candidates are checked against the same identity.
    const std::shared_ptr<JctManager> mgr = tracker.lockManager();
    const JipHostID::ConstPtr signer = tracker.getSignerHI();
    if (!mgr || !signer) {
        tracker.done_JCertCheck(nullptr, 0);
        return;
    }
    const std::int64_t now = mgr->refClock().epochUs();
    const std::int64_t limit = now + kJCertFutureSkewUs;
    const std::int64_t current = static_cast<std::int64_t>(tracker.refMyHI()->getJCertExpTimeInUS2Epoch());
    std::vector<std::shared_ptr<const JdbGotum>> candidates;
    for (const auto& g : *result->mqGDatumQs) {
        if (!g) continue;
        const std::int64_t end = endOf(*g);
        // Both tests are needed: once the held certificate has ended, a datum could end later than
        // it and still before now. An equal end is dropped too, so a look-up moves on only to a
        // later end.
        if (end <= current || end <= now) continue;
        if (g->get2CTime() > limit) {
            JLOG_DEBUG("skip JCertDatum too far in the future %s (%s) UTC",
                       boost::posix_time::to_simple_string(mgr->refClock().toUnivPTime(g->get2CTime())),
                       boost::posix_time::to_simple_string(mgr->refClock().toUnivPTime(limit)));
            continue;
        }
        candidates.push_back(g);
    }
    // The newest first (the largest nonce; of equal nonces the first got);
    // only one that passes the certificate check is adopted.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const std::shared_ptr<const JdbGotum>& a, const std::shared_ptr<const JdbGotum>& b) {
                         // Strictly greater, because a sort's ordering must be false for equal
                         // items; nonces 3, 7, 7 come out as 7, 7, 3.
                         return a->getNonce() > b->getNonce();
                     });
    for (const auto& g : candidates) {
        const JtvVal_DHT_DATUM::Ptr datum = restoreDatum(*g);
        if (!datum) {
            JLOG_WARNING("error restoring JCert-Datum : %s", to_string(*own));
            continue;
        }
        std::uint64_t end = 0;
        // A failure moves on to the next nonce: if 9 fails and 7 passes, 7 is adopted. The end
        // handed on is the one this check reports, not the one from endOf.
        if (!JctUtils::checkJCertDtm(datum, own, signer, end)) {
            JLOG_WARNING("JCert-Datum of %s with nonce %d fails its check: skipped", to_string(*own), g->getNonce());
            continue;
        }
        // The tracker may already have started its next check when this call returns, since
        // renewMyJCert runs the timer logic again at once.
        tracker.done_JCertCheck(datum, end);
        return;
    }
    JLOG_DEBUG("No new JCert-Datum found");
    tracker.done_JCertCheck(nullptr, 0);
}

}  // namespace jelvan
