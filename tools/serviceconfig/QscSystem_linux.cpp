/*
 * Wraps the Linux calls that decide who the caller is and with whose rights the next step runs.
 * callerAtStart records the real ids and whether the process began with effective uid 0; that
 * record then drives isAdmin, actAsCaller and AsRoot. It must be taken before the first switch of
 * ids, since a later reading of the effective uid would no longer show the starting privilege. For
 * a privileged run by an ordinary user, actAsCaller lowers the effective ids and an AsRoot object
 * raises them for its own lifetime.
 */
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "JprText.h"
#include "QscSystem.h"
#include "QscText.h"

namespace qbxsvc {

Caller callerAtStart() {
    Caller c;
    c.uid = ::getuid();
    c.gid = ::getgid();
    c.privileged = ::geteuid() == 0;
    return c;
}

std::string homeOf(uid_t uid) {
    std::vector<char> buf(16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir) return std::string();
    return found->pw_dir;
}

bool isAdmin(const Caller& caller, const char* group) {
    if (caller.uid == 0) return true;
    std::vector<char> buf(65536);
    struct group gr;
    struct group* found = nullptr;
    if (::getgrnam_r(group, &gr, buf.data(), buf.size(), &found) != 0 || !found) return false;
    // The primary group is tested by itself, because getgroups need not include it in its list.
    if (caller.gid == found->gr_gid) return true;
    // The groups the kernel gave this process, not a list anyone could edit.
    const int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    // If this second call fails, got is -1, the loop does not run and the answer is no.
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<std::size_t>(i)] == found->gr_gid) return true;
    }
    return false;
}

bool isRootsAlone(const std::string& dir, const std::string& exe) {
    struct stat d;
    struct stat e;
    if (::stat(dir.c_str(), &d) != 0 || ::stat(exe.c_str(), &e) != 0) return false;
    // 022 covers the write bits of group and others. The directory counts as much as the program:
    // whoever can write to it could put another file in the program's place.
    return S_ISDIR(d.st_mode) && d.st_uid == 0 && (d.st_mode & 022) == 0 && e.st_uid == 0 && (e.st_mode & 022) == 0;
}

bool actAsCaller(const Caller& caller) {
    if (caller.uid == 0 || !caller.privileged) return true;
    // Group first: once the effective uid is no longer 0, the process may not be allowed to change
    // its group.
    return ::setegid(caller.gid) == 0 && ::seteuid(caller.uid) == 0;
}

AsRoot::AsRoot(const Caller& caller) : mCaller(caller), mOk(true) {
    if (caller.uid == 0 || !caller.privileged) return;
    // Files made now are root's, group included.
    mOk = ::seteuid(0) == 0 && ::setegid(0) == 0;
}

AsRoot::~AsRoot() {
    // Failing to give root back would leave the rest of the run privileged.
    if (!actAsCaller(mCaller)) ::_exit(255);
}

void setFileMask() { ::umask(022); }

bool readLineFrom(std::FILE* in, std::string& line, bool& tooLong) {
    tooLong = false;
    line.clear();
    // One byte more than allowed, and the line end: a longer line is seen.
    char buf[kMaxFieldBytes + 3];
    // At end of input without an error this returns true with an empty line, so callers see it as
    // an empty entry.
    if (!std::fgets(buf, sizeof buf, in)) return !std::ferror(in);
    std::string got(buf);
    if (!got.empty() && got.back() == '\n') got.pop_back();
    // The buffer holds 257 characters and the terminator. A line of 255 passes; one of 256 still
    // fits with its newline and is refused here; a longer one is cut at 257 and refused too, its
    // rest left in the stream.
    if (got.size() > kMaxFieldBytes) {
        tooLong = true;
        got.assign(got.size(), '\0');
        return false;
    }
    line = got;
    return true;
}

std::string removeFile(const std::string& path, int& err) {
    if (::unlink(path.c_str()) == 0) return std::string();
    // Saved at once, before another call can change errno. A file that does not exist is reported
    // as a failure as well; err is left untouched on success.
    err = errno;
    return jelvan::getStrError(err);
}

}  // namespace qbxsvc
