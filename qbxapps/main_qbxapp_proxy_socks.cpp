// qbxapp-proxy-socks: see QxaProxySocks.h.
#include "QxaCommon.h"
#include "QxaConstants.h"
#include "QxaProxySocks.h"

// qxaMain gets run as a callback and supplies the exit status.
int main(int argc, char* argv[]) {
    return qubrix::qxaMain(argc, argv, "qbxapp-proxy-socks", qubrix::kQxaSocksUsage, qubrix::QxaProxySocks::run);
}
