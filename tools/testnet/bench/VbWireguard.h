#pragma once
// The second comparison tunnel of the virtual-network benchmark:
// wireguard-go (WireGuard in user space over a TUN, ChaCha20-Poly1305)
// between two namespaces of a lab of its own, wired as tinc's is (a veth
// pair each to one bridge, 198.51.100.2 and .3). The WireGuard interfaces
// carry 198.51.100.202 and .203 with host routes. Each daemon runs in a
// mount namespace of its own with a private /run, so that its control
// socket (/run/wireguard) never lands on the host.
#include <sys/types.h>

#include <string>

#include "VbTunnelLab.h"

namespace qtn {

class VbWireguard : public VbTunnelLab {
public:
    // work: an existing directory for the keys and logs.
    VbWireguard(const std::string& work, const std::string& prefix) : VbTunnelLab(work, prefix) {}

    // The namespaces, the keys, both daemons pinned to their cores, and a
    // first ping through the tunnel; false with why().
    bool start(const std::string& coresA, const std::string& coresB);
    void stop() { stopLab(); }

    static std::string tunnelB() { return "198.51.100.203"; }

private:
    // A private key in work/NAME.key; its public key, empty on failure.
    std::string makeKey(const std::string& name);
    pid_t startDaemon(const std::string& name, const std::string& ns, const std::string& cores,
                      const std::string& tunnelAddress, const std::string& peerKey, int peerHost,
                      const std::string& peerTunnelAddress);
};

}  // namespace qtn
