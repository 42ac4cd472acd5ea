#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "JprDurableFile.h"

namespace jelvan {

namespace {

std::string dirOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Several writes of one file may run at once (threads or processes): each
// gets its own temporary name, hidden, beside the file so that the rename
// stays on one file system; O_EXCL keeps any two from sharing one.
std::string tempNameFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + "." + name + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
}

JprDurableWrite failed(JprDurableWrite r, JprDurableWrite::Step step, int error) {
    r.step = step;
    r.error = error;
    return r;
}

}  // namespace

int jprWriteAll(int fd, const char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // No progress on a file is a fault of the device, not a reason to spin.
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int jprWriteAllSynced(int fd, const std::string& bytes) {
    const int err = jprWriteAll(fd, bytes.data(), bytes.size());
    if (err != 0) return err;
    return ::fsync(fd) == 0 ? 0 : errno;
}

JprDurableWrite jprWriteDurably(const std::string& path, const std::string& bytes, int mode, bool replace) {
    JprDurableWrite r;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        r.tempPath = tempNameFor(path);
        // A file with a mode of its own is never more open than that mode,
        // not even before its bytes are written (a key file is 0600).
        const mode_t createMode = mode != kJprModeByUmask ? static_cast<mode_t>(mode & 0777) : 0666;
        // O_EXCL already refuses a link planted at the temporary name; O_NOFOLLOW says so.
        fd = ::open(r.tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return failed(r, JprDurableWrite::kCreate, errno);
    // The exact mode (the umask may have taken bits away) before any byte.
    int err = mode == kJprModeByUmask || ::fchmod(fd, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
    if (err == 0) err = jprWriteAllSynced(fd, bytes);
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(r.tempPath.c_str());
        return failed(r, JprDurableWrite::kWrite, err);
    }
    // A link, unlike a rename, never replaces a file that came meanwhile.
    const bool placed = replace ? ::rename(r.tempPath.c_str(), path.c_str()) == 0
                                : ::link(r.tempPath.c_str(), path.c_str()) == 0;
    err = placed ? 0 : errno;
    if (!placed || !replace) ::unlink(r.tempPath.c_str());
    if (!placed) return failed(r, JprDurableWrite::kPlace, err);
    // Makes the new name itself durable; the file is in place either way.
    const int dirFd = ::open(dirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
    return r;
}

JprOwnedRead jprReadFileOwnedBy(const std::string& path, std::uint32_t owner, std::size_t maxBytes, std::string& bytes,
                                std::string& why) {
    bytes.clear();
    why.clear();
    // O_NOFOLLOW: a link planted at the name is refused, never followed;
    // O_NONBLOCK: a FIFO there never holds the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) {
            why = "no such file";
            return JprOwnedRead::kMissing;
        }
        if (err == ELOOP) {
            why = "a symbolic link";
            return JprOwnedRead::kRefused;
        }
        why = std::strerror(err);
        return JprOwnedRead::kFailed;
    }
    JprOwnedRead result = JprOwnedRead::kRead;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        result = JprOwnedRead::kFailed;
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        result = JprOwnedRead::kRefused;
    } else if (st.st_uid != owner) {
        why = "owned by uid " + std::to_string(st.st_uid) + ", not " + std::to_string(owner);
        result = JprOwnedRead::kRefused;
    } else if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        why = "larger than " + std::to_string(maxBytes) + " bytes";
        result = JprOwnedRead::kRefused;
    }
    // One byte past the bound tells a file that grew since the look.
    char buf[4096];
    while (result == JprOwnedRead::kRead) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            result = JprOwnedRead::kFailed;
        } else if (n == 0) {
            break;
        } else if (static_cast<std::size_t>(n) > maxBytes - bytes.size()) {
            why = "larger than " + std::to_string(maxBytes) + " bytes";
            result = JprOwnedRead::kRefused;
        } else {
            bytes.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    if (result != JprOwnedRead::kRead) bytes.clear();
    return result;
}

}  // namespace jelvan
