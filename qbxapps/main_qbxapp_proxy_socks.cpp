// qbxapp-proxy-socks: see QxaProxySocks.h.
#include "QxaProxySocks.h"

int main(int argc, char* argv[]) { return qubrix::QxaProxySocks::run(argc, argv) & 0xff; }
