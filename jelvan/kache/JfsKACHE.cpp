#include "JfsKACHE.h"

#include "JdaFsOps.h"
#include "JdaUtils.h"
#include "JfsDhtCmd.h"
#include "JprConfig.h"
#include "JprConfigClock.h"
#include "JprLog.h"

namespace jelvan {

std::mutex& JfsKACHE::srefMgrLock() {
    static std::mutex* const lock = new std::mutex();
    return *lock;
}

JdaManager::Ptr& JfsKACHE::srefMgr() {
    static JdaManager::Ptr* const mgr = new JdaManager::Ptr();
    return *mgr;
}

JdaManager::Ptr JfsKACHE::sgetKacheMgr() {
    std::lock_guard<std::mutex> g(srefMgrLock());
    return srefMgr();
}

void JfsKACHE::ssetKacheMgr(const JdaManager::Ptr& mgr) {
    JdaManager::Ptr old;
    {
        std::lock_guard<std::mutex> g(srefMgrLock());
        old.swap(srefMgr());
        srefMgr() = mgr;
    }
    // The old manager and its records go here, outside the lock, on the worker thread.
}

void JfsKACHE::startup_8WorkThrd(std::shared_ptr<JpsThread>& thread) { startup(thread); }

void JfsKACHE::startup(const std::shared_ptr<JpsThread>& thread) {
    JPR_FA(JfsDhtCmd::isStarted(), "DhtCmd subsystem is not started");
    const JipMyHostID::ConstPtr myHI = JprConfig::getMyHostID();
    if (!myHI) {
        JLOG_ERROR("no own identity configured: KACHE subsystem not started");
        if (Base::sIsDedicateThd) thread->stop();
        return;
    }
    const std::string& dir = JdaUtils::srefJdaDtmFileBaseDir();
    std::string reason;
    // Without its directory the cache still follows keys; only its files are not written.
    if (!jdaPreparePrivateDir(dir, reason)) JLOG_ERROR("KACHE directory %s is not usable: %s", dir, reason);
    const JdaManager::Ptr mgr = JdaManager::create(thread, myHI, dir, jprConfigClock());
    JPR_FA(mgr != 0, "error initializing KACHE manager");
    ssetKacheMgr(mgr);
    Base::sStatus = JFS_BASE_RUNNING;
}

void JfsKACHE::shutdown() {
    ssetKacheMgr(JdaManager::Ptr());
    Base::sStatus = JFS_BASE_STOPPED;
}

int JfsKACHE::post2AddKache(const JdaManager::KeyPtr& key, const JipMyHostID::ConstPtr& myHI,
                            const JdaManager::HitPtr& hit, const JdaManager::CallbackPtr& cb) {
    const JdaManager::Ptr mgr = sgetKacheMgr();
    if (!mgr) {
        JLOG_WARNING("KACHE subsystem is not running");
        return -1;
    }
    // A request that runs after the service stopped finds its manager gone
    // and does nothing.
    const int rc = mgr->refThread()->post([mgr, key, myHI, hit, cb] {
        if (sgetKacheMgr() == mgr) mgr->addKache(key, myHI, hit, cb);
    });
    if (rc != 0) {
        JLOG_WARNING("KACHE subsystem is not running");
        return -1;
    }
    return 0;
}

}  // namespace jelvan
