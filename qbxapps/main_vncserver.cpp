// vncserver: see QxaVncServer.h.
#include "QxaCommon.h"
#include "QxaConstants.h"
#include "QxaVncServer.h"

// qxaMain's result becomes the exit status; run holds the server's logic.
int main(int argc, char* argv[]) {
    return qubrix::qxaMain(argc, argv, "vncserver", qubrix::kQxaVncServerUsage, qubrix::QxaVncServer::run);
}
