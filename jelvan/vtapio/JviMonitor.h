#pragma once
// The monitor of the own VIP: once a DHCP answer has put the VIP on the TAP
// interface, it watches the system's address changes (rtnetlink) on its own
// thread "VIF Monitor" and calls the restore callback each time the VIP is
// removed from its interface. The callback runs on the monitor's thread and
// should only post (the facade passes JfsVIF::post2restoreVIPs). Destroying
// the monitor ends the watch and its thread.
#include <functional>
#include <memory>

#include "JpsThread.h"
#include "JviConfig.h"

namespace jelvan {

class JviVipWatch;

class JviMonitor {
public:
    using Ptr = std::shared_ptr<JviMonitor>;
    using RestoreFn = std::function<void()>;

    static Ptr create(RestoreFn restore);
    explicit JviMonitor(RestoreFn restore);
    virtual ~JviMonitor();
    JviMonitor(const JviMonitor&) = delete;
    JviMonitor& operator=(const JviMonitor&) = delete;

    // Starts watching cfg's VIP on cfg's interface: 0, or -1 when a watch
    // runs already (it stays on its VIP) or no thread could be made.
    int updateCfg(const JviConfig& cfg);

private:
    RestoreFn mRestore;
    JpsThread::Ptr mThread;
    std::shared_ptr<JviVipWatch> mWatch;
    std::weak_ptr<JviMonitor> mSelf;
};

}  // namespace jelvan
