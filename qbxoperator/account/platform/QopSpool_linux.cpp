#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QopAccounts.h"

namespace qbxop {

bool qopAppendPrivateFile(const std::string& path, const std::string& bytes, std::string& why) {
    // O_NOFOLLOW: a link planted in the operator's directory does not get the mail.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = "cannot open '" + path + "': " + strerror(errno);
        return false;
    }
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t off = 0;
    while (ok && off < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) off += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    if (!ok) why = "cannot write '" + path + "': " + strerror(errno);
    ::close(fd);
    return ok;
}

}  // namespace qbxop
