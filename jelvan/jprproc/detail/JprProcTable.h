#pragma once
// The system's process table and signals, as the process look-up needs them.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace jelvan {

struct JprProcEntry {
    pid_t pid = 0;
    uid_t realUid = 0;
    bool zombie = false;
    std::string comm;  // the kernel's name of the process, at most 15 characters
};

enum class JprProcTableError {
    None,
    Open,  // the table could not be opened (errno in err)
    Read,  // it could not be read through (errno in err)
};

// Every process that can be seen; processes that end while the table is read
// are left out. Throws std::bad_alloc.
JprProcTableError jprProcReadTable(std::vector<JprProcEntry>& out, int& err);

// The file names a process's name may be cut from: the executable's, then
// that of its first argument. Either may be empty.
std::vector<std::string> jprProcFullNames(pid_t pid);

// The device and inode of the file a process runs (/proc/PID/exe): 0, or
// the error number (EACCES when it is another user's process, to a user).
int jprProcExeId(pid_t pid, std::uint64_t& dev, std::uint64_t& ino);
// The device and inode of a file: 0, or the error number.
int jprFileId(const std::string& path, std::uint64_t& dev, std::uint64_t& ino);

// Sends the terminate signal: 0, or the error number.
int jprProcTerminate(pid_t pid);

pid_t jprProcSelfPid();
uid_t jprProcSelfRealUid();
// The login name of a user from the password database; empty when none.
std::string jprProcUserName(uid_t uid);

}  // namespace jelvan
