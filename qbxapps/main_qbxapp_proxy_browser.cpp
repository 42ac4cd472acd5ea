// qbxapp-proxy-browser: see QxaBrowserLauncher.h.
#include "QxaCommon.h"
#include "QxaConstants.h"
#include "QxaBrowserLauncher.h"

// The process exit status is whatever qxaMain returns for the launcher's run function.
int main(int argc, char* argv[]) {
    return qubrix::qxaMain(argc, argv, "qbxapp-proxy-browser", qubrix::kQxaBrowserUsage, qubrix::QxaBrowserLauncher::run);
}
