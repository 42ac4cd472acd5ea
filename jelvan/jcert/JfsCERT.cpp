/*
 * Puts the certificate manager into service and takes it out again, and lets other threads have a
 * peer's certificate checked on the manager's thread. One mutex guards the process-wide manager
 * and clock pointers; users copy the shared pointer under it and work on the copy. A check from
 * another thread is posted as a task, and its answer comes back through a pipe.
 */
#include "JfsCERT.h"

#include "JprConfig.h"
#include "JprConfigClock.h"
#include "JprLog.h"

namespace jelvan {

std::mutex& JfsCERT::srefLock() {
    // Allocated and not deleted, like the two objects below, so it stays usable for threads that
    // still call in while static objects are destroyed at exit.
    static std::mutex* const lock = new std::mutex();
    return *lock;
}

// Returns a reference to the shared pointer itself, so callers hold srefLock for as long as they
// use it.
JctManager::Ptr& JfsCERT::srefMgr() {
    static JctManager::Ptr* const mgr = new JctManager::Ptr();
    return *mgr;
}

JasClock::Ptr& JfsCERT::srefClock() {
    static JasClock::Ptr* const clock = new JasClock::Ptr(jprConfigClock());
    return *clock;
}

JctManager::Ptr JfsCERT::sgetJCertMgr() {
    std::lock_guard<std::mutex> g(srefLock());
    return srefMgr();
}

void JfsCERT::ssetJCertMgr(const JctManager::Ptr& mgr) {
    JctManager::Ptr old;
    {
        std::lock_guard<std::mutex> g(srefLock());
        old.swap(srefMgr());
        srefMgr() = mgr;
    }
    // The old manager and its trackers go here, outside the lock, on the worker thread.
}

void JfsCERT::setClock(const JasClock::Ptr& clock) {
    std::lock_guard<std::mutex> g(srefLock());
    srefClock() = clock ? clock : jprConfigClock();
}

void JfsCERT::startup_8WorkThrd(std::shared_ptr<JpsThread>& thread) { startup(thread); }

void JfsCERT::startup(const std::shared_ptr<JpsThread>& thread) {
    std::vector<JipMyHostID::ConstPtr> myHIs;
    JipHostID::ConstPtr networkHI;
    // Without a configuration the lists stay empty: the manager logs that it has no key, but still
    // runs and can examine peers' datums.
    if (JprConfig::isInitialized()) {
        myHIs = JprConfig::getMyHIQList();
        networkHI = JprConfig::getNetworkHI();
    }
    JasClock::Ptr clock;
    {
        std::lock_guard<std::mutex> g(srefLock());
        clock = srefClock();
    }
    const JctManager::Ptr sqJCertMgr = JctManager::create(thread, nullptr, clock, networkHI, myHIs);
    JPR_FA(sqJCertMgr != 0, "error initializing JCERT manager");
    ssetJCertMgr(sqJCertMgr);
    Base::sStatus = JFS_BASE_RUNNING;
}

void JfsCERT::shutdown() {
    ssetJCertMgr(JctManager::Ptr());
    Base::sStatus = JFS_BASE_STOPPED;
}

std::int64_t JfsCERT::pipe2examineJCertDatum(const JtvVal_DHT_DATUM::ConstPtr& datum, const JipHIT::ConstPtr& peerHIT,
                                             const JipHostID::ConstPtr& signer, int waitSec) {
    const JctManager::Ptr mgr = sgetJCertMgr();
    if (!mgr) {
        JLOG_WARNING("JCERT subsystem is not running");
        return -1;
    }
    const JpsThread::Ptr thread = mgr->refThread();
    if (!thread) return -1;
    // Posting to the current thread and then waiting would block the very thread that has to run
    // the task.
    if (thread->isCurrentThread()) return mgr->examineJCertDatum(datum, peerHIT, signer);
    const auto pipe = PipeTObj<std::int64_t>::create(-1);
    if (!pipe) {
        JLOG_WARNING("out of memory : no pipe created");
        return -1;
    }
    std::weak_ptr<JctManager> weak = mgr;
    // The arguments are captured by value because the caller may have stopped waiting when the
    // task runs. If the manager has gone by then, nothing is written and the caller gets no
    // answer.
    const int rc = thread->post([weak, pipe, datum, peerHIT, signer] {
        if (const JctManager::Ptr m = weak.lock()) pipe->write(m->examineJCertDatum(datum, peerHIT, signer));
    });
    if (rc != 0) {
        JLOG_WARNING("error posting piped call");
        return -1;
    }
    return pipe->read(waitSec);
}

}  // namespace jelvan
