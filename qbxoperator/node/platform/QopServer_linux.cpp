#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "QopFiles.h"

namespace qbxop {

namespace {

std::string serverWhy(const std::string& what, const std::string& path) { return what + " '" + path + "': " + strerror(errno); }

// The pid of the holder of a conflicting lock on fd, 0 when none, -1 on error.
long holderOf(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &fl) != 0) return -1;
    return fl.l_type == F_UNLCK ? 0 : static_cast<long>(fl.l_pid);
}

}  // namespace

long qopLockDir(const std::string& lockPath, std::string& errorText) {
    // An fcntl lock, not flock: its holder's pid can be asked for, and it
    // goes with the process however it ends. The descriptor stays open (and
    // is never closed elsewhere, which would drop the lock) until the end.
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        errorText = serverWhy("cannot open the lock file", lockPath);
        return -1;
    }
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &fl) != 0) {
        const int err = errno;
        long holder = (err == EACCES || err == EAGAIN) ? holderOf(fd) : -1;
        if (holder <= 0) {
            errno = err;
            errorText = serverWhy("cannot lock", lockPath);
            holder = -1;
        }
        ::close(fd);
        return holder;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // The lock holds; only the note for people is missing.
        errorText = serverWhy("cannot write the pid into", lockPath);
    }
    return 0;
}

long qopLockHolder(const std::string& lockPath, std::string& errorText) {
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return 0;
        errorText = serverWhy("cannot open the lock file", lockPath);
        return -1;
    }
    const long holder = holderOf(fd);
    if (holder < 0) errorText = serverWhy("cannot ask for the lock of", lockPath);
    ::close(fd);
    return holder;
}

std::string qopBindProblem(const std::string& ipv4, std::uint16_t port, bool tcp) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, ipv4.c_str(), &a.sin_addr) != 1) return "not an IPv4 address";
    const int fd = ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) return strerror(errno);
    // As the node's own TCP endpoint binds: a port in TIME_WAIT is no problem.
    const int on = 1;
    if (tcp) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    std::string problem;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) problem = strerror(errno);
    ::close(fd);
    return problem;
}

long qopOwnPid() { return static_cast<long>(::getpid()); }

}  // namespace qbxop
