/*
 * Keeps one identity's host certificate current by loading it from a file, waiting until shortly
 * before its end, looking for a successor in the DHT and saving what it adopts. Control runs in a
 * circle: startExpTimer arms the timer, sdone_ExpTimer leads to onTimer, which starts a
 * JctJdbGetOp, and done_JCertCheck either renews and starts the wait again or arms a retry.
 * mqJCertCheckOp marks a running check, and the timer is cleared before one starts. The state has
 * no lock, so the methods that change it belong on the manager's thread.
 */
#include "JctTracker.h"

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "JctConstants.h"
#include "JctManager.h"
#include "JctUtils.h"
#include "JkgMyCert.h"
#include "JkgXmlNode.h"
#include "JprLog.h"
#include "XMLNode.h"

namespace jelvan {

JctTracker::JctTracker(const JipMyHostID::ConstPtr& me, const std::weak_ptr<JctManager>& mgr)
    : mqMyPrivKey(me), qOwnerMgr(mgr), mRetryMs(kJCertRetryFirstMs) {
    JPR_FA(mqMyPrivKey!=0, "No Privkey found for tracking");
}

JctTracker::~JctTracker() {
    // The timer is still empty when create gave up because none could be made.
    if (mqExpTimer) mqExpTimer->clear();
}

JctTracker::Ptr JctTracker::create(const JipMyHostID::ConstPtr& me, const std::weak_ptr<JctManager>& mgr) {
    const Ptr tracker = std::make_shared<JctTracker>(me, mgr);
    // Set before anything else runs, as startExpTimer below may pass mSelf straight to
    // sdone_ExpTimer, which does nothing but log when it cannot lock it.
    tracker->mSelf = tracker;
    tracker->initMyJCert_viaXmlFile();
    const std::shared_ptr<JctManager> qOwnerMgr = mgr.lock();
    JPR_FA(qOwnerMgr!=0, "internal error");
    // Known from the configuration, the network identity lets this host
    // check peers and look for its own first certificate before it has one.
    if (!me->peekNetHIPtr() && qOwnerMgr->refNetworkHI()) me->setMyJCert(qOwnerMgr->refNetworkHI(), nullptr, 0);
    std::weak_ptr<JctTracker> weak = tracker;
    // The tracker owns the timer, so a strong capture in its callback would form a cycle and
    // neither would be freed.
    tracker->mqExpTimer = qOwnerMgr->refClock().makeTimer(
        qOwnerMgr->refThread(), [weak] { sdone_ExpTimer(weak, 0); }, JasClock::Base::EPOCH);
    if (!tracker->mqExpTimer) {
        JLOG_RETURN_ERROR("unable to create Timer");
        return {};
    }
    // With true, a certificate that is already within its lead time is checked now instead of
    // after a retry delay.
    tracker->startExpTimer(0, true);
    return tracker;
}

std::string JctTracker::utcText(std::int64_t us) const {
    const std::shared_ptr<JctManager> mgr = qOwnerMgr.lock();
    // Without the manager there is no clock to convert with, so the log gets the raw microseconds.
    if (!mgr) return std::to_string(us);
    return boost::posix_time::to_simple_string(mgr->refClock().toUnivPTime(us));
}

JipHostID::ConstPtr JctTracker::getSignerHI() const {
    if (const JipHostID::ConstPtr held = mqMyPrivKey->peekNetHIPtr()) return held;
    const std::shared_ptr<JctManager> mgr = qOwnerMgr.lock();
    return mgr ? mgr->refNetworkHI() : JipHostID::ConstPtr();
}

JipHIT::ConstPtr JctTracker::refSignerHITPtr() const {
    const JipHostID::ConstPtr signer = getSignerHI();
    return signer ? signer->refHITPtr() : JipHIT::ConstPtr();
}

JpsThread::Ptr JctTracker::refOwnerThreadPtr() const {
    const std::shared_ptr<JctManager> mgr = qOwnerMgr.lock();
    if (!mgr) {
        JLOG_DEBUG("JctManager is freed");
        return JpsThread::srefNullThrdPtr();
    }
    return mgr->refThread();
}

JctTracker::State JctTracker::getState() const {
    if (mqJCertCheckOp) return TRACKER_CHECKING;
    return mqExpTimer && mqExpTimer->isArmed() ? TRACKER_WAITING : TRACKER_IDLE;
}

std::uint64_t JctTracker::armedWaitMs() const {
    return mqExpTimer && mqExpTimer->isArmed() ? mqExpTimer->getWaitMs() : 0;
}

// ---- the certificate file ----------------------------------------------------------

int JctTracker::initMyJCert_viaXmlFile() {
    const JipHIT::ConstPtr& qMyHIT = mqMyPrivKey->refHITPtr();
    const std::string own = to_string(*qMyHIT);
    const std::string fname = mqMyPrivKey->getJCertFname();
    if (fname.empty()) {
        JLOG_WARNING("No HIT-Cert file is specified for %s", own);
        return -1;
    }
    // A file that is missing or broken leaves this host without a
    // certificate (logged); it never ends the daemon.
    std::string errorText;
    const XMLNode xMYCERT = XMLNode::openFile(fname, "mycert", errorText);
    if (xMYCERT.isEmpty()) {
        JLOG_ERROR("no usable HIT-Cert file for %s: %s", own, errorText);
        return -1;
    }
    const char* pText = xMYCERT.getText();
    const std::string strHitCERT = hexStr2binStr(pText ? pText : "");
    if (strHitCERT.empty()) {
        JLOG_ERROR("bad HIT-CERT string in %s", fname);
        return -1;
    }
    JipHostID::ConstPtr qNetworkHI;
    JtvVal_DHT_DATUM::Ptr qTlvMyJCertDtm;
    std::uint64_t end = 0;
    // The signer comes out of the certificate text itself, so success here shows only that the
    // file agrees with itself and with this HIT; the comparison below ties it to the expected
    // network.
    if (!JctUtils::parseHitCERTStr(strHitCERT, qMyHIT, qNetworkHI, qTlvMyJCertDtm, end)) {
        JLOG_ERROR("error parsing <mycert> element: invalid HIT-CERT (%s)", fname);
        return -1;
    }
    // Only a certificate of this host's own network counts: the one the
    // identity already holds, else the one the configuration names.
    const JipHostID::ConstPtr expected = getSignerHI();
    // The HITs are compared, not the pointers, since the two identities are separate objects. When
    // no network identity is expected, the file's signer passes and is stored with the certificate
    // below.
    if (expected && *expected->refHITPtr() != *qNetworkHI->refHITPtr()) {
        JLOG_ERROR("HIT-Cert in %s is signed by %s, not by the network identity %s", fname,
                   to_string(*qNetworkHI->refHITPtr()), to_string(*expected->refHITPtr()));
        return -1;
    }
    JLOG_INFO("found JCert for %s, signed by %s, expires at %s", own, to_string(*qNetworkHI->refHITPtr()),
              utcText(static_cast<std::int64_t>(end)));
    // An older certificate than the one held (a restart of the service) is not taken back.
    if (end <= mqMyPrivKey->getJCertExpTimeInUS2Epoch()) return 0;
    // The call goes through a pointer to const, yet it changes the certificate of the identity
    // object, which the configuration's list refers to as well.
    mqMyPrivKey->setMyJCert(qNetworkHI, qTlvMyJCertDtm, end);
    return 0;
}

int JctTracker::saveMyJCert2XmlFile(const JtvVal_DHT_DATUM::ConstPtr& datum, const JtvVal_HOST_ID::Ptr& signerHostId) {
    const std::string fname = mqMyPrivKey->getJCertFname();
    const JipHIT::ConstPtr signer = refSignerHITPtr();
    const std::shared_ptr<JctManager> mgr = qOwnerMgr.lock();
    // Both conditions guard the arguments: signer and mgr are dereferenced only when both are
    // present, otherwise an empty element pointer leads to the -1 below.
    const JkgMyCert::Ptr cert = signer && mgr ? JkgMyCert::create(*signer, *mqMyPrivKey->refHITPtr(),
                                                                  mqMyPrivKey->domainIdStr(), datum, signerHostId,
                                                                  mgr->refClock().toUnivPTime(0))
                                              : JkgMyCert::Ptr();
    if (!cert) {
        JLOG_WARNING("error creating current HIT-CERT for backup");
        return -1;
    }
    if (fname.empty()) {
        JLOG_DEBUG("no HIT-Cert file to keep the certificate of %s in", to_string(*mqMyPrivKey->refHITPtr()));
        return -2;
    }
    if (cert->refElement()->print2File(fname) != 0) {
        JLOG_WARNING("error saving current HIT-CERT to file '%s'", fname);
        return -2;
    }
    return 0;
}

// ---- timer, checks and renewal -----------------------------------------------------

int JctTracker::startExpTimer(std::uint64_t delayMs, bool checkNowIfDue) {
    // Each path starts from an unarmed timer, so when no signer is known the tracker really ends
    // up idle.
    mqExpTimer->clear();
    if (delayMs != 0) {
        mqExpTimer->set(delayMs);
        return 0;
    }
    const std::shared_ptr<JctManager> mgr = qOwnerMgr.lock();
    if (!mgr) {
        JLOG_DEBUG("JctManager is freed");
        return -5;
    }
    const std::int64_t now = mgr->refClock().epochUs();
    const std::int64_t end = static_cast<std::int64_t>(mqMyPrivKey->getJCertExpTimeInUS2Epoch());
    // Whole milliseconds, cut off: 999 us left gives 0 and counts as ended. An identity set with
    // an end of 0 gives a large negative value and takes the same path.
    const std::int64_t left = (end - now) / 1000;
    if (left <= 0) {
        // Said for a host that never had one too; the look-up for a new one
        // (when the network identity is known) is told apart.
        JLOG_RETURN_ERROR("HIT-Cert is expired: %s (Now:%s) UTC; no timer started", utcText(end), utcText(now));
        if (scheduleRetry()) {
            JLOG_NOTICE("no HIT-Cert for %s; looking for one at the network in %d ms", to_string(*refSigneeHITPtr()),
                        armedWaitMs());
        }
        return -5;
    }
    // With 3,600,000 ms left and a lead of 300 s the wait is 3,300,000 ms. With 200,000 ms left it
    // is -100,000, which means the lead time has already begun; the arithmetic must therefore stay
    // signed.
    const std::int64_t wait = left - 1000 * static_cast<std::int64_t>(mgr->getLeadSec());
    if (wait > 0) {
        mqExpTimer->set(static_cast<std::uint64_t>(wait));
        return 0;
    }
    // onTimer passes false after a check that could not start. With true it would come straight
    // back to onTimer through sdone_ExpTimer and recurse for as long as the start keeps failing.
    if (checkNowIfDue) {
        sdone_ExpTimer(mSelf, 0);
    } else {
        JLOG_NOTICE("No more timeout tracking (Exp:%s, Now:%s, %d ms)", utcText(end), utcText(now), wait);
        scheduleRetry();
    }
    return 0;
}

bool JctTracker::scheduleRetry() {
    if (!getSignerHI()) return false;
    // The delay is used first and doubled after, so the waits run 2, 4, 8, 16, 32, 60 and then 60
    // s again. It goes back to the first value only in renewMyJCert.
    mqExpTimer->set(mRetryMs);
    mRetryMs = std::min(mRetryMs * 2, kJCertRetryMaxMs);
    return true;
}

void JctTracker::sdone_ExpTimer(const std::weak_ptr<JctTracker>& wTracker, int errorCode) {
    if (errorCode != 0) return;
    // The strong pointer holds the tracker until onTimer has returned, even if its manager lets go
    // of it meanwhile.
    const Ptr tracker = wTracker.lock();
    if (!tracker) {
        JLOG_WARNING("JctTracker is freed");
        return;
    }
    tracker->onTimer();
}

void JctTracker::onTimer() {
    // Starting a second check would replace the running op, and since its callback holds it
    // weakly, the first answer would be lost.
    if (mqJCertCheckOp) {
        JLOG_ERROR("WHY? active mqExpTimer & mqJCertCheckOp should be mutual exclusive... %s",
                   to_string(*refSigneeHITPtr()));
        return;
    }
    mqExpTimer->clear();
    mqJCertCheckOp = JctJdbGetOp::create(*this);
    if (mqJCertCheckOp) return;
    JLOG_WARNING("unable to initiate JCert-Datum check at JDB");
    const std::shared_ptr<JctManager> mgr = qOwnerMgr.lock();
    if (!mgr) {
        JLOG_WARNING("JctManager is freed");
        return;
    }
    // The reminder comes before the timer is set again. startExpTimer then chooses between waiting
    // for the lead time and a retry, depending on how much of the certificate is left.
    mgr->callReminder(*this);
    startExpTimer(0, false);
}

void JctTracker::done_JCertCheck(const JtvVal_DHT_DATUM::Ptr& datum, std::uint64_t endUs) {
    // Must come first: renewMyJCert can reach onTimer again within this call, and a leftover op
    // would make it log an error and return with no timer armed.
    mqJCertCheckOp.reset();
    if (datum) {
        renewMyJCert(datum, endUs);
        return;
    }
    const std::shared_ptr<JctManager> mgr = qOwnerMgr.lock();
    if (!mgr) {
        JLOG_DEBUG("JctManager is freed");
        return;
    }
    // Reached for a network error, for no datum and for datums that all failed, so the reminder is
    // called after each look-up that brings nothing.
    mgr->callReminder(*this);
    // Nothing new yet: look again later rather than let the certificate lapse.
    scheduleRetry();
}

int JctTracker::renewMyJCert(const JtvVal_DHT_DATUM::Ptr& datum, std::uint64_t endUs) {
    const JipHostID::ConstPtr qNetworkHI = getSignerHI();
    if (!qNetworkHI) return -1;  // a check never starts without one
    // The new end must be in the identity before startExpTimer below, which reads it from there to
    // work out the wait.
    mqMyPrivKey->setMyJCert(qNetworkHI, datum, endUs);
    mRetryMs = kJCertRetryFirstMs;
    JLOG_INFO("renewed JCert for %s, signed by %s, expires at %s", to_string(*refSigneeHITPtr()),
              to_string(*qNetworkHI->refHITPtr()), utcText(static_cast<std::int64_t>(endUs)));
    // The result is not used: if the file cannot be written, the renewed certificate still counts
    // in memory and the timer goes on.
    saveMyJCert2XmlFile(datum, JtvVal_HOST_ID::create(*qNetworkHI));
    // If the new certificate is itself within the lead time, the next look-up starts at once. It
    // passes over datums whose end is not later than the one just stored.
    startExpTimer(0, true);
    return 0;
}

}  // namespace jelvan
