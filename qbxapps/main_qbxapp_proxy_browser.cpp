// qbxapp-proxy-browser: see QxaBrowserLauncher.h.
#include "QxaBrowserLauncher.h"

int main(int argc, char* argv[]) { return qubrix::QxaBrowserLauncher::run(argc, argv) & 0xff; }
