#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "JprDurableFile.h"
#include "QopAccounts.h"

namespace qbxop {

bool qopAppendPrivateFile(const std::string& path, const std::string& bytes, std::string& why) {
    // O_NOFOLLOW: a link planted in the operator's directory does not get the mail.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = "cannot open '" + path + "': " + strerror(errno);
        return false;
    }
    int err = ::fchmod(fd, 0600) == 0 ? 0 : errno;
    if (err == 0) err = jelvan::jprWriteAllSynced(fd, bytes);
    if (err != 0) why = "cannot write '" + path + "': " + strerror(err);
    ::close(fd);
    return err == 0;
}

}  // namespace qbxop
