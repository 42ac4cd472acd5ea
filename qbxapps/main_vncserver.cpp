// vncserver: see QxaVncServer.h.
#include "QxaVncServer.h"

int main(int argc, char* argv[]) { return qubrix::QxaVncServer::run(argc, argv) & 0xff; }
