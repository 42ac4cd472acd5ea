/*
 * Creates and reads files meant for their owner alone, and handles descriptors whose number must
 * stay the same while what lies behind it changes. The file functions return false with the reason
 * in errorText. For a stable number, qopQuietFd gives a descriptor to start with and qopPointFd
 * later redirects it.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "QopStoreFile.h"

namespace qbxop {

bool qopCreatePrivateFile(const std::string& path, std::string& errorText) {
    // O_EXCL makes the test for an existing file and the creation one step, so a file that is
    // already there is neither opened nor changed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        if (errno == EEXIST) return true;  // an existing store keeps its file as it is
        errorText = std::string("cannot create '") + path + "': " + strerror(errno);
        return false;
    }
    // The mode asked for at creation passes the umask; this one does not.
    const bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    if (!ok) errorText = std::string("cannot restrict '") + path + "': " + strerror(errno);
    ::close(fd);
    return ok;
}

bool qopReadPrivateFile(const std::string& path, std::size_t maxBytes, std::string& contents, std::string& errorText) {
    // O_NOFOLLOW refuses a symbolic link as the last part of the path. O_NONBLOCK keeps the open
    // of a FIFO from waiting for a writer, so that the file type check is reached.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        errorText = std::string("cannot open '") + path + "': " + strerror(errno);
        return false;
    }
    // Judged on the open file, so that it cannot be swapped between the check and the read.
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        errorText = std::string("cannot read '") + path + "': " + strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        ok = false;
        errorText = "'" + path + "' is not a regular file";
    } else if ((st.st_mode & 077) != 0) {
        // Any bit for group or others leads here: 0640 & 077 is 040 and is refused, while 0600 and
        // 0400 give 0 and pass.
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        ok = false;
        errorText = "'" + path + "' may be read or written by others (mode " + mode +
                    "): it holds a password, make it 0600";
    } else if (static_cast<std::size_t>(st.st_size) > maxBytes) {
        ok = false;
        errorText = "'" + path + "' is larger than " + std::to_string(maxBytes) + " bytes";
    }
    contents.clear();
    char buf[4096];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            errorText = std::string("cannot read '") + path + "': " + strerror(errno);
        } else if (n == 0) {
            break;
        } else if (contents.size() + static_cast<std::size_t>(n) > maxBytes) {
            // Checked again while reading, since the file may have grown after fstat. A failure
            // midway leaves the part already read in contents.
            ok = false;
            errorText = "'" + path + "' is larger than " + std::to_string(maxBytes) + " bytes";
        } else {
            contents.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return ok;
}

// A counter at 0 is not readable, so polling it stays silent until something is written to it.
int qopQuietFd() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

bool qopPointFd(int stable, int target) {
    // dup3 fails when both numbers are equal, though nothing is left to do then.
    if (stable == target) return true;
    // Whatever stable referred to is closed and replaced in one step. The caller still owns
    // target; close-on-exec is not inherited by a duplicate, so it is asked for again.
    return ::dup3(target, stable, O_CLOEXEC) == stable;
}

void qopCloseFd(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace qbxop
