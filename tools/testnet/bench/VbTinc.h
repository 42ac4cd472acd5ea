#pragma once
// The comparison tunnel of the virtual-network benchmark: tinc 1.0 in TAP
// mode (Mode = switch, AES-128-CBC, HMAC-SHA1) between two namespaces of a
// lab of their own, wired as the test network's machines are (a veth pair
// each to one bridge, 198.51.100.2 and .3). The tinc interfaces carry
// 198.51.100.102 and .103 with host routes, so that the underlay's /24
// still goes through eth0.
#include <sys/types.h>

#include <string>

#include "VbTunnelLab.h"

namespace qtn {

class VbTinc : public VbTunnelLab {
public:
    // work: an existing directory for the two configurations and logs.
    VbTinc(const std::string& work, const std::string& prefix) : VbTunnelLab(work, prefix) {}

    // The namespaces, the keys, both daemons pinned to their cores, and a
    // first ping through the tunnel; false with why().
    bool start(const std::string& coresA, const std::string& coresB);
    void stop() { stopLab(); }

    static std::string tunnelB() { return "198.51.100.103"; }

private:
    bool configure(const std::string& name, const std::string& peer, int host, const std::string& tunnelAddress,
                   const std::string& peerTunnelAddress);
    pid_t startDaemon(const std::string& name, const std::string& ns, const std::string& cores);
};

}  // namespace qtn
