#pragma once
// What the benchmark's comparison tunnels share: a lab of their own with two
// namespaces wired as the test network's machines are (a veth pair each to
// one bridge, hosts 2 and 3, 198.51.100.2 and .3), a daemon in each, and why
// the last step failed.
#include <sys/types.h>

#include <string>

#include "QtnLab.h"

namespace qtn {

class VbTunnelLab {
public:
    // work: an existing directory for the tunnel's files and logs.
    VbTunnelLab(const std::string& work, const std::string& prefix) : mWork(work), mLab(prefix) {}
    ~VbTunnelLab() { stopLab(); }
    VbTunnelLab(const VbTunnelLab&) = delete;
    VbTunnelLab& operator=(const VbTunnelLab&) = delete;

    const std::string& nsA() const { return mNsA; }
    const std::string& nsB() const { return mNsB; }
    pid_t daemonA() const { return mPidA; }
    pid_t daemonB() const { return mPidB; }
    static std::string underlayB() { return QtnLab::addressOf(kHostB); }
    const std::string& why() const { return mWhy; }

protected:
    static constexpr int kHostA = 2, kHostB = 3;
    // The lab and its namespaces A and B (named nameA and nameB after the
    // lab's prefix); false with why(), which names the tunnel `what`.
    bool openLab(const std::string& what, const std::string& nameA, const std::string& nameB);
    // Ends both daemons (if any) and the lab.
    void stopLab();

    std::string mWork;
    QtnLab mLab;
    std::string mNsA, mNsB, mWhy;
    pid_t mPidA = -1, mPidB = -1;
};

}  // namespace qtn
