#pragma once
// vncserver: shares the running X display ($DISPLAY) with one buddy through
// TigerVNC's X0tigervnc, listening on the own VIP only, accepting only the
// buddy's address (TigerVNC's host filter) and only with VNC authentication
// by the one-time password, which is read from its file and removed.
//
//   args -> password file taken -> private dir (+ janitor) -> vncpasswd -f,
//   host rules -> X0tigervnc (dies with us) -> wait -> dir removed
#include <string>
#include <vector>

namespace qubrix {

struct QxaVncServerArgs;

class QxaVncServer {
public:
    // The exit status: the server's, 2 for a wrong command line, 1 when it
    // could not be started.
    static int run(int argc, const char* const argv[]);
    // The server's command line for a private directory dir.
    static std::vector<std::string> serverArgv(const QxaVncServerArgs& args, const std::string& display,
                                               const std::string& dir);
    // The host rules: the buddy's address, nobody else.
    static std::string hostRules(const std::string& allowIp);
};

}  // namespace qubrix
