/*
 * Looks for a renewed certificate of the peer and reports a single outcome to the manager through
 * certCheckDone. create starts the fetch; its answer passes through sdone_gotJCertDatum into the
 * association's runGuarded, where got_JCertDatum filters, sorts and examines the datums. A network
 * error, an empty answer and a lack of acceptable datums all end as false with expiry 0.
 */
#include "JscCertRecheck.h"

#include <algorithm>
#include <vector>

#include "JprLog.h"
#include "JscConstants.h"
#include "JscLinkFSM.h"
#include "JscUpdateMgr.h"

namespace jelvan {

// The caller must hold on to the returned pointer: the callback has only a weak one, so an answer
// that arrives after the operation is released is logged and dropped.
JscCertRecheck::Ptr JscCertRecheck::create(JscUpdateMgr& mgr, JscCertIf& service) {
    auto op = std::make_shared<JscCertRecheck>(mgr, service);
    const JipHostID::ConstPtr signer = mgr.refSignerHI();
    const JipHIT::ConstPtr signerHIT = signer ? signer->refHITPtr() : JipHIT::ConstPtr();
    std::weak_ptr<JscCertRecheck> wOp = op;
    const bool started = service.fetchJCertDatums(
        mgr.refPeerHIT(), signerHIT,
        [wOp](bool networkOk, const JscCertIf::DatumsPtr& datums) { sdone_gotJCertDatum(wOp, networkOk, datums); });
    if (!started) {
        JLOG_RETURN_ERROR("error checking JCert for %s (Signer:%s)", mgr.refFsm().peerText(),
                          signerHIT ? to_string(*signerHIT) : std::string("(none)"));
        return {};
    }
    return op;
}

JscCertRecheck::JscCertRecheck(JscUpdateMgr& mgr, JscCertIf& service) : mMgr(mgr), mService(service) {}

void JscCertRecheck::sdone_gotJCertDatum(const std::weak_ptr<JscCertRecheck>& wOp, bool networkOk,
                                         const JscCertIf::DatumsPtr& datums) {
    const Ptr op = wOp.lock();  // held across the call: certCheckDone lets go of it
    if (!op) {
        JLOG_DEBUG("JctJdbGetOp is freed");
        return;
    }
    JscLinkFSM& fsm = op->mMgr.refFsm();
    fsm.runGuarded([op, networkOk, datums]() { op->got_JCertDatum(networkOk, datums); });
}

void JscCertRecheck::got_JCertDatum(bool networkOk, const JscCertIf::DatumsPtr& datums) {
    JscLinkFSM& fsm = mMgr.refFsm();
    const std::string peer = fsm.peerText();
    if (!networkOk) {
        JLOG_WARNING("Network error (timeout) querying for JCert-Datum '%s'", peer);
        mMgr.certCheckDone(false, 0);
        return;
    }
    if (!datums || datums->empty()) {
        JLOG_DEBUG("JCert-Datum of %s not found.", peer);
        mMgr.certCheckDone(false, 0);
        return;
    }
    const std::int64_t current = fsm.getPeerCertExpiry();
    const std::int64_t now = fsm.refHost().epochNowUs();
    std::vector<JtvVal_DHT_DATUM::ConstPtr> candidates;
    for (const auto& d : *datums) {
        if (!d) continue;
        const std::int64_t ctime = d->getCreationTime();
        // Creation time is in microseconds and the TTL in seconds: a TTL of 86400 adds
        // 86,400,000,000, hence the 64-bit multiplication. A TTL of 0 means no expiry.
        const std::int64_t expiry =
            d->getTTL() == 0 ? kNoCertExpiry : ctime + static_cast<std::int64_t>(d->getTTL()) * 1000000;
        if (expiry <= current) continue;
        if (ctime > now + kCertFutureSkewUs) {
            JLOG_DEBUG("skip JCertDatum too far in the future %s (%s) UTC", JscLinkFSM::utcText(ctime),
                       JscLinkFSM::utcText(now + kCertFutureSkewUs));
            continue;
        }
        candidates.push_back(d);
    }
    // Datums with equal nonces keep the order in which they were fetched.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const JtvVal_DHT_DATUM::ConstPtr& a, const JtvVal_DHT_DATUM::ConstPtr& b) {
                         return a->getNonce() > b->getNonce();
                     });
    const JipHostID::ConstPtr signer = mMgr.refSignerHI();
    for (const auto& d : candidates) {
        const std::int64_t examined = mService.examineJCertDatum(d, mMgr.refPeerHIT(), signer);
        // The service's result must itself lie after both the present time and the current expiry;
        // otherwise the next candidate is tried. An adopted certificate therefore always extends
        // the peer's expiry.
        if (examined > now && examined > current) {
            mMgr.certCheckDone(true, examined);
            return;
        }
        JLOG_WARNING("JCert-Datum of %s (nonce %d) refused by the certificate service (%lld)", peer, d->getNonce(),
                     static_cast<long long>(examined));
    }
    JLOG_DEBUG("No new JCert-Datum found");
    mMgr.certCheckDone(false, 0);
}

}  // namespace jelvan
