// vncviewer: see QxaVncViewer.h.
#include "QxaCommon.h"
#include "QxaConstants.h"
#include "QxaVncViewer.h"

// The exit status comes from qxaMain, which is handed the viewer's run.
int main(int argc, char* argv[]) {
    return qubrix::qxaMain(argc, argv, "vncviewer", qubrix::kQxaVncViewerUsage, qubrix::QxaVncViewer::run);
}
