#pragma once
// The certificate service: a JfsBase on its own thread, "JCERT thread",
// holding the manager (JctManager) of the own identities' certificate
// trackers, and answering the association's check of a peer's certificate.
// The network object starts it first of the overlay's facades and stops it
// with them.
//
// pipe2examineJCertDatum is called from the packet thread while it handles
// an I2 or R2 and waits up to kJCertExamineWaitSec for the answer; on "JCERT
// thread" itself it runs inline.
#include <cstdint>
#include <memory>
#include <mutex>

#include "JasClock.h"
#include "JctConstants.h"
#include "JctManager.h"
#include "JfsFacade.h"

namespace jelvan {

class JfsCERT {
public:
    using Base = JfsBase<JfsCERT>;

    static const char* threadName() { return kJCertThreadName; }
    // The start and stop routines, on the worker thread (JfsBase posts them):
    // the manager over the configuration's own identities and network
    // identity (none without a configuration), on the given clock.
    static void startup_8WorkThrd(std::shared_ptr<JpsThread>& thread);
    static void startup(const std::shared_ptr<JpsThread>& thread);
    static void shutdown();

    // > 0 the end of datum as a valid certificate of peerHIT by signer; -1
    // the service is not running (logged "JCERT subsystem is not running")
    // or no answer came in waitSec; -2 not valid; -3 no signer.
    static std::int64_t pipe2examineJCertDatum(const JtvVal_DHT_DATUM::ConstPtr& datum,
                                               const JipHIT::ConstPtr& peerHIT, const JipHostID::ConstPtr& signer,
                                               int waitSec = kJCertExamineWaitSec);

    // The manager while the service runs, else empty; any thread.
    static JctManager::Ptr sgetJCertMgr();
    // The clock of the next start (the system clock by default); tests step it.
    static void setClock(const JasClock::Ptr& clock);

private:
    static void ssetJCertMgr(const JctManager::Ptr& mgr);
    static std::mutex& srefLock();
    static JctManager::Ptr& srefMgr();
    static JasClock::Ptr& srefClock();
};

}  // namespace jelvan
