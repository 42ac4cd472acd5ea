#pragma once
// The daemon's pid file, locked for the life of the process: a second daemon
// that finds it locked refuses to start, and only the holder removes it.
#include <string>

namespace qubrix {

class QbxPidFile {
public:
    enum Result { OK = 0, OPEN_FAILED = -1, LOCKED_BY_OTHER = -2, WRITE_FAILED = -3 };

    // Opens (mode 0644), locks without waiting, truncates and writes the pid.
    // On success the lock is held until release() or the process ends, and
    // the file is removed at exit.
    static Result acquire(const std::string& path);
    // Removes the file if this process holds it, and drops the lock.
    static void release();
    static bool held();
};

}  // namespace qubrix
