// Start, wait and end of the DHCP helper's runs.
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>

#include "detail/JviChildRun.h"
#include "vtap_netif.h"

namespace jelvan {

int JviChildRun::start(const std::vector<std::string>& args, int stderrFd) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char* envp[] = {nullptr};
    std::lock_guard<std::mutex> lock(mLock);
    if (mTerminated) {
        errno = ECANCELED;
        return -1;
    }
    const pid_t pid = vtap_spawn_err(argv[0], argv.data(), envp, -1, stderrFd, -1, false);
    if (pid < 0) return -1;
    mPid = pid;
    return 0;
}

int JviChildRun::wait(int* status) {
    pid_t pid;
    {
        std::lock_guard<std::mutex> lock(mLock);
        pid = mPid;
    }
    if (pid <= 0) {
        errno = ECHILD;
        return -1;
    }
    // Wait without reaping, so that terminate() never signals a pid that
    // another process may have taken meanwhile.
    siginfo_t info{};
    int rc;
    do {
        rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    } while (rc != 0 && errno == EINTR);
    std::lock_guard<std::mutex> lock(mLock);
    mPid = 0;
    return vtap_wait(pid, status);
}

void JviChildRun::terminate() {
    std::lock_guard<std::mutex> lock(mLock);
    mTerminated = true;
    if (mPid > 0) ::kill(mPid, SIGTERM);
}

}  // namespace jelvan
