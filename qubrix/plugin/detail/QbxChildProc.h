#pragma once
// One child program of a back-end job. Started directly (never through a
// shell) in a process group of its own, with the daemon's environment, its
// standard streams on /dev/null and none of the daemon's other descriptors.
//
// The child is reaped by exactly one waiter (waitEnd). A kill signals the
// child's group only while the child is not reaped: once reaped its process
// id may belong to someone else, so a kill then signals nothing.
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace jelvan {

class QbxChildProc {
public:
    using Ptr = std::shared_ptr<QbxChildProc>;

    // argv[0] is what the child sees as its name. A program without a "/"
    // is searched on PATH. Empty with error set (an error number's text)
    // when it could not be started, the program missing included.
    static Ptr spawn(const std::string& program, const std::vector<std::string>& argv, std::string& error);

    QbxChildProc(const QbxChildProc&) = delete;
    QbxChildProc& operator=(const QbxChildProc&) = delete;
    ~QbxChildProc() = default;

    pid_t getPid() const { return mPid; }

    // Blocks until the child has ended, reaps it and returns its wait
    // status; -1 when the wait failed. Called once, by the job's waiter.
    int waitEnd();
    // SIGKILL to the child's process group: true when signalled, false when
    // the child had already been reaped (nothing is signalled then).
    bool killGroup();
    bool hasEnded() const;

    // Whether a wait status is a clean end: exit status 0, no signal.
    static bool isCleanEnd(int waitStatus);

private:
    explicit QbxChildProc(pid_t pid) : mPid(pid) {}

    const pid_t mPid;
    mutable std::mutex mLock;  // between the waiter's reap and a kill
    bool mReaped = false;
};

// Writes text to a new file of mode 0600 with a random name in dir (made
// with mode 0700 when missing): the path, or empty when it failed.
std::string qbxWriteSecretFile(const std::string& dir, const std::string& stem, const std::string& text);
// Removes a file; false when it was not there or could not be removed.
bool qbxRemoveFile(const std::string& path);
// Fills out with count bytes from the kernel's random source; false on failure.
bool qbxRandomBytes(unsigned char* out, std::size_t count);

}  // namespace jelvan
