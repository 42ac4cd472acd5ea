#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QopStoreFile.h"

namespace qbxop {

bool qopCreatePrivateFile(const std::string& path, std::string& errorText) {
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

}  // namespace qbxop
