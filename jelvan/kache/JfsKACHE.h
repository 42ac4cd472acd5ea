#pragma once
// The datum cache as a service of the back end: a JfsBase on its own thread,
// "KACHE thread", holding the manager of the followed keys. The session
// starts it right after the DHT command facade and stops it right before
// that facade; it refuses to start without the facade. Nothing in the daemon
// follows a key by itself: post2AddKache is the one way in, from any thread.
#include <memory>
#include <mutex>
#include <string>

#include "JasClock.h"
#include "JdaManager.h"
#include "JfsFacade.h"

namespace jelvan {

class JfsKACHE {
public:
    using Base = JfsBase<JfsKACHE>;

    static const char* threadName() { return "KACHE thread"; }
    // The start and stop routines, on the worker thread (JfsBase posts them).
    static void startup_8WorkThrd(std::shared_ptr<JpsThread>& thread);
    static void startup(const std::shared_ptr<JpsThread>& thread);
    static void shutdown();

    // Posts JdaManager::addKache to the worker thread: 0 posted, -1 the
    // service is not running (logged "KACHE subsystem is not running").
    static int post2AddKache(const JdaManager::KeyPtr& key, const JipMyHostID::ConstPtr& myHI,
                             const JdaManager::HitPtr& hit, const JdaManager::CallbackPtr& cb);

    // The manager, read and written under a lock: callers on any thread
    // copy it while the worker thread starts or stops the service.
    static JdaManager::Ptr sgetKacheMgr();

private:
    static void ssetKacheMgr(const JdaManager::Ptr& mgr);
    static std::mutex& srefMgrLock();
    static JdaManager::Ptr& srefMgr();
};

}  // namespace jelvan
