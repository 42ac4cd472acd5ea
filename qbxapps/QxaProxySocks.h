#pragma once
// qbxapp-proxy-socks: a SOCKS5 proxy on the own VIP and port that serves one
// buddy's address and nobody else. It becomes Dante's danted in place (the
// same pid, so the back end's kill of the recorded job ends the proxy), with
// a configuration handed over in memory and its output in the log file.
#include <string>
#include <vector>

namespace qubrix {

struct QxaSocksArgs;

class QxaProxySocks {
public:
    // Returns only when the proxy could not be started: 2 for a wrong
    // command line, 1 otherwise.
    static int run(int argc, const char* const argv[]);
    // danted's configuration: listen on the VIP, accept only the buddy, no
    // client authentication (the browser has none), connect only, never to
    // this machine's loopback; outgoing through the routed interface.
    static std::string dantedConfig(const QxaSocksArgs& args, const std::vector<std::string>& externalInterfaces);
    // Where danted writes its pid: beside the log, else in the per-user
    // directory.
    static std::string pidFilePath(const QxaSocksArgs& args, const std::string& userConfDir);
};

}  // namespace qubrix
