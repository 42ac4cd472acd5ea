#pragma once
// A helper's standard error: an unnamed temporary file the child writes and
// the parent reads back once the child has ended (a file, unlike a pipe,
// never blocks a helper that says much).
#include <cstddef>
#include <string>

namespace jelvan {

class JviErrFile {
public:
    JviErrFile();
    ~JviErrFile();
    JviErrFile(const JviErrFile&) = delete;
    JviErrFile& operator=(const JviErrFile&) = delete;

    // The descriptor to hand the child as its standard error; -1 when none
    // could be made (the child's goes where the daemon's does).
    int fd() const { return mFd; }
    // What was written so far, at most maxBytes of its start; the file is
    // emptied for the next run.
    std::string takeText(std::size_t maxBytes);

private:
    int mFd;
};

}  // namespace jelvan
