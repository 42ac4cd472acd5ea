#pragma once
// The tool's own calls into the system: its identity, the admin group, the
// ownership of its directory, and the switch between the caller's and root's
// effective ids.
#include <sys/types.h>

#include <string>

namespace qbxsvc {

struct Caller {
    uid_t uid = 0;  // the real ids: who ran us
    gid_t gid = 0;
    bool privileged = false;  // effective uid 0 at start (root, or our set-uid bit)
};

Caller callerAtStart();
// The caller's home from the password database (never $HOME); empty when unknown.
std::string homeOf(uid_t uid);
// Real uid 0, or the group among the caller's groups.
bool isAdmin(const Caller& caller, const char* group);
// The directory and the program: owned by root, writable by root alone.
bool isRootsAlone(const std::string& dir, const std::string& exe);
// Effective ids to the caller's (false when the switch failed).
bool actAsCaller(const Caller& caller);
// Effective ids to root's; the guard returns to the caller's.
class AsRoot {
public:
    explicit AsRoot(const Caller& caller);
    ~AsRoot();
    bool ok() const { return mOk; }
    AsRoot(const AsRoot&) = delete;
    AsRoot& operator=(const AsRoot&) = delete;

private:
    const Caller& mCaller;
    bool mOk;
};
// Files we make are never writable by others, whatever the caller's umask.
void setFileMask();
// One line of at most kMaxFieldBytes from a stream that is not a terminal;
// false when the line is longer (tooLong set) or cannot be read.
bool readLineFrom(std::FILE* in, std::string& line, bool& tooLong);
// "" or the reason a file at path could not be removed.
std::string removeFile(const std::string& path, int& err);

}  // namespace qbxsvc
