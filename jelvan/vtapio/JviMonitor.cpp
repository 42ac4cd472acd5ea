/*
 * Runs one address watch on a thread of its own: updateCfg makes the thread and the watch and
 * posts the blocking read loop as the thread's work. The destructor stops the watch before it
 * waits for the thread. A monitor takes one configuration in its life, since mThread is never
 * cleared once set.
 */
#include "JviMonitor.h"

#include "JprLog.h"
#include "detail/JviVipWatch.h"

namespace jelvan {

JviMonitor::Ptr JviMonitor::create(RestoreFn restore) {
    Ptr p = std::make_shared<JviMonitor>(std::move(restore));
    p->mSelf = p;
    return p;
}

JviMonitor::JviMonitor(RestoreFn restore) : mRestore(std::move(restore)) {}

JviMonitor::~JviMonitor() {
    // run() reads until stop(), so joining first would wait without end.
    if (mWatch) mWatch->stop();
    if (mThread) {
        if (mThread->isCurrentThread()) {
            mThread->resetDummyWork();  // a thread never waits for its own end
        } else {
            mThread->join();
        }
    }
}

int JviMonitor::updateCfg(const JviConfig& cfg) {
    const std::uint32_t vipHost = cfg.getVIP().to_uint();
    if (mThread) {
        JLOG_WARNING("VIF-Monitor does not support multiple config. updateCfg yet: device: %s, VIP: %s/%d",
                     cfg.getName(), std::to_string(vipHost), static_cast<int>(cfg.getPrefixLength()));
        return -1;
    }
    mThread = JpsThread::create("VIF Monitor");
    if (!mThread) {
        JLOG_RETURN_ERROR("error creating VIF Monitor Thread");
        return -1;
    }
    const auto bytes = cfg.getVIP().to_bytes();
    mWatch = std::make_shared<JviVipWatch>(bytes.data(), cfg.getPrefixLength(), cfg.getName());
    // The posted work holds copies and not the monitor, so it keeps the watch alive without
    // keeping the monitor from being destroyed.
    std::shared_ptr<JviVipWatch> watch = mWatch;
    RestoreFn restore = mRestore;
    mThread->post([watch, restore] {
        watch->run([&restore] {
            if (restore) restore();
        });
    });
    return 0;
}

}  // namespace jelvan
