#pragma once
// One durable write for the files the programs keep (records, keys, the
// operator's files, a mail spool): every byte written, the file synced, and
// only then its name given to it, the directory synced after. A crash or a
// full disk leaves the old file or the new one, never part of one.
// The calls live in platform/JprDurableFile_linux.cpp.
#include <cstddef>
#include <cstdint>
#include <string>

namespace jelvan {

// The mode of a durable file that asks for none: 0666 less the umask, what a
// plain open would give.
constexpr int kJprModeByUmask = -1;

// How a durable write ended: the step that failed and its error number.
struct JprDurableWrite {
    enum Step { kDone, kCreate, kWrite, kPlace };
    Step step = kDone;
    int error = 0;
    // The temporary file beside the target (already gone when the call returns).
    std::string tempPath;
    explicit operator bool() const { return step == kDone; }
};

// Writes bytes as the file at path: a new file beside it with exactly mode
// (umask aside; kJprModeByUmask for the umask's), all bytes, fsync, then the
// name: renamed over path when replace, else linked to it, which never
// replaces a file that is there (EEXIST at kPlace). The directory is synced
// last. On failure path is untouched and no temporary file is left.
JprDurableWrite jprWriteDurably(const std::string& path, const std::string& bytes, int mode, bool replace);

// Writes all bytes to fd, going on after short writes and EINTR: 0, or the
// error number.
int jprWriteAll(int fd, const char* bytes, std::size_t size);
// jprWriteAll, then fsync: 0, or the error number.
int jprWriteAllSynced(int fd, const std::string& bytes);

// How a read of a file that must be one user's ended.
enum class JprOwnedRead {
    kRead,      // bytes hold the whole file
    kMissing,   // nothing at the path (or a directory on the way is missing)
    kRefused,   // something is there, but not a regular file of that user within the size
    kFailed,    // it could not be opened or read (why says how)
};
// Reads the whole file at path, only when it is a regular file whose owner
// is owner and that holds at most maxBytes. The name is never followed as a
// link, a FIFO or a device is never waited on, and what is checked is what
// is read (the open file, not the name). why says what was wrong.
JprOwnedRead jprReadFileOwnedBy(const std::string& path, std::uint32_t owner, std::size_t maxBytes, std::string& bytes,
                                std::string& why);

}  // namespace jelvan
