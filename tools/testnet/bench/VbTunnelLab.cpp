/*
 * Opens the two-namespace lab that the comparison tunnels share, and ends their daemons before
 * tearing it down.
 */
#include "VbTunnelLab.h"

#include "QtnOs.h"

namespace qtn {

namespace {
// A daemon that ignores SIGTERM this long is killed.
constexpr int kStopMs = 5000;
}  // namespace

bool VbTunnelLab::openLab(const std::string& what, const std::string& nameA, const std::string& nameB) {
    if (!mLab.open()) {
        mWhy = "cannot make the " + what + " lab: " + mLab.why();
        return false;
    }
    mNsA = mLab.addHost(kHostA, nameA);
    mNsB = mLab.addHost(kHostB, nameB);
    if (mNsA.empty() || mNsB.empty()) {
        mWhy = "cannot wire the " + what + " lab: " + mLab.why();
        return false;
    }
    return true;
}

void VbTunnelLab::stopLab() {
    stopProcess(mPidA, kStopMs);
    stopProcess(mPidB, kStopMs);
    // Cleared so that a second call, such as the destructor's after stop(), cannot signal a pid
    // the system has since reused.
    mPidA = mPidB = -1;
    mLab.teardown();
}

}  // namespace qtn
