// The launched back end's signals and reaping.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>

#include "JgaChild.h"

namespace jelvan {

bool jgaSignalChild(int pid, int sig) { return pid > 0 && ::kill(static_cast<pid_t>(pid), sig) == 0; }

bool jgaChildEnded(int pid) {
    if (pid <= 0) return true;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
        if (r == static_cast<pid_t>(pid)) return true;
        if (r == 0) return false;
        if (errno == EINTR) continue;
        // ECHILD: reaped already, or not our child: nothing left to wait for.
        return true;
    }
}

}  // namespace jelvan
