#pragma once
// The tracker of one own identity's host certificate, on the certificate
// service's thread ("JCERT thread"):
//   - at start it loads the certificate from the identity's certificate
//     file (an XML file with one element "mycert");
//   - it arms a one-shot timer that fires the manager's lead time (300 s)
//     before the certificate ends;
//   - when the timer fires it asks the DHT for the certificate datums under
//     "JCT-" + own HIT, adopts the newest usable one (checked: signed by the
//     network identity, a certificate of this HIT), writes it back to the
//     file and arms the timer again.
// A host without a usable certificate (none yet, the file missing or bad, or
// the certificate ended) whose network identity is known (from the file, or
// <network-id> of the domain's configuration) looks for one in the DHT on a
// retry schedule (2 s doubling to 60 s) until it finds one: that is how a
// machine gets its first certificate once the operator has issued it. A
// renewal that is not found is looked for again on the same schedule.
//
// States: idle (no timer, no check: no network identity known), waiting (a
// timer armed), checking (a DHT check running). Timer and DHT answers hold
// the tracker weakly.
#include <cstdint>
#include <memory>

#include "JasClock.h"
#include "JctJdbGetOp.h"
#include "JipMyHostID.h"
#include "JtvVal_DHT_DATUM.h"
#include "JtvVal_HOST_ID.h"

namespace jelvan {

class JctManager;

class JctTracker : public std::enable_shared_from_this<JctTracker> {
public:
    using Ptr = std::shared_ptr<JctTracker>;
    enum State : int { TRACKER_IDLE = 0, TRACKER_WAITING = 1, TRACKER_CHECKING = 2 };

    // Loads the file, arms the timer (or checks at once); empty (logged)
    // when no timer can be made. Runs on the manager's thread.
    static Ptr create(const JipMyHostID::ConstPtr& me, const std::weak_ptr<JctManager>& mgr);
    JctTracker(const JipMyHostID::ConstPtr& me, const std::weak_ptr<JctManager>& mgr);
    JctTracker(const JctTracker&) = delete;
    JctTracker& operator=(const JctTracker&) = delete;
    virtual ~JctTracker();

    // 0 when the file's certificate is now the identity's; -1 (logged) when
    // there is no file name, or the file is missing, not XML, has no
    // "mycert", or holds no valid certificate of this HIT by the network
    // identity. Never ends the process.
    int initMyJCert_viaXmlFile();
    // delayMs non-zero: arms the timer for it. Else from the certificate's
    // end: 0 when armed (or checked at once within the lead time, with
    // checkNowIfDue); -5 when the identity holds no certificate that has not
    // ended (a retry is armed when the network identity is known).
    int startExpTimer(std::uint64_t delayMs, bool checkNowIfDue);
    static void sdone_ExpTimer(const std::weak_ptr<JctTracker>& wTracker, int errorCode);
    // The end of a DHT check: the adopted datum and its end, or none.
    void done_JCertCheck(const JtvVal_DHT_DATUM::Ptr& datum, std::uint64_t endUs);
    int renewMyJCert(const JtvVal_DHT_DATUM::Ptr& datum, std::uint64_t endUs);
    // 0 written; -1 no certificate element; -2 the file cannot be written
    // (or no file is named).
    int saveMyJCert2XmlFile(const JtvVal_DHT_DATUM::ConstPtr& datum, const JtvVal_HOST_ID::Ptr& signerHostId);

    // The network identity that signs this host's certificates: the one the
    // identity holds, else the one the manager was given; empty when neither.
    JipHostID::ConstPtr getSignerHI() const;
    JipHIT::ConstPtr refSignerHITPtr() const;
    const JipHIT::ConstPtr& refSigneeHITPtr() const { return mqMyPrivKey->refHITPtr(); }
    const JipMyHostID::ConstPtr& refMyHI() const { return mqMyPrivKey; }
    // The manager's thread; the null thread (logged) when it is gone.
    JpsThread::Ptr refOwnerThreadPtr() const;
    std::shared_ptr<JctManager> lockManager() const { return qOwnerMgr.lock(); }

    State getState() const;
    // The wait of the armed timer, 0 when none is armed.
    std::uint64_t armedWaitMs() const;

private:
    void onTimer();
    // Arms the next look-up of a missing or ending certificate, when a
    // signer is known; false (idle) otherwise.
    bool scheduleRetry();
    std::string utcText(std::int64_t us) const;

    JipMyHostID::ConstPtr mqMyPrivKey;
    JasClockTimer::Ptr mqExpTimer;
    JctJdbGetOp::Ptr mqJCertCheckOp;
    std::weak_ptr<JctManager> qOwnerMgr;
    std::weak_ptr<JctTracker> mSelf;
    std::uint64_t mRetryMs;
};

}  // namespace jelvan
