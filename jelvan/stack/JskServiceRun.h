#pragma once
// Starting and stopping the overlay's facades and services so that a start
// never meets the end of the previous one: what the stack builder does for
// its steps, and the network object for the services it runs beside the
// stack (the datum cache) and for joining their threads at exit.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "JfsFacade.h"
#include "JprLog.h"
#include "JskConstants.h"

namespace jelvan {

// Polls done until it holds or limitMs passed: whether it held.
inline bool jskWaitUntil(const std::function<bool()>& done, unsigned int limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kJskPollMs));
    }
    return true;
}

// A facade F that was told to stop without waiting goes shortly after:
// waited for before it starts again.
template <class F>
void jskWaitForPendingStop() {
    if (F::isStarted() && !jskWaitUntil([] { return !F::isStarted(); }, kJskPendingStopWaitMs)) {
        JLOG_WARNING("%s is still stopping", F::srefNameStr());
    }
}

// Whether a stop of service S was asked since its last start. The leave
// stops the services and the network object's end stops them again; only
// the first stop goes to the service (its stop routine runs later, on its
// own thread, so its status cannot tell yet). A service never started
// needs no stop; one gone without being told still gets the stop, and its
// complaint.
template <class S>
std::atomic<bool>& jskStopAsked() {
    static std::atomic<bool> asked{false};
    return asked;
}

template <class S>
void jskStopService(bool wait) {
    if (JfsBase<S>::sStatus.load() == JFS_BASE_NOT_STARTED || jskStopAsked<S>().exchange(true)) return;
    JfsBase<S>::shutdown(wait);
}

// Starts a service (the certificates, the datum cache) and waits until it
// runs: a stop that came before its start had run would find nothing to
// stop and leave it running. 0, or negative.
template <class S>
int jskStartService() {
    using Base = JfsBase<S>;
    if (Base::sStatus.load() == JFS_BASE_RUNNING &&
        !jskWaitUntil([] { return Base::sStatus.load() != JFS_BASE_RUNNING; }, kJskPendingStopWaitMs)) {
        JLOG_WARNING("%s is still stopping", S::threadName());
        return -1;
    }
    const int r = Base::startup(std::shared_ptr<JpsThread>());
    if (r < 0) return r;
    jskStopAsked<S>() = false;
    return jskWaitUntil([] { return Base::sStatus.load() == JFS_BASE_RUNNING; }, kJskServiceStartWaitMs) ? 0 : -1;
}

// The service's own thread, once it was told to stop. 0 joined or none;
// -1 left alone (still running, or not a thread of its own).
template <class S>
int jskJoinService() {
    using Base = JfsBase<S>;
    // Never started, or stopped with waiting (which joined it already).
    if (Base::sStatus.load() == JFS_BASE_NOT_STARTED || !Base::sqWorkerThd) return 0;
    if (!jskStopAsked<S>().load() || !Base::sIsDedicateThd) return -1;
    if (Base::sqWorkerThd->isCurrentThread()) return -1;
    Base::sqWorkerThd->join();
    return 0;
}

}  // namespace jelvan
