#pragma once
// vncviewer: TigerVNC's viewer pointed at a buddy's desktop, given the
// one-time password through a private password file; without -passwordfile
// the real viewer simply runs with the command line as it is.
#include <string>
#include <vector>

namespace qubrix {

class QxaVncViewer {
public:
    // The viewer's exit status (128 + a signal that ended it), 2 for a wrong
    // command line, 1 when it could not be started.
    static int run(int argc, const char* const argv[]);
    // The first real viewer that is not this program itself (compared by
    // resolved path), or "".
    static std::string findRealViewer(const std::vector<std::string>& candidates, const std::string& selfPath);
};

}  // namespace qubrix
