/*
 * Turns the configuring calls into start and stop closures kept per slot, then runs them in slot
 * order to bring a stack up and in a separate stop order to take it down. The closures capture
 * copies of their settings, so a builder can start again after a stop. The packet interface is the
 * exception: its settings are stored and its closures made when start or stop needs them. The
 * facades are reached through static calls, so two builders in one process act on the same ones.
 */
#include "JskStackBuilder.h"

#include "JctCertService.h"
#include "JdbStorePlug.h"
#include "JdjSeedLinker.h"
#include "JfsCERT.h"
#include "JfsJOIN.h"
#include "JprLog.h"
#include "JskServiceRun.h"

namespace jelvan {

namespace {

// The join facade's way to the packet interface.
class PifSeedLinker : public JdjSeedLinker {
public:
    int post2linkSeed(const JipHIT::ConstPtr& seedHIT, const JipHIT::ConstPtr& myHIT,
                      const std::list<JioAddr::Ptr>& addrs) override {
        return JfsPIF::post2linkSeed(seedHIT, myHIT, addrs);
    }
    int isSeedLinked(const JipHIT::ConstPtr& seedHIT, const JipHIT::ConstPtr& myHIT) override {
        return JfsPIF::pipe2isSeedLinked(seedHIT, myHIT);
    }
};

}  // namespace

// Not the start order reversed: certificates start first but stop third. A new slot needs an entry
// here too, since an entry left out of the initializer would become 0, which is kCertificates, and
// stop that step twice.
const std::array<JskStackBuilder::Slot, JskStackBuilder::kSlotCount>& JskStackBuilder::stopOrder() {
    static const std::array<Slot, kSlotCount> order{kJoin,      kServices,     kCertificates,
                                                    kStoreTasks, kStateCallback, kPacketInterface};
    return order;
}

int JskStackBuilder::failureCode(Slot slot) {
    switch (slot) {
        case kCertificates: return -1;
        case kPacketInterface:
        case kStoreTasks: return -3;
        case kStateCallback:
        case kJoin: return -4;
        default: return -5;
    }
}

JskStackBuilder& JskStackBuilder::certificates() {
    // Read when the packet interface's step is made, so this may be called before or after
    // packetInterface().
    mCertificates = true;
    mSteps[kCertificates].start = [] {
        if (jskStartService<JfsCERT>() < 0) {
            JLOG_RETURN_ERROR("error starting up JCERT subsystem");
            return -1;
        }
        JLOG_DEBUG("JCERT subsystem is started.");
        return 0;
    };
    mSteps[kCertificates].stop = [](bool wait) {
        JLOG_DEBUG("shutting down JCERT subsystem...");
        jskStopService<JfsCERT>(wait);
    };
    return *this;
}

JskStackBuilder& JskStackBuilder::packetInterface(const std::shared_ptr<Channel>& channel,
                                                  const JfsPIF::Options& options,
                                                  const JfsPIF::ConnErrorCallback& connError,
                                                  const std::shared_ptr<JpsThread>& thread) {
    // Makes start() build this slot's step afresh, replacing one given earlier through step().
    mPif = true;
    mChannel = channel;
    mPifOptions = options;
    mConnError = connError;
    mPifThread = thread;
    return *this;
}

JskStep JskStackBuilder::packetInterfaceStep() const {
    // Works on a copy, so the defaults filled in below never reach mPifOptions and a later call
    // decides them again.
    JfsPIF::Options options = mPifOptions;
    // The associations check certificates through the service started first.
    if (mCertificates && !options.certService) options.certService = &JctCertService::create;
    // Set whether or not the stack has a join step; a signal the program chose is kept.
    if (!options.joinSignal) options.joinSignal = &JfsJOIN::post4DhtSignal;
    JskStep s;
    s.start = [channel = mChannel, options, connError = mConnError, thread = mPifThread] {
        // The wait is bounded: after 5000 ms it only logs a warning, and the startup below is
        // still tried.
        jskWaitForPendingStop<JfsPIF>();
        const int r = JfsPIF::startup(thread, channel, connError, options);
        if (r != 0) {
            JLOG_RETURN_ERROR("error launching PIF subsystem");
            return r;
        }
        JLOG_DEBUG("PIF subsystem is started");
        return 0;
    };
    s.stop = [](bool wait) {
        if (!JfsPIF::isStarted()) return;
        JLOG_DEBUG("shutting down PIF subsystem...");
        JfsPIF::shutdown(wait);
    };
    return s;
}

JskStackBuilder& JskStackBuilder::storeTasks(std::uint32_t retryFirstMs) {
    // The store tasks answer the DHT requests of this host; they are in
    // place before the DHT command facade sends its first request.
    mSteps[kStoreTasks].start = [retryFirstMs] {
        const int r = JdbStorePlug::plugIntoPIF(JdbStorePlug::kWaitSec, retryFirstMs);
        if (r != 0) {
            JLOG_RETURN_ERROR("error plugging the store tasks into the PIF subsystem");
            // start() counts 0 and above as success, so a positive error must turn negative: 2
            // becomes -1, while -3 stays -3.
            return r < 0 ? r : -1;
        }
        return 0;
    };
    // Clears a stop that an earlier step() call may have left in this slot.
    mSteps[kStoreTasks].stop = nullptr;
    return *this;
}

JskStackBuilder& JskStackBuilder::stateCallback(const PifStateCB& callback) {
    // Emptied first, so a null callback also removes an earlier registration step and start()
    // skips the slot.
    mSteps[kStateCallback] = JskStep();
    if (!callback) return *this;
    mSteps[kStateCallback].start = [callback] {
        const int r = JfsPIF::post2regStateUpdateCB(callback);
        if (r < 0) {
            JLOG_RETURN_ERROR("error registering PIF state update");
            return r;
        }
        JLOG_DEBUG("registered ok for PIF state update.");
        return 0;
    };
    return *this;
}

JskStackBuilder& JskStackBuilder::join(const JfsJOIN::Deps& deps) {
    JfsJOIN::Deps withLinker = deps;
    // Made once here and shared by the captured copies, so repeated starts use the same linker.
    if (!withLinker.linker) withLinker.linker = std::make_shared<PifSeedLinker>();
    mSteps[kJoin].start = [withLinker] {
        jskWaitForPendingStop<JfsJOIN>();
        const int r = JfsJOIN::startup(std::shared_ptr<JpsThread>(), withLinker);
        if (r < 0) {
            JLOG_RETURN_ERROR("error launching JOIN subsystem : %d", r);
            return r;
        }
        JLOG_DEBUG("JOIN subsystem is started");
        return 0;
    };
    mSteps[kJoin].stop = [](bool wait) {
        // stop() also calls this when join never started; then no end signal is posted.
        if (!JfsJOIN::isStarted()) return;
        JLOG_DEBUG("shutting down JOIN subsystem...");
        JfsJOIN::post4DhtSignal(JOIN_SIG_END);
        JfsJOIN::shutdown(wait);
    };
    return *this;
}

JskStackBuilder& JskStackBuilder::step(Slot slot, JskStep step) {
    // Without this, start() would overwrite the program's own step with the built-in one.
    if (slot == kPacketInterface) mPif = false;
    if (slot >= 0 && slot < kSlotCount) mSteps[slot] = std::move(step);
    return *this;
}

JskStackBuilder& JskStackBuilder::stopsWaitOnFailure(bool wait) {
    mStopsWaitOnFailure = wait;
    return *this;
}

int JskStackBuilder::start() {
    if (mPif) mSteps[kPacketInterface] = packetInterfaceStep();
    mFailedSlot = kSlotCount;
    mFailedResult = 0;
    // Marks only steps whose start ran and succeeded; the failing step is not among them and must
    // clean up after itself.
    std::array<bool, kSlotCount> started{};
    for (int i = 0; i < kSlotCount; ++i) {
        const JskStep& s = mSteps[i];
        if (!s.start) continue;
        const int r = s.start();
        if (r >= 0) {
            started[i] = true;
            continue;
        }
        mFailedSlot = static_cast<Slot>(i);
        mFailedResult = r;
        // If the state callback fails with -7, certificates, packet interface and store tasks are
        // marked; those with a stop are stopped in that order reordered by stopOrder(), and the
        // caller gets -4 while failedResult() keeps -7.
        for (const Slot done : stopOrder()) {
            if (started[done] && mSteps[done].stop) mSteps[done].stop(mStopsWaitOnFailure);
        }
        return failureCode(mFailedSlot);
    }
    return 0;
}

void JskStackBuilder::stop(bool wait) {
    // Before any start the slot is still empty, so its step is made here to let the stop reach a
    // packet interface that is already running.
    if (mPif && !mSteps[kPacketInterface].stop) mSteps[kPacketInterface] = packetInterfaceStep();
    for (const Slot s : stopOrder()) {
        if (mSteps[s].stop) mSteps[s].stop(wait);
    }
}

}  // namespace jelvan
