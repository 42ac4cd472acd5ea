#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem/path.hpp>
#include <cerrno>

#include "JprText.h"
#include "JpsUtils.h"
#include "JzfFile.h"

namespace jelvan {

namespace {

std::string dirPartOf(const std::string& path) {
    const std::string dir = boost::filesystem::path(path).parent_path().string();
    return dir.empty() ? std::string(".") : dir;
}

// Several saves of one file may run at once (threads or processes): each gets
// its own temporary name, and O_EXCL keeps any two from sharing one.
std::string tempNameFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    const boost::filesystem::path p(path);
    return (p.parent_path() / ("." + p.filename().string() + ".tmp." + std::to_string(::getpid()) + "." +
                               std::to_string(counter.fetch_add(1))))
        .string();
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool JzfFile::exists(const std::string& path) { return JpsUtils::fsExists(JpsUtils::str2Path(path)); }

bool JzfFile::prepareDirFor(const std::string& path) {
    const std::string dir = boost::filesystem::path(path).parent_path().string();
    if (dir.empty()) return true;
    return JpsUtils::fsIsMkdir(JpsUtils::str2Path(dir));
}

bool JzfFile::writeAtomically(const std::string& path, const std::string& bytes, int mode, std::string& reason) {
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = tempNameFor(path);
        // A file with a mode of its own is never more open than that mode,
        // not even before its bytes are written (a cookie file is 0600).
        const mode_t createMode = mode != kModeByUmask ? static_cast<mode_t>(mode & 0777) : 0666;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        reason = getStrError(errno);
        return false;
    }
    // The exact mode (the umask may have taken bits away) before any byte.
    bool ok = mode == kModeByUmask || ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    if (ok) ok = writeAll(fd, bytes);
    if (ok) ok = ::fsync(fd) == 0;
    int err = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        reason = getStrError(err);
        return false;
    }
    // Makes the rename itself durable; the new file is in place either way.
    const int dirFd = ::open(dirPartOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

}  // namespace jelvan
