// Test helper: launches the back end as qubrix-cli start does (the same
// front-end proxy, from this program's directory), prints
// "launched <result> <port>" and waits, without logging in, until a signal
// ends it. The back end it started must outlive it and its terminal.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <boost/filesystem/path.hpp>

#include "JfsPxy2B.h"
#include "JprLog.h"
#include "JpsFsCheck.h"
#include "JpsPaths.h"

using namespace jelvan;

int main() {
    JpsUtils::fsIsMkdir(JpsUtils::getUserConfDirPath());
    JprLog::instance().setSend2File((JpsUtils::getUserConfDirPath() / "qbx_launch_probe.log").string());
    std::string failure;
    const int r = JfsPxy2B::create([](const JuiOrder::Ptr&) {}, false, failure);
    const int port = r == 0 ? JfsPxy2B::pipe2run<int>([](const JfsPxy2B::Ptr& p) { return int(p->getPort()); }, 0, -1)
                            : 0;
    std::printf("launched %d %d\n", r, port);
    std::fflush(stdout);
    for (;;) ::pause();
}
