#include "QbxPidFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "JprLog.h"
#include "JprText.h"

namespace qubrix {

namespace {
int gFd = -1;
std::string* gPath = nullptr;  // never freed: the exit handler needs it

void removeAtExit() { QbxPidFile::release(); }
}  // namespace

QbxPidFile::Result QbxPidFile::acquire(const std::string& path) {
    if (path.empty()) return OPEN_FAILED;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        JLOG_WARNING("Unable to open pidfile '%s': %s", path, jelvan::getStrError(errno));
        return OPEN_FAILED;
    }
    // Never wait: a held lock means another daemon runs, and its file is its
    // own. flock, not lockf: a record lock would be dropped as soon as any
    // code of this process opened and closed the file.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        JLOG_WARNING("Unable to lock pidfile '%s': %s", path, jelvan::getStrError(err));
        ::close(fd);
        return LOCKED_BY_OTHER;
    }
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        JLOG_WARNING("Unable to write pidfile '%s': %s", path, jelvan::getStrError(errno));
        ::close(fd);
        return WRITE_FAILED;
    }
    gFd = fd;
    if (!gPath) {
        gPath = new std::string(path);
        std::atexit(removeAtExit);
    } else {
        *gPath = path;
    }
    return OK;
}

void QbxPidFile::release() {
    if (gFd < 0) return;
    if (gPath) ::unlink(gPath->c_str());
    ::close(gFd);  // closing drops the lock
    gFd = -1;
}

bool QbxPidFile::held() { return gFd >= 0; }

}  // namespace qubrix
