/*
 * File system steps for the cache: preparing a directory that belongs to this user alone, and
 * writing, probing and deleting the files in it. Checks use lstat, so a symbolic link is judged as
 * itself and not as its target. Failures come back as a result with a reason text; nothing is
 * logged here.
 */
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "JdaConstants.h"
#include "JdaFsOps.h"
#include "JprText.h"
#include "JzfFile.h"

namespace jelvan {

bool jdaPreparePrivateDir(const std::string& dir, std::string& reason) {
    if (dir.empty() || dir[0] != '/') {
        reason = "not an absolute path";
        return false;
    }
    // Missing parents are made as private as the directory itself.
    for (std::size_t pos = dir.find('/', 1); pos != std::string::npos; pos = dir.find('/', pos + 1)) {
        // For "/a/b/c" this makes "/a" and then "/a/b"; the search starts at 1 to skip the root.
        const std::string part = dir.substr(0, pos);
        if (::mkdir(part.c_str(), kJdaDirMode) != 0 && errno != EEXIST) {
            reason = part + ": " + getStrError(errno);
            return false;
        }
    }
    // An existing entry is accepted for now, as EEXIST does not tell what it is; the checks below
    // decide.
    if (::mkdir(dir.c_str(), kJdaDirMode) != 0 && errno != EEXIST) {
        reason = getStrError(errno);
        return false;
    }
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) {
        reason = getStrError(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        reason = S_ISLNK(st.st_mode) ? "a symbolic link, not a directory" : "not a directory";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        reason = "owned by another user (" + std::to_string(st.st_uid) + ")";
        return false;
    }
    // Reached only for a directory of our own, whose mode is then tightened if it differs.
    if ((st.st_mode & 0777) != kJdaDirMode && ::chmod(dir.c_str(), kJdaDirMode) != 0) {
        reason = getStrError(errno);
        return false;
    }
    return true;
}

bool jdaPathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool jdaWriteFile(const std::string& path, const std::string& bytes, std::string& reason) {
    return JzfFile::writeAtomically(path, bytes, kJdaFileMode, reason);
}

// Returns 0 when deleted, 1 when nothing was there, and -1 with a reason otherwise, so callers can
// tell an absent file from a failure.
int jdaRemoveRegularFile(const std::string& path, std::string& reason) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return 1;
        reason = getStrError(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        return -1;
    }
    if (::unlink(path.c_str()) != 0) {
        reason = getStrError(errno);
        return -1;
    }
    return 0;
}

}  // namespace jelvan
