// Starting, waiting for and sleeping beside child programs.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "JprLog.h"
#include "JprProcCmdLine.h"
#include "JprProcess.h"

namespace jelvan {

JprProcImpl_Linux::JprProcImpl_Linux(const std::string& command, const std::string& arguments, bool /*flag*/) {
    const std::vector<std::string> args = jprProcCmdLine(command, arguments);
    // Everything the child touches is made before the fork: after vfork the
    // child may only exec or _exit.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const char* const program = args[0].c_str();
    char* const* const argvData = argv.data();

    const pid_t child = ::vfork();
    if (child == 0) {
        ::execv(program, argvData);
        ::_exit(1);
    }
    if (child < 0) {
        ::perror("cannot runCommand() via fork()");
        return;
    }
    pid = child;
    status = RUNNING;
}

JprProcImpl_Linux::~JprProcImpl_Linux() = default;

int JprProcImpl_Linux::wait(int timeout) {
    if (status != RUNNING) {
        JLOG_NOTICE("wrong wait state : %d", static_cast<int>(status));
        return status == ENDED ? 1 : -1;
    }
    if (timeout > 0) {
        JLOG_WARNING("cannot wait w/ timeout period %s", timeout);
        return -1;
    }
    // Neither WUNTRACED nor WCONTINUED: a stopped child has not ended, and
    // only an exit or a kill both ends it and reaps it.
    const int options = timeout == 0 ? WNOHANG : 0;
    for (;;) {
        int childStatus = 0;
        const pid_t r = ::waitpid(pid, &childStatus, options);
        if (r < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            JLOG_WARNING("waitpid() error : %d", err);
            errno = err;
            ::perror("waitpid() error detail:");
            status = WAIT_FAILED;
            return -1;
        }
        if (r == 0) return 0;
        if (WIFEXITED(childStatus) || WIFSIGNALED(childStatus)) {
            mExitStatus = WIFEXITED(childStatus) ? WEXITSTATUS(childStatus) : 0;
            mEndSignal = WIFSIGNALED(childStatus) ? WTERMSIG(childStatus) : 0;
            status = ENDED;
            return 1;
        }
        if (timeout == 0) return 0;
    }
}

void jprSnooze(unsigned int milliseconds) {
    timespec want;
    want.tv_sec = static_cast<time_t>(milliseconds / 1000);
    want.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    timespec left;
    while (::nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

}  // namespace jelvan
