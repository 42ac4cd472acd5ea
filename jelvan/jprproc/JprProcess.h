#pragma once
// Child programs: start one from a command and an argument line, wait for its
// end, find and end running processes by name, and sleep.
#include <sys/types.h>

#include <boost/core/noncopyable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace jelvan {

class JprProcImpl_Base : private boost::noncopyable {
public:
    enum ProcStatus {
        NOT_STARTED = 0,  // also after a failed fork
        RUNNING = 1,      // the child was forked
        ENDED = 2,        // a wait has seen the child end
        WAIT_FAILED = 5,
    };

    virtual ~JprProcImpl_Base();

    ProcStatus status = NOT_STARTED;
};

// The child of one process object, started once, in the constructor.
class JprProcImpl_Linux : public JprProcImpl_Base {
public:
    // Throws std::out_of_range for an empty command and
    // boost::escaped_list_error for a malformed escape, before any child runs.
    // The flag has no effect.
    JprProcImpl_Linux(const std::string& command, const std::string& arguments, bool flag);
    ~JprProcImpl_Linux() override;

    // timeout -1: blocks until the child has exited or was killed (a stop or
    // a continue is not an end). timeout 0: a check that does not block.
    // 1 ended, 0 still running (timeout 0 only), -1 failure, a positive
    // timeout or a wait in the wrong state. The child is reaped on an end.
    int wait(int timeout);

    // Once a wait has seen the end: the child's exit status (0 when a signal
    // ended it) and the ending signal (0 after an exit).
    int exitStatus() const { return mExitStatus; }
    int endSignal() const { return mEndSignal; }

    pid_t pid = 0;

private:
    int mExitStatus = 0;
    int mEndSignal = 0;
};

class JprProcess : private boost::noncopyable {
public:
    // Starts the child; with waitForEnd blocks until it has ended. An empty
    // pointer when the fork or the wait failed. The flag has no effect.
    static std::shared_ptr<JprProcess> create(const std::string& command, const std::string& arguments,
                                              bool waitForEnd, bool flag);

    // Whether another live process of the caller's user runs under that name
    // (case ignored); with kill each one is sent the terminate signal and
    // counts only when the signal was delivered.
    static bool checkOrKill(const std::string& programName, bool kill);
    // The real users other than the caller's of live processes under that
    // name (matched as checkOrKill matches) that run the program at
    // programPath, each once, in ascending order. A name anyone can give a
    // program: a process whose executable can be seen counts only when it is
    // that file (device and inode); one whose executable cannot be seen
    // (another user's, to a user) counts when unseen(uid) says that user
    // holds what the program would.
    static std::vector<std::uint32_t> otherUsersRunning(const std::string& programName,
                                                        const std::string& programPath,
                                                        const std::function<bool(std::uint32_t)>& unseen);
    // A user's login name, or "uid N" when the user has none.
    static std::string userName(std::uint32_t uid);

    JprProcess(const std::string& command, const std::string& arguments, bool flag);
    // Neither waits for nor signals the child.
    virtual ~JprProcess();

    JprProcImpl_Linux& impl() { return mImpl; }
    const JprProcImpl_Linux& impl() const { return mImpl; }

private:
    JprProcImpl_Linux mImpl;
};

// Returns after the given time has passed, signals or not.
void jprSnooze(unsigned int milliseconds);

}  // namespace jelvan
