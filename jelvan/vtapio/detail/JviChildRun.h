#pragma once
// One helper program run at a time, with a fixed argument vector and an
// empty environment, that another thread can end: the OS side of the DHCP
// client's runs.
#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

namespace jelvan {

class JviChildRun {
public:
    // Starts args[0] with args unless terminate() came first: 0, or -1
    // (errno set; ECANCELED after terminate()). The child's standard error
    // goes to stderrFd (unless -1).
    int start(const std::vector<std::string>& args, int stderrFd = -1);
    // Waits for the started child's end and reaps it: 0 with its waitpid
    // status, or -1.
    int wait(int* status);
    // From any thread: ends the child that runs (SIGTERM) and refuses later
    // starts.
    void terminate();

private:
    std::mutex mLock;
    pid_t mPid = 0;  // set while the child is not yet reaped
    bool mTerminated = false;
};

}  // namespace jelvan
