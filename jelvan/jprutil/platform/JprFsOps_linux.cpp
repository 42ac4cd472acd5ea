/*
 * Wraps single POSIX file calls and reports failure in plain values: a text for making
 * directories, an error number for renaming, removing and preparing a file, and false or an empty
 * list where no reason is given. The functions share no state.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "detail/JprFsOps.h"

namespace jelvan {

std::string jprMakeDirs(const std::string& dir) {
    if (dir.empty()) return std::string();
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 passes over a leading slash, so "/a/b" gives "/a" and then, when
        // no slash is left, the whole "/a/b".
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
            return std::strerror(errno);
        }
    }
    struct stat st;
    // EEXIST also comes when a plain file has the name, so the end result is checked; stat follows
    // links, which lets a link to a directory pass.
    if (::stat(dir.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "Not a directory";
    return std::string();
}

bool jprPathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

int jprRenamePath(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::vector<std::string> jprListDir(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return out;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") out.push_back(name);
    }
    ::closedir(d);
    return out;
}

int jprRemovePath(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int jprPrepareOwnerOnlyFile(const std::string& path) {
    // O_NOFOLLOW: a link at the log's name is left alone; its target is not ours to change.
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
    const bool created = fd >= 0;
    // Without O_CREAT, a file removed between the two opens gives an error here instead of being
    // made anew.
    if (!created && errno == EEXIST) fd = ::open(path.c_str(), flags);
    if (fd < 0) return errno;
    int err = 0;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else {
        // A new file gets 0600 even under a umask that took owner bits; an
        // old one only loses what group and others had.
        const mode_t wanted = created ? 0600 : (st.st_mode & 0700);
        // An old 0644 becomes 0600, while 0400 stays as it is and needs no call.
        if ((st.st_mode & 0777) != wanted && ::fchmod(fd, wanted) != 0) err = errno;
    }
    ::close(fd);
    return err;
}

}  // namespace jelvan
