// vncviewer: see QxaVncViewer.h.
#include "QxaVncViewer.h"

int main(int argc, char* argv[]) { return qubrix::QxaVncViewer::run(argc, argv) & 0xff; }
